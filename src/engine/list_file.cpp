/*
 * Loads the queue from, and saves it to, the list file through an archive held in memory, and
 * paces repeated saves by how long each save took.
 */
#include "engine/list_file.h"

#include <algorithm>

#include "engine/download_manager.h"
#include "platform/archive.h"
#include "platform/files.h"

bool LoadListFile(CDownloadManager& manager, const std::string& path, std::string* error,
                  std::vector<std::string>* skipped) {
  std::string bytes;
  std::string reason;
  if (!ReadWholeFile(path, &bytes, &reason)) {
    if (error) *error = "Cannot read " + path + ": " + reason;
    return false;
  }
  // A freshly created list file has no bytes at all: an empty queue.
  if (bytes.empty()) return true;
  CArchive ar(std::move(bytes));
  try {
    // An archive fault ends the load with its message; items already merged stay in the manager.
    manager.LoadQueue(ar, skipped);
  } catch (const CArchiveException& e) {
    if (error) *error = e.what();
    return false;
  }
  return true;
}

bool SaveListFile(const CDownloadManager& manager, const std::string& path, std::string* error) {
  CArchive ar;
  manager.StoreQueue(ar);
  std::string reason;
  if (WriteFileAtomically(path, ar.Data(), &reason)) return true;
  if (error) *error = "Cannot save " + path + ": " + reason;
  return false;
}

namespace {

// The pause after a save, in lengths of that save.
constexpr int kSavePauseFactor = 9;

}  // namespace

bool CListFileSaver::SaveIfDue(std::string* error) {
  if (!m_bUnsaved || Clock::now() < m_nextDue) return true;
  return Save(error);
}

bool CListFileSaver::Save(std::string* error) {
  const Clock::time_point start = Clock::now();
  // The flag is cleared before saving, so a change noted during the save is saved next time; a
  // failed save leaves the flag clear until the next Changed.
  m_bUnsaved = false;
  const bool saved = SaveListFile(m_manager, m_path, error);
  const Clock::time_point end = Clock::now();
  // A 20 ms save that ends at time t makes the next save due at t + 180 ms, or at t + floor when
  // the floor is longer.
  m_nextDue = std::max(end + kSavePauseFactor * (end - start), end + m_floor);
  return saved;
}
