#include "engine/item_paths.h"

namespace {

constexpr const char* kIndexName = "index.html";

}  // namespace

std::string HttpRequestPath(const std::string& dir, const std::string& name) {
  std::string path = dir;
  if (path.empty() || path.front() != '/') path.insert(0, "/");
  if (path.back() != '/') path += '/';
  return path + name;
}

std::string LocalItemPath(const std::string& host, const std::string& dir, const std::string& name, bool http) {
  return host + "/" + dir + "/" + (http && name.empty() ? kIndexName : name);
}
