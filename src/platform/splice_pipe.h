#pragma once
// A kernel pipe that carries received bytes from a socket to a file without
// copying them through our own memory (Linux splice). The socket side fills it
// (CAsyncSocket::ReceiveToPipe); DrainTo empties it into the file. Where the
// system has no splice, Open fails and callers use their buffered path.
#include <cstddef>

class CSplicePipe {
 public:
  CSplicePipe() = default;
  ~CSplicePipe();
  CSplicePipe(const CSplicePipe&) = delete;
  CSplicePipe& operator=(const CSplicePipe&) = delete;

  // Creates the pipe on first use. false when the system cannot give one.
  bool Open();
  int WriteEnd() const { return m_hWrite; }
  // How many bytes the pipe holds at most: the largest block to move at once.
  std::size_t Capacity() const { return m_nCapacity; }

  // Moves `count` bytes that are in the pipe into `fd` at its offset. 0 when
  // all reached it, else the system's error number; `written` counts the
  // bytes that did. A file that refuses splice gets them by read and write,
  // and `refused` says so, for the caller to stop splicing into it. After an
  // error what is left in the pipe is dropped.
  int DrainTo(int fd, std::size_t count, std::size_t& written, bool& refused);

 private:
  int CopyTo(int fd, std::size_t count, std::size_t& written);
  void Close();

  int m_hRead = -1;
  int m_hWrite = -1;
  std::size_t m_nCapacity = 0;
};
