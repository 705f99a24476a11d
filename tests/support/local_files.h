// Looking at what a test left on the local disk.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace ferrow::test {

// Every regular file below `dir`, as paths relative to it, sorted.
inline std::vector<std::string> FilesBelow(const std::string& dir) {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir))
    if (entry.is_regular_file()) files.push_back(std::filesystem::relative(entry.path(), dir).string());
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace ferrow::test
