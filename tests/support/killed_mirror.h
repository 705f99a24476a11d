#pragma once
// A tree of files mirrored by a run that was killed outright (SIGKILL) in its
// middle, so that nothing was saved at exit: what the list file holds must be
// what the run left to do.
#include <string>
#include <utility>
#include <vector>

namespace ferrow::test {

struct MirrorTree {
  // Served paths ("tree/d0/f1.bin") and their bytes.
  std::vector<std::pair<std::string, std::string>> files;

  // `folders` folders of `filesEach` files below `top`, of `size` bytes and
  // more, each file's bytes its own.
  static MirrorTree Make(const std::string& top, int folders, int filesEach, std::size_t size);
  // How many files are whole below `siteDir` (the site's folder in the
  // download folder).
  int WholeBelow(const std::string& siteDir) const;
};

struct KilledMirror {
  // Files neither whole on disk nor queued (themselves or a folder above
  // them): the run lost them.
  std::vector<std::string> lost;
  // Files whole on disk and still queued: fetched, but the killed run had not
  // yet taken them out of the list file.
  int wholeButQueued = 0;
};

// What the killed run left, from the files below `siteDir` and the URLs of
// the list file (`queued`).
KilledMirror CheckKilledMirror(const MirrorTree& tree, const std::string& siteDir,
                               const std::vector<std::string>& queued);

}  // namespace ferrow::test
