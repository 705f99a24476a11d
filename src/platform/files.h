#pragma once
// Whole-file reads and crash-safe whole-file writes of regular files. A path
// that names anything else (a directory, a FIFO, a device node) is refused
// with the reason "it is a FIFO, not a regular file" and left untouched.
#include <cstddef>
#include <string>

// Reads a whole file. false (with a message in *error) when it cannot be read.
bool ReadWholeFile(const std::string& path, std::string* contents, std::string* error);

// Writes a temporary file beside `path`, syncs it to disk and renames it over
// `path` only when the write, the sync and the close have all succeeded, so a
// crash or a full disk never leaves a truncated file: on failure the previous
// file stays as it was, no temporary file is left behind, and *error holds the
// system's reason. The temporary file gets its name only once it is written
// (where the file system allows), so a process killed while saving leaves no
// temporary file either. A symbolic link is written through: its target is replaced
// and the link stays. The file is private to its owner (0600: a list file may
// hold passwords); an existing file keeps a stricter mode.
bool WriteFileAtomically(const std::string& path, const std::string& contents, std::string* error);

// Writes all `length` bytes to `fd`, going on after a signal; 0 when all were
// written, else the system's error number (EIO for a write that takes none).
// `written` counts the bytes that were.
int WriteAll(int fd, const char* data, std::size_t length, std::size_t& written);

// Creates an empty file if nothing exists at `path` (through a link that
// points nowhere: the link's target). false when what is there is not a
// regular file, or when the file cannot be created. A new file is private (0600).
bool EnsureFileExists(const std::string& path, std::string* error);
