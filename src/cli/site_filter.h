#pragma once
// "--site HOST[:PORT]" of list and remove: the sites of one host, on every
// port or on the one given. "[::1]:2121" names an IPv6 host with its port.
#include <cstdint>
#include <optional>
#include <string>

class CSiteInfo;

class CSiteFilter {
 public:
  // false, with a message in *error, when `text` is not HOST or HOST:PORT.
  bool Parse(const std::string& text, std::string* error);
  bool Matches(const CSiteInfo& site) const;

 private:
  std::string m_host;
  std::optional<std::int32_t> m_port;
};

// A site as `list --sites` names it: "ftp://host:21", with "user@" for a
// log-in other than the anonymous one; never a password.
std::string SiteName(const CSiteInfo& site);
