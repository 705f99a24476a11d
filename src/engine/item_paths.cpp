/*
 * Derives an item's HTTP request path, its site's folder name and its local file path from the
 * scheme, host, port, directory and name.
 */
#include "engine/item_paths.h"

namespace {

constexpr const char* kIndexName = "index.html";

}  // namespace

std::string HttpRequestPath(const std::string& dir, const std::string& name) {
  std::string path = dir;
  // An empty dir becomes "/", so path.back() below always has a character to read; "sub" becomes
  // "/sub/".
  if (path.empty() || path.front() != '/') path.insert(0, "/");
  if (path.back() != '/') path += '/';
  return path + name;
}

std::string SiteFolderName(EUrlScheme scheme, const std::string& host, std::int32_t port) {
  const bool plainScheme = scheme == EUrlScheme::kFtp || scheme == EUrlScheme::kHttp;
  // Only ftp and http on their default ports drop the port from the folder name.
  if (plainScheme && port == DefaultPort(scheme)) return host;
  std::string folder = host + "_" + std::to_string(port);
  if (scheme == EUrlScheme::kFtp) return folder;
  const std::string prefix = SchemePrefix(scheme);
  // The scheme is named by its prefix up to the first ':', which gives "h_443_https" in the
  // header's example.
  return folder + "_" + prefix.substr(0, prefix.find(':'));
}

std::string LocalItemPath(EUrlScheme scheme, const std::string& host, std::int32_t port, const std::string& dir,
                          const std::string& name) {
  const bool http = IsHttpScheme(scheme);
  return SiteFolderName(scheme, host, port) + "/" + dir + "/" + (http && name.empty() ? kIndexName : name);
}
