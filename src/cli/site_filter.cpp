/*
 * Parses a HOST or HOST:PORT text into a filter, tests sites against it, and names a site for
 * listing. A bracketed host is taken up to its ']', so the colons of an IPv6 address are not read
 * as a port separator; an unbracketed text with more than one colon is taken whole as the host.
 */
#include "cli/site_filter.h"

#include <QString>
#include <algorithm>

#include "engine/siteinfo.h"
#include "engine/url.h"

namespace {

bool ReadPort(const std::string& digits, std::int32_t* port) {
  if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos)
    return false;
  // std::stoi cannot overflow here, since at most five digits have passed the check above.
  const int value = std::stoi(digits);
  if (!IsValidPort(value)) return false;
  *port = value;
  return true;
}

bool SameHost(const std::string& a, const std::string& b) {
  return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) == 0;
}

}  // namespace

bool CSiteFilter::Parse(const std::string& text, std::string* error) {
  std::string host = text, port;
  if (!text.empty() && text[0] == '[') {
    const std::size_t close = text.find(']');
    host = text.substr(0, close == std::string::npos ? text.size() : close + 1);
    if (close != std::string::npos && close + 1 < text.size()) {
      if (text[close + 1] != ':') host = text;
      port = text.substr(close + 2);
    }
  } else if (std::count(text.begin(), text.end(), ':') == 1) {
    host = text.substr(0, text.find(':'));
    port = text.substr(text.find(':') + 1);
  }
  std::int32_t number = 0;
  const bool hostValid = !host.empty() && (host[0] != '[' || IsBracketedIPv6(host)) &&
                         host.find_first_of("/@ ") == std::string::npos;
  // A port part exists exactly when text is longer than host, so "host:" with its empty port fails
  // in ReadPort.
  if (!hostValid || (text.size() > host.size() && !ReadPort(port, &number))) {
    *error = "'" + text + "' is not HOST or HOST:PORT (a port from 1 to 65535)";
    return false;
  }
  m_host = host;
  if (text.size() > host.size()) m_port = number;
  return true;
}

bool CSiteFilter::Matches(const CSiteInfo& site) const {
  // Host names compare case-insensitively through QString, so "HOST" matches "host".
  if (!SameHost(site.GetHost(), m_host)) return false;
  if (!m_port) return true;
  CMutexLock lock(site.m_hMutex);
  return site.m_nPort == *m_port;
}

std::string SiteName(const CSiteInfo& site) {
  std::int32_t port = 0;
  {
    CMutexLock lock(site.m_hMutex);
    port = site.m_nPort;
  }
  const std::string user = site.GetUser();
  // The anonymous log-in gets no "user@" part; any other user name goes through EscapeUrlText with
  // the characters ":@/?#".
  const std::string login = user == "anonymous" ? "" : EscapeUrlText(user, ":@/?#") + "@";
  return SchemePrefix(site.GetScheme()) + login + site.GetHost() + ":" + std::to_string(port);
}
