#pragma once
// The queue's list file: the download manager's queue in the archive format,
// nothing else in the file. Loading merges into the queue; saving replaces the
// file atomically.
#include <chrono>
#include <string>
#include <utility>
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

// Saves a changing queue to its list file after its changes. SaveIfDue paces
// the saves: one is due unless the last ended less than nine times its own
// length ago, so that changes that come quickly, or a large queue whose saves
// take long, are saved as often as saving in at most a tenth of the time
// allows (saving n items after each of n changes would cost the square).
// Whatever is saved is the queue as it stands between two changes, so a run
// cut short loses no item: at worst it repeats the work since the last save.
// `floor`, when given, is the least pause between two saves of SaveIfDue.
class CListFileSaver {
 public:
  CListFileSaver(const CDownloadManager& manager, std::string path,
                 std::chrono::milliseconds floor = std::chrono::milliseconds(0))
      : m_manager(manager), m_path(std::move(path)), m_floor(floor) {}

  // Notes a change, to be saved by the next save.
  void Changed() { m_bUnsaved = true; }
  // Saves the changes not yet saved, when a save is due. false when the save
  // failed (*error says why); the next change tries again.
  bool SaveIfDue(std::string* error);
  // Saves now, changes or not.
  bool Save(std::string* error);
  bool HasUnsavedChanges() const { return m_bUnsaved; }

 private:
  using Clock = std::chrono::steady_clock;

  const CDownloadManager& m_manager;
  std::string m_path;
  std::chrono::milliseconds m_floor;
  bool m_bUnsaved = false;
  Clock::time_point m_nextDue{};
};
