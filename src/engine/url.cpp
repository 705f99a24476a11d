#include "engine/url.h"

#include <arpa/inet.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "protocols/percent_escape.h"

const char kDefaultPassword[] = "npbt@qhjxmks.zxh";
const char kHiddenPassword[] = "****";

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

// The port text after the host's ":", read like atol (leading digits, 0 if
// none). false, with the port 0, when the number is not a TCP port.
bool ReadPort(std::string portText, std::int32_t& port) {
  DecodeUrlEscapes(portText);
  // strtoll saturates, so no number however long wraps into the range.
  const long long value = std::strtoll(portText.c_str(), nullptr, 10);
  const bool valid = IsValidPort(value);
  port = valid ? static_cast<std::int32_t>(value) : 0;
  return valid;
}

// Host and port: a ":" followed by at least one character starts the port; a
// trailing ":" stays in the host.
bool SplitHostPort(std::string authority, std::string& host, std::int32_t& port) {
  bool portValid = true;
  const std::size_t colon = authority.find(':');
  if (colon != std::string::npos && colon + 1 < authority.size()) {
    portValid = ReadPort(authority.substr(colon + 1), port);
    authority.erase(colon);
  }
  DecodeUrlEscapes(authority);
  host = authority;
  return portValid;
}

// The port after a bracketed address: digits and nothing else ("18611abc"
// or "+18611" is no port), within the TCP range.
bool ReadDigitsPort(const std::string& portText, std::int32_t& port) {
  port = 0;
  if (portText.empty() || portText.find_first_not_of("0123456789") != std::string::npos) return false;
  return ReadPort(portText, port);
}

// "[address]" and an optional ":port" after it, written or escaped
// ("%5B::1%5D:2121"). The brackets hold an IPv6 address and nothing else; the
// host keeps them, as the URL shows it.
bool SplitBracketedHostPort(std::string authority, std::string& host, std::int32_t& port) {
  DecodeUrlEscapes(authority);
  const std::size_t close = authority.find(']');
  host = authority.substr(0, close == std::string::npos ? std::string::npos : close + 1);
  if (close == std::string::npos || !IsBracketedIPv6(host)) return false;
  const std::string rest = authority.substr(close + 1);
  if (rest.empty() || rest == ":") return true;
  if (rest[0] != ':') return false;
  return ReadDigitsPort(rest.substr(1), port);
}

bool StartsWithBracket(const std::string& authority) {
  return StartsWith(authority, "[") || StartsWith(authority, "%5B") || StartsWith(authority, "%5b");
}

bool TakePrefix(std::string& url, const char* prefix) {
  if (!StartsWith(url, prefix)) return false;
  url.erase(0, std::char_traits<char>::length(prefix));
  return true;
}

// The scheme whose prefix starts `url`, which loses it; false for none.
bool TakeScheme(std::string& url, bool allowTls, EUrlScheme& scheme) {
  for (const EUrlScheme candidate : {EUrlScheme::kFtp, EUrlScheme::kHttp, EUrlScheme::kHttps, EUrlScheme::kFtpes,
                                     EUrlScheme::kFtps}) {
    if ((allowTls || !IsTlsScheme(candidate)) && TakePrefix(url, SchemePrefix(candidate))) {
      scheme = candidate;
      return true;
    }
  }
  return false;
}

bool ParseUrlAs(std::string url, bool allowTls, EUrlScheme& scheme, std::string& host, std::int32_t& port,
                std::string& user, std::string& password, std::string& dir, std::string& name) {
  user = "anonymous";
  password = kDefaultPassword;
  dir = "/";
  name.clear();
  scheme = EUrlScheme::kFtp;
  const bool recognised = TakeScheme(url, allowTls, scheme);
  port = DefaultPort(scheme);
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
  if (StartsWithBracket(url)) return SplitBracketedHostPort(url, host, port);
  return SplitHostPort(url, host, port) && !host.empty();
}

}  // namespace

const char* SchemePrefix(EUrlScheme scheme) {
  switch (scheme) {
    case EUrlScheme::kHttp:
      return "http://";
    case EUrlScheme::kHttps:
      return "https://";
    case EUrlScheme::kFtpes:
      return "ftpes://";
    case EUrlScheme::kFtps:
      return "ftps://";
    default:
      return "ftp://";
  }
}

std::int32_t DefaultPort(EUrlScheme scheme) {
  switch (scheme) {
    case EUrlScheme::kHttp:
      return 80;
    case EUrlScheme::kHttps:
      return 443;
    case EUrlScheme::kFtps:
      return 990;
    default:
      return 21;
  }
}

