#pragma once
// The queue's list file: the download manager's queue in the archive format,
// nothing else in the file. Loading merges into the queue; saving replaces the
// file atomically.
#include <string>
#include <vector>

class CDownloadManager;

// The list file's default name, in the working directory.
constexpr char kDefaultListFile[] = "filelist.ftp";

// Merges the file's sites and items into the queue. A 0-byte file is an empty
// queue. false with a message in *error when the file cannot be read, or when
// its bytes are not a list file: it ends too soon, holds a negative count or
// goes on after the last site ("Unexpected file format."); items read before
// the fault stay, and the caller must not save over such a file.
// Items the queue refuses are skipped; `skipped`, when given, receives one
// line for each (see CDownloadManager::LoadQueue).
bool LoadListFile(CDownloadManager& manager, const std::string& path, std::string* error,
                  std::vector<std::string>* skipped = nullptr);

// Writes the whole queue to `path` through a temporary file renamed over it,
// so the previous file stays intact when the save fails (false, *error set).
bool SaveListFile(const CDownloadManager& manager, const std::string& path, std::string* error);
