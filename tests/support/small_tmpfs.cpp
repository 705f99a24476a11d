/*
 * Mounts a size-limited tmpfs on a fresh folder under /tmp when constructed, and detaches it and
 * deletes the folder when destroyed; either failure is recorded through gtest and leaves Mounted()
 * false.
 */
#include "support/small_tmpfs.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace ferrow::test {

SmallTmpfs::SmallTmpfs(const std::string& size) {
  char pattern[] = "/tmp/ferrow-full-disk-XXXXXX";
  if (!::mkdtemp(pattern)) {
    ADD_FAILURE() << "cannot make a mount point: " << std::strerror(errno);
    return;
  }
  m_path = pattern;
  const std::string options = "size=" + size + ",mode=0755";
  m_mounted = ::mount("tmpfs", m_path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
  if (!m_mounted) ADD_FAILURE() << "cannot mount a tmpfs on " << m_path << ": " << std::strerror(errno);
}

SmallTmpfs::~SmallTmpfs() {
  // Empty only when mkdtemp failed: no folder exists, so there is nothing to unmount or remove.
  if (m_path.empty()) return;
  // Lazily, so a file a child process still holds open does not keep it.
  if (m_mounted) ::umount2(m_path.c_str(), MNT_DETACH);
  std::error_code ignored;
  std::filesystem::remove_all(m_path, ignored);
}

}  // namespace ferrow::test
