/*
 * Builds a tree of files with distinct bytes for a server to serve, counts how many arrived whole,
 * and after a killed run sorts each file by two tests: whether its bytes on disk match, and
 * whether a queued URL still covers it.
 */
#include "support/killed_mirror.h"

#include "support/local_files.h"

namespace ferrow::test {

MirrorTree MirrorTree::Make(const std::string& top, int folders, int filesEach, std::size_t size) {
  MirrorTree tree;
  for (int d = 0; d < folders; ++d)
    for (int f = 0; f < filesEach; ++f) {
      // For folder 1 and file 2 below "tree" this makes "tree/d1/f2.bin" of size + 200 bytes,
      // drawn from seed 19 (17 * 1 + 2).
      const std::string path = top + "/d" + std::to_string(d) + "/f" + std::to_string(f) + ".bin";
      tree.files.emplace_back(path, RandomBytes(size + 100 * f, 17 * d + f));
    }
  return tree;
}

int MirrorTree::WholeBelow(const std::string& siteDir) const {
  int whole = 0;
  for (const auto& [path, bytes] : files)
    if (ReadLocalFile(siteDir + "/" + path) == bytes) ++whole;
  return whole;
}

namespace {

// The remote path of a queued URL: what follows its host and port.
std::string RemotePath(const std::string& url) {
  const std::size_t scheme = url.find("://");
  const std::size_t at = url.rfind('@');
  const std::size_t hostStart = at != std::string::npos ? at + 1 : scheme == std::string::npos ? 0 : scheme + 3;
  const std::size_t slash = url.find('/', hostStart);
  return slash == std::string::npos ? "/" : url.substr(slash);
}

bool QueuedUnder(const std::vector<std::string>& queued, const std::string& path) {
  for (const std::string& url : queued) {
    const std::string remote = RemotePath(url);
    // A URL ending in '/' is a folder and covers every path below it; any other URL covers only
    // its exact path.
    if (remote.back() == '/' ? ("/" + path).rfind(remote, 0) == 0 : remote == "/" + path) return true;
  }
  return false;
}

}  // namespace

KilledMirror CheckKilledMirror(const MirrorTree& tree, const std::string& siteDir,
                               const std::vector<std::string>& queued) {
  KilledMirror result;
  for (const auto& [path, bytes] : tree.files) {
    const bool whole = ReadLocalFile(siteDir + "/" + path) == bytes;
    const bool queuedStill = QueuedUnder(queued, path);
    if (!whole && !queuedStill) result.lost.push_back(path);
    if (whole && queuedStill) ++result.wholeButQueued;
  }
  return result;
}

}  // namespace ferrow::test
