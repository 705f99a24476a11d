#pragma once
// One queue item: a remote file (or a remote directory to expand) of a site,
// named by directory and name, with the flags and counters the scheduler, the
// workers and the user interface share.
#include <cstdint>
#include <limits>
#include <memory>
#include <string>

#include "platform/mutex.h"

// How the engine came to queue an item. Kept in memory only: the list file
// does not hold it, so an item loaded from there counts as one the user
// queued.
struct CItemOrigin {
  // Redirects followed in a row to reach the item; 0 for one the user queued.
  int redirectHops = 0;
  // Levels below the folder the user queued: 1 for an entry of that folder, 2
  // for an entry of one of its subfolders, ...; 0 for an item the user queued.
  int depth = 0;
};

// The m_nNotBefore of an item that failed as often as MaxTries allows: it is
// never handed out again until it is made eligible again (see retry_limit.h).
constexpr std::int64_t kNeverAgain = std::numeric_limits<std::int64_t>::max();

class CFileInfo {
 public:
  // An item with an empty directory and name.
  CFileInfo();
  CFileInfo(std::string dir, std::string name);
  virtual ~CFileInfo();

  CFileInfo(const CFileInfo&) = delete;
  CFileInfo& operator=(const CFileInfo&) = delete;

  // Directory and name never change once the item exists, so they are read
  // without its lock.
  const std::string& GetDir() const { return *m_pDir; }
  const std::string& GetName() const { return m_strName; }
  // Takes `dir` as this item's directory when it holds the same text: the
  // items of one folder keep one copy of its name between them.
  void ShareDir(const std::shared_ptr<const std::string>& dir);
  const std::shared_ptr<const std::string>& SharedDir() const { return m_pDir; }

  // The directory, a "/" unless it already ends with one, then the name; a
  // directory item (empty name) gives the directory with a trailing "/".
  std::string GetFullPath() const;

  // The fields below are read and written directly by the scheduler, the
  // workers and the user interface, each access under m_hMutex
  // (LockedRead / LockedWrite of platform/mutex.h).

  // Handed out in the current cycle of the site's PickNextItem.
  bool m_bTried = false;
  // The user deleted the item or its site: its worker must stop.
  bool m_bAbort = false;
  mutable CMutex m_hMutex;
  // Progress of the transfer in progress, copied in by the scheduler.
  std::int64_t m_nBytes = 0;
  std::int32_t m_nSpeed = 0;
  // Whole size of the file in transfer, -1 while unknown; copied in likewise.
  std::int64_t m_nSize = -1;
  // A worker is connected and moving data for this item.
  bool m_bTransferring = false;
  // A worker has been started for this item and not yet reaped.
  bool m_bAssigned = false;
  // Failed attempts since the item was queued or last made eligible again;
  // kept in the list file's reserved field, which older files hold as 0.
  std::int32_t m_nFailedTries = 0;
  // In eager mode, after a failed attempt: the first second of the
  // scheduler's clock at which the item may be tried again; kNeverAgain once
  // it has failed for good. 0 otherwise.
  std::int64_t m_nNotBefore = 0;
  // Why the last attempt failed, in words for the user; "" before any failure.
  std::string m_strLastError;
  // Set when the item is queued, read by its workers.
  CItemOrigin m_origin;

 private:
  std::shared_ptr<const std::string> m_pDir;
  std::string m_strName;
};
