#include "protocols/redirect.h"

#include <cctype>
#include <vector>

#include "protocols/percent_escape.h"

namespace {

struct UrlParts {
  std::string scheme;     // "http"
  std::string authority;  // "user@host:port"
  std::string path;       // "/a/b"
  std::string query;      // "?x=1", with its "?"
};

bool HasScheme(const std::string& reference) {
  for (std::size_t i = 0; i < reference.size(); ++i) {
    const char c = reference[i];
    if (c == ':') return i > 0;
    const bool schemeChar = std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
    if (!schemeChar || (i == 0 && !std::isalpha(static_cast<unsigned char>(c)))) return false;
  }
  return false;
}

std::string WithoutFragment(const std::string& text) { return text.substr(0, text.find('#')); }

// Path and query of a reference without scheme or authority.
UrlParts SplitPathAndQuery(const std::string& rest) {
  UrlParts parts;
  const std::size_t question = rest.find('?');
  parts.path = rest.substr(0, question);
  if (question != std::string::npos) parts.query = rest.substr(question);
  return parts;
}

// An absolute URL: "scheme://authority" and then its path and query.
UrlParts SplitUrl(const std::string& url) {
  std::string rest = WithoutFragment(url);
  const std::size_t colon = rest.find("://");
  if (colon == std::string::npos) return SplitPathAndQuery(rest);
  const std::string scheme = rest.substr(0, colon);
  rest.erase(0, colon + 3);
  const std::size_t pathStart = rest.find_first_of("/?");
  const std::string authority = rest.substr(0, pathStart);
  UrlParts parts = SplitPathAndQuery(pathStart == std::string::npos ? std::string() : rest.substr(pathStart));
  parts.scheme = scheme;
  parts.authority = authority;
  return parts;
}

// Drops "." and ".." segments as RFC 3986 (5.2.4) does; ".." never climbs
// above the root.
std::string RemoveDotSegments(const std::string& path) {
  std::vector<std::string> kept;
  std::size_t start = 0;
  const bool absolute = !path.empty() && path[0] == '/';
  if (absolute) start = 1;
  bool trailingSlash = false;
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    const std::string segment = path.substr(start, slash - start);
    const bool last = slash == path.size();
    trailingSlash = false;
    if (segment == "..") {
      if (!kept.empty()) kept.pop_back();
      trailingSlash = true;
    } else if (segment == ".") {
      trailingSlash = true;
    } else if (!last || !segment.empty()) {
      kept.push_back(segment);
    } else {
      trailingSlash = !kept.empty();
    }
    start = slash + 1;
  }
  std::string result = absolute ? "/" : "";
  for (std::size_t i = 0; i < kept.size(); ++i) result += (i ? "/" : "") + kept[i];
  if (trailingSlash && !kept.empty()) result += "/";
  return result;
}

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "/" : path.substr(0, slash + 1);
}

}  // namespace

std::string ResolveRedirect(const std::string& baseUrl, const std::string& location) {
  if (location.empty()) return baseUrl;
  if (HasScheme(location)) return location;
  const UrlParts base = SplitUrl(baseUrl);
  const std::string prefix = base.scheme + "://";
  if (location.compare(0, 2, "//") == 0) return base.scheme + ":" + WithoutFragment(location);
  // A relative reference has no scheme: a "://" in it is part of its path or
  // query ("a?next=http://x/").
  const UrlParts reference = SplitPathAndQuery(WithoutFragment(location));
  std::string path;
  std::string query = reference.query;
  if (reference.path.empty()) {
    path = base.path;
    if (query.empty()) query = base.query;
  } else if (reference.path[0] == '/') {
    path = RemoveDotSegments(reference.path);
  } else {
    path = RemoveDotSegments(DirectoryOf(base.path) + reference.path);
  }
  if (path.empty()) path = "/";
  // The URL parser takes the last "@" for the end of a log-in: one in the path
  // or query must not move the target to another host.
  return prefix + base.authority + PercentEscape(path + query, [](unsigned char c) { return c == '@'; });
}
