// Redirect resolution. The input is the URL asked for and, after the first
// line feed, the Location value. Properties: an empty location gives the URL
// asked for; a relative location resolves to a URL that stays on the same
// site (scheme, host, port, log-in) with an absolute path, free of dot
// segments unless it is the base's own path (a location of only a query).
#include <string>

#include "engine/fileinfo.h"
#include "engine/siteinfo.h"
#include "engine/url.h"
#include "fuzz_support.h"
#include "protocols/redirect.h"

namespace {

struct Site {
  EUrlScheme scheme = EUrlScheme::kFtp;
  std::string host, user, password, dir, name;
  std::int32_t port = 0;
  bool Parse(const std::string& url) { return ParseUrl(url, scheme, host, port, user, password, dir, name); }
  bool SameSite(const Site& other) const {
    return scheme == other.scheme && host == other.host && port == other.port && user == other.user &&
           password == other.password;
  }
};

bool IsRelative(const std::string& location) {
  if (location.compare(0, 2, "//") == 0) return false;
  const std::size_t colon = location.find(':');
  return colon == std::string::npos || location.find_first_of("/?#") < colon;
}

bool HasDotSegment(const std::string& dir) {
  return dir.find("/./") != std::string::npos || dir.find("/../") != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::size_t newline = input.find('\n');
  if (newline == std::string::npos) return 0;
  Site asked;
  if (!asked.Parse(input.substr(0, newline)) || !IsHttpScheme(asked.scheme)) return 0;
  const std::string location = input.substr(newline + 1);

  // The worker resolves against the URL the queue builds for the item.
  CSiteInfo site;
  site.SetHost(asked.host);
  site.SetUser(asked.user);
  site.SetPassword(asked.password);
  site.m_nPort = asked.port;
  site.SetScheme(asked.scheme);
  const CFileInfo item(asked.dir, asked.name);
  const std::string base = site.BuildUrl(&item);

  const std::string target = ResolveRedirect(base, location);
  if (location.empty()) {
    Require(target == base, "an empty location gives the URL asked for", target);
    return 0;
  }
  if (!IsRelative(location)) return 0;
  Site resolved;
  Require(resolved.Parse(target), "a relative location resolves to a URL", base + "\n  " + target);
  Require(resolved.SameSite(asked), "a relative location stays on the site",
          base + " + " + location + "\n  gives " + target + "\n  host=" + resolved.host + " user=" + resolved.user);
  // A location of only a query or fragment keeps the base's path as it is.
  const bool hasPath = location.find_first_of("?#") != 0;
  // The path as written in the target, before the query (the URL parser
  // would read the query, and escapes such as "%3?", into it).
  const std::size_t pathStart = target.find('/', target.find("://") + 3);
  const std::string path = target.substr(pathStart, target.find('?', pathStart) - pathStart);
  Require(!hasPath || !HasDotSegment(path + "/"), "the resolved path has no dot segments", target);
  return 0;
}
