#include "platform/splice_pipe.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/files.h"

namespace {

// Large enough that a fast transfer costs few calls per megabyte, small
// enough for an unprivileged process (the system's limit is 1 MiB).
constexpr int kPipeBytes = 1024 * 1024;

}  // namespace

CSplicePipe::~CSplicePipe() { Close(); }

bool CSplicePipe::Open() {
#ifdef __linux__
  if (m_hRead >= 0) return true;
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return false;
  m_hRead = ends[0];
  m_hWrite = ends[1];
  (void)::fcntl(m_hWrite, F_SETPIPE_SZ, kPipeBytes);  // a smaller pipe only costs more calls
  const int capacity = ::fcntl(m_hWrite, F_GETPIPE_SZ);
  m_nCapacity = capacity > 0 ? static_cast<std::size_t>(capacity) : 64 * 1024;
  return true;
#else
  return false;
#endif
}

void CSplicePipe::Close() {
  if (m_hRead >= 0) ::close(m_hRead);
  if (m_hWrite >= 0) ::close(m_hWrite);
  m_hRead = m_hWrite = -1;
}

int CSplicePipe::DrainTo(int fd, std::size_t count, std::size_t& written, bool& refused) {
  written = 0;
  refused = false;
  int error = 0;
#ifdef __linux__
  while (written < count) {
    const ssize_t moved = ::splice(m_hRead, nullptr, fd, nullptr, count - written, SPLICE_F_MOVE);
    if (moved > 0) {
      written += static_cast<std::size_t>(moved);
      continue;
    }
    if (moved < 0 && errno == EINTR) continue;
    error = moved == 0 ? EIO : errno;
    break;
  }
#else
  error = EINVAL;
#endif
  if (error == EINVAL) {  // this file takes no splice: the bytes go the ordinary way
    refused = true;
    std::size_t copied = 0;
    error = CopyTo(fd, count - written, copied);
    written += copied;
  }
  if (error != 0) Close();  // whatever is left in it is dropped with it
  return error;
}

int CSplicePipe::CopyTo(int fd, std::size_t count, std::size_t& written) {
  written = 0;
  std::vector<char> block(64 * 1024);
  while (written < count) {
    const ssize_t got = ::read(m_hRead, block.data(), std::min(block.size(), count - written));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return got == 0 ? EIO : errno;
    std::size_t done = 0;
    const int error = WriteAll(fd, block.data(), static_cast<std::size_t>(got), done);
    written += done;
    if (error != 0) return error;
  }
  return 0;
}
