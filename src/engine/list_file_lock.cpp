#include "engine/list_file_lock.h"

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "platform/private_temp.h"

namespace {

constexpr int kMaxLinkHops = 40;  // as the kernel allows before ELOOP
constexpr auto kRetryPause = std::chrono::milliseconds(50);

std::string RealPath(const std::string& path) {
  char resolved[PATH_MAX];
  return ::realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

// "list-<hash>.lock": not of the form of a thread's file, which is removed
// once its thread is gone.
std::string LockFileName(const std::string& canonical) { return "list-" + ListFileKeyOf(canonical) + ".lock"; }

}  // namespace

std::string ListFileKeyOf(const std::string& canonical) {
  const QByteArray hash = QCryptographicHash::hash(QByteArray::fromStdString(canonical), QCryptographicHash::Sha256);
  return hash.toHex().left(32).toStdString();
}

std::string CanonicalListPath(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code status;
  fs::path current = fs::absolute(path, status);
  if (status) return path;
  for (int hops = 0; hops < kMaxLinkHops && fs::is_symlink(current, status); ++hops) {
    const fs::path target = fs::read_symlink(current, status);
    if (status) break;
    current = target.is_absolute() ? target : current.parent_path() / target;
  }
  const std::string whole = RealPath(current.string());
  if (!whole.empty()) return whole;
  const std::string folder = RealPath(current.parent_path().string());
  const fs::path base = folder.empty() ? current.parent_path().lexically_normal() : fs::path(folder);
  return (base / current.filename()).string();
}

CListFileLock::CListFileLock(const std::string& listPath) : m_canonical(CanonicalListPath(listPath)) {}

CListFileLock::~CListFileLock() { Release(); }

CListFileLock::EState CListFileLock::Acquire(std::chrono::milliseconds patience, std::string* error) {
  if (IsHeld()) return EState::kHeld;
  const auto deadline = std::chrono::steady_clock::now() + patience;
  const std::string name = LockFileName(m_canonical);
  for (;;) {
    std::string reason;
    const int fd = CPrivateTempDir::ForProgram().OpenSharedFile(name, m_lockPath, reason);
    if (fd < 0) {
      if (error) *error = "Cannot lock " + m_canonical + ": " + reason;
      return EState::kFailed;
    }
    const int failure = ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
    if (failure == 0 && IsStillNamed(fd)) {
      m_fd = fd;
      return EState::kHeld;
    }
    ::close(fd);
    if (failure != 0 && failure != EWOULDBLOCK && failure != EINTR) {
      if (error) *error = "Cannot lock " + m_canonical + ": " + std::strerror(failure);
      return EState::kFailed;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      if (error) *error = m_canonical + " is in use by another Ferrow program";
      return EState::kInUse;
    }
    std::this_thread::sleep_for(kRetryPause);
  }
}

// The holder removes the lock file before it lets go: a file we locked after
// that is no longer the lock, and the lock is taken again on the new file.
bool CListFileLock::IsStillNamed(int fd) const {
  struct stat opened {}, named {};
  return ::fstat(fd, &opened) == 0 && ::lstat(m_lockPath.c_str(), &named) == 0 && opened.st_ino == named.st_ino &&
         opened.st_dev == named.st_dev;
}

void CListFileLock::Release() {
  if (m_fd < 0) return;
  // No file is left behind; closing the only descriptor frees the lock.
  ::unlink(m_lockPath.c_str());
  ::close(m_fd);
  m_fd = -1;
}
