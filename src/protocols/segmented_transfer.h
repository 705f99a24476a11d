#pragma once
// What a client asks when it could fetch one file over several connections:
// the transfer's owner decides whether to split it and runs the segments.
#include <cstdint>
#include <string>

class CSegmentedTransfer {
 public:
  virtual ~CSegmentedTransfer() = default;
  // The partial file at `path` keeps a record of its segments: its size
  // says nothing of what it holds, so the server is asked from byte 0.
  virtual bool HasSegmentRecord(const std::string& path) = 0;
  // More than one connection a file is wanted. Without, only a file with a
  // record goes on in segments (one after the other).
  virtual bool MaySplit() const = 0;
  // The server sent the whole file instead of a part: the record is void.
  virtual void DropRecord(const std::string& path) = 0;
  // The server sends parts and the file at `path` holds `start` bytes of
  // `total` (or, with a record, what the record says): whether to split it.
  // false: the caller goes on with its one connection.
  virtual bool WorthSplitting(const std::string& path, std::int64_t start, std::int64_t total) = 0;
  // Fetches the rest of the file, open (and locked) at `fd`, in segments.
  // Returns once every segment has arrived; raises the first failure of a
  // segment once the others have stopped. `fetched` counts the bytes that
  // arrived either way.
  virtual void Fetch(int fd, const std::string& path, std::int64_t start, std::int64_t total,
                     std::int64_t& fetched) = 0;
};
