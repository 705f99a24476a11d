// The local path builder, on paths a server or a URL names. Property: the
// result always lies under the download folder: it begins with the folder
// and a "/", and no component after it is empty, ".", ".." or holds a NUL.
#include <string>

#include "fuzz_support.h"
#include "protocols/file_socket.h"

namespace {

void Check(const std::string& base, const std::string& relPath) {
  const std::string path = CFileSocket::BuildLocalPath(base, relPath);
  std::string folder = base;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  Require(path.compare(0, folder.size() + 1, folder + "/") == 0, "the path begins with the folder", path);
  const std::string below = path.substr(folder.size() + 1);
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = below.find('/', start);
    const std::string component = below.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    Require(!component.empty() && component != "." && component != ".." &&
                component.find('\0') == std::string::npos,
            "every component names a real entry below the folder", path);
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string relPath(reinterpret_cast<const char*>(data), size);
  Check("/srv/downloads", relPath);
  Check("/srv/downloads//", relPath);
  Check("relative/folder", relPath);
  return 0;
}
