#pragma once
// The claim of one program on a list file. Every program that writes a list
// file (the window, `ferrow-cli go`, `add`, ...) holds this lock while it has
// the file open, so that two programs never rewrite the same queue after each
// other's changes and lose items, nor fetch the same items into the same files.
//
// The lock is keyed by the list file's canonical path: the one file reached
// through links, "..", or another working folder is one lock. It is an flock
// on a file of the program's private folder (see CPrivateTempDir) named after
// a hash of that path, so nothing is written beside the list file, and a
// program that ends in any way (kill -9 too) frees its lock at once. The
// holder removes the file when it lets go (one killed leaves it, harmless). Locks of
// one process exclude each other as those of two processes do. Programs of
// other users do not see it: their private folders differ.
//
//   CListFileLock lock(path);
//   if (lock.Acquire(std::chrono::seconds(5), &error) != CListFileLock::EState::kHeld) ...
#include <chrono>
#include <string>

class CListFileLock {
 public:
  enum class EState {
    kHeld,     // ours until the object goes or Release()
    kInUse,    // another program (or object) holds it
    kFailed,   // no lock file could be made (the reason is given)
  };

  explicit CListFileLock(const std::string& listPath);
  ~CListFileLock();
  CListFileLock(const CListFileLock&) = delete;
  CListFileLock& operator=(const CListFileLock&) = delete;

  // Takes the lock, waiting up to `patience` while another holder has it.
  // kInUse and kFailed set *error (when given) to a sentence for the user.
  EState Acquire(std::chrono::milliseconds patience, std::string* error = nullptr);
  void Release();
  bool IsHeld() const { return m_fd >= 0; }
  // The key of the lock: see CanonicalListPath.
  const std::string& CanonicalPath() const { return m_canonical; }

 private:
  bool IsStillNamed(int fd) const;

  std::string m_canonical;
  std::string m_lockPath;
  int m_fd = -1;
};

// The list file's absolute path with every link, "." and ".." resolved. For
// a file that does not exist yet: its folder's canonical path and its name
// (a link that points nowhere: the path of the file it would create).
std::string CanonicalListPath(const std::string& path);

// A short name for a list file, the same for every path that reaches it: a
// hash of its canonical path. Files of the private folder that belong to one
// list file (its lock, a window's socket) are named with it.
std::string ListFileKeyOf(const std::string& canonical);
