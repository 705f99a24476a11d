#include "engine/url.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "protocols/percent_escape.h"

const char kDefaultPassword[] = "npbt@qhjxmks.zxh";

namespace {

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The log-in before the last "@": user, then ":" and the password when at
// least one character follows the first ":"; otherwise all of it is the user.
void SplitLogin(const std::string& login, std::string& user, std::string& password) {
  const std::size_t colon = login.find(':');
  if (colon != std::string::npos && colon + 1 < login.size()) {
    user = login.substr(0, colon);
    password = login.substr(colon + 1);
  } else {
    user = login;
  }
  DecodeUrlEscapes(user);
  DecodeUrlEscapes(password);
}

// The decoded path: a directory ending with "/" and the name after it.
void SplitPath(std::string path, std::string& dir, std::string& name) {
  DecodeUrlEscapes(path);
  const std::size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash + 1 < path.size()) {
    name = path.substr(slash + 1);
    path.erase(slash + 1);
  }
  dir = path;
}

// Host and port: a ":" followed by at least one character starts the port,
// read like atol (leading digits, 0 if none); a trailing ":" stays in the host.
// false, with the port 0, when the number is not a TCP port.
bool SplitHostPort(std::string authority, std::string& host, std::int32_t& port) {
  bool portValid = true;
  const std::size_t colon = authority.find(':');
  if (colon != std::string::npos && colon + 1 < authority.size()) {
    std::string portText = authority.substr(colon + 1);
    DecodeUrlEscapes(portText);
    // strtoll saturates, so no number however long wraps into the range.
    const long long value = std::strtoll(portText.c_str(), nullptr, 10);
    portValid = IsValidPort(value);
    port = portValid ? static_cast<std::int32_t>(value) : 0;
    authority.erase(colon);
  }
  DecodeUrlEscapes(authority);
  host = authority;
  return portValid;
}

}  // namespace

bool ParseUrl(std::string url, bool& isHttp, std::string& host, std::int32_t& port, std::string& user,
              std::string& password, std::string& dir, std::string& name) {
  user = "anonymous";
  password = kDefaultPassword;
  dir = "/";
  name.clear();
  isHttp = false;
  port = 21;
  bool recognised = false;
  if (StartsWith(url, "ftp://")) {
    url.erase(0, 6);
    recognised = true;
  }
  if (StartsWith(url, "http://")) {
    url.erase(0, 7);
    isHttp = true;
    recognised = true;
    port = 80;
  }
  if (!recognised) {
    DecodeUrlEscapes(url);
    host = url;
    return false;
  }
  const std::size_t at = url.rfind('@');
  if (at != std::string::npos) {
    SplitLogin(url.substr(0, at), user, password);
    if (at + 1 == url.size()) return false;
    url.erase(0, at + 1);
  }
  const std::size_t slash = url.find('/');
  if (slash != std::string::npos) {
    SplitPath(url.substr(slash), dir, name);
    url.erase(slash);
  }
  const bool portValid = SplitHostPort(url, host, port);
  return portValid && !host.empty();
}

void DecodeUrlEscapes(std::string& text) {
  std::size_t from = 0;
  for (;;) {
    const std::size_t percent = text.find('%', from);
    if (percent == std::string::npos) return;
    const int high = percent + 1 < text.size() ? HexValue(text[percent + 1]) : -1;
    if (high < 0) {
      from = percent + 1;  // not an escape: keep the "%" and look further on
      continue;
    }
    const int low = percent + 2 < text.size() ? HexValue(text[percent + 2]) : -1;
    const int value = low < 0 ? high : high * 16 + low;
    // The escape always spans the "%" and the two characters after it, even
    // when only the first was a digit.
    text.replace(percent, 3, 1, static_cast<char>(value));
    // Each escape is decoded once: a decoded "%" is data, so "%25" written by
    // BuildUrl comes back as "%" however many hexadecimal digits follow it.
    from = percent + 1;
  }
}

std::string EscapeUrlText(const std::string& text, const std::string& special) {
  return PercentEscape(text, [&special](unsigned char c) {
    return c == '%' || special.find(static_cast<char>(c)) != std::string::npos;
  });
}

std::string EscapeUrlPath(const std::string& path) { return EscapeUrlText(path, "@#"); }

std::string DisplayUrl(bool isHttp, const std::string& host, std::int32_t port, const std::string& path) {
  return std::string(isHttp ? "http://" : "ftp://") + host + ":" + std::to_string(port) + path;
}

bool IsValidPort(long long port) { return port >= kMinPort && port <= kMaxPort; }

bool HasLineBreakOrNul(const std::string& text) { return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos; }