EFtpSecurity FtpSecurityOf(EUrlScheme scheme) {
  switch (scheme) {
    case EUrlScheme::kFtpes:
      return EFtpSecurity::kExplicitTls;
    case EUrlScheme::kFtps:
      return EFtpSecurity::kImplicitTls;
    default:
      return EFtpSecurity::kNone;
  }
}

bool ParseUrl(std::string url, EUrlScheme& scheme, std::string& host, std::int32_t& port, std::string& user,
              std::string& password, std::string& dir, std::string& name) {
  return ParseUrlAs(std::move(url), true, scheme, host, port, user, password, dir, name);
}

bool ParseUrl(const std::string& url, CUrlParts& parts) {
  return ParseUrl(url, parts.scheme, parts.host, parts.port, parts.user, parts.password, parts.dir, parts.name);
}

bool ParseUrl(std::string url, bool& isHttp, std::string& host, std::int32_t& port, std::string& user,
              std::string& password, std::string& dir, std::string& name) {
  EUrlScheme scheme = EUrlScheme::kFtp;
  const bool parsed = ParseUrlAs(std::move(url), false, scheme, host, port, user, password, dir, name);
  isHttp = scheme == EUrlScheme::kHttp;
  return parsed;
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

namespace {

constexpr char kSchemes[] = "ftp://, ftpes://, ftps://, http:// or https://";

// The authority of a URL with a known scheme: what stands between the log-in
// and the path.
std::string AuthorityOf(std::string rest) {
  const std::size_t at = rest.rfind('@');
  if (at != std::string::npos) rest.erase(0, at + 1);
  return rest.substr(0, rest.find('/'));
}

std::string WhyNotHostAndPort(const std::string& authority) {
  if (authority.empty() || authority[0] == ':') return "it has no host";
  if (authority[0] == '[' || authority.rfind("%5B", 0) == 0 || authority.rfind("%5b", 0) == 0)
    return "its host in brackets is not an IPv6 address, or its port is not a number from " +
           std::to_string(kMinPort) + " to " + std::to_string(kMaxPort);
  const std::string portText = authority.substr(authority.find(':') + 1);
  return "its port " + portText + " is not a number from " + std::to_string(kMinPort) + " to " +
         std::to_string(kMaxPort);
}

}  // namespace

std::string WhyNotWellFormed(const std::string& url) {
  CUrlParts parts;
  if (ParseUrl(url, parts)) return "";
  const std::size_t schemeEnd = url.find("://");
  if (schemeEnd == std::string::npos || schemeEnd == 0) return std::string("it does not begin with ") + kSchemes;
  const std::string scheme = url.substr(0, schemeEnd + 3);
  std::string afterScheme = url;
  EUrlScheme known;
  if (!TakeScheme(afterScheme, true, known))
    return "its scheme " + scheme + " is not one Ferrow fetches (" + kSchemes + ")";
  const std::string rest = url.substr(schemeEnd + 3);
  if (!rest.empty() && rest.back() == '@') return "nothing follows its log-in";
  return WhyNotHostAndPort(AuthorityOf(rest));
}

std::string ShownUrl(EUrlScheme scheme, const std::string& host, std::int32_t port, const std::string& user,
                     const std::string& password, const std::string& path, bool showPassword) {
  static const std::string kBeforePath = "/?#";
  std::string login;
  if (user != "anonymous" || password != kDefaultPassword) {
    // A user without a password of its own logs in with the default one,
    // which a URL naming the user alone gives back.
    login = EscapeUrlText(user, ":@" + kBeforePath);
    if (password != kDefaultPassword && !password.empty())
      login += ":" + (showPassword ? EscapeUrlText(password, "@" + kBeforePath) : std::string(kHiddenPassword));
    login += "@";
  }
  const std::string shownHost = IsBracketedIPv6(host) ? host : EscapeUrlText(host, ":@" + kBeforePath);
  return SchemePrefix(scheme) + login + shownHost + ":" + std::to_string(port) + EscapeUrlPath(path);
}

std::string DisplayUrl(EUrlScheme scheme, const std::string& host, std::int32_t port, const std::string& path) {
  return SchemePrefix(scheme) + host + ":" + std::to_string(port) + path;
}

bool IsBracketedIPv6(const std::string& host) {
  if (host.size() < 2 || host.front() != '[' || host.back() != ']') return false;
  // inet_pton stops at a NUL byte: an escaped "%00" must not hide the rest.
  const std::string address = host.substr(1, host.size() - 2);
  if (address.find('\0') != std::string::npos) return false;
  in6_addr parsed{};
  return inet_pton(AF_INET6, address.c_str(), &parsed) == 1;
}

bool IsValidPort(long long port) { return port >= kMinPort && port <= kMaxPort; }

bool HasLineBreakOrNul(const std::string& text) { return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos; }
