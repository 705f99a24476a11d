#include "support/small_tmpfs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ferrow::test {

SmallTmpfs::SmallTmpfs(std::size_t bytes) : m_mountPoint(m_dir.path().toStdString() + "/disk") {
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
  if (mkdir(m_mountPoint.c_str(), 0755) != 0 ||
      mount("tmpfs", m_mountPoint.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    ADD_FAILURE() << "cannot mount a tmpfs on " << m_mountPoint << ": " << std::strerror(errno)
                  << " (the tests run as root)";
    return;
  }
  m_bMounted = true;
}

SmallTmpfs::~SmallTmpfs() {
  if (m_bMounted) umount2(m_mountPoint.c_str(), MNT_DETACH);
}

bool SmallTmpfs::Fill() const {
  const int fd = open(PathOf("filler").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const std::string block(4096, 'f');
  bool full = false;
  while (!full) {
    const ssize_t written = write(fd, block.data(), block.size());
    if (written < 0) {
      full = errno == ENOSPC;
      if (!full && errno != EINTR) break;
    }
  }
  close(fd);
  return full;
}

}  // namespace ferrow::test
