/*
 * Counts failed tries for each item under the item's mutex and marks an item as failed for good by
 * setting m_nNotBefore to kNeverAgain. Marked or reset items are handed to their site's Requeue.
 * Two scans walk the queue under the manager's mutex and then each site's mutex.
 */
#include "engine/retry_limit.h"

#include "engine/download_manager.h"
#include "engine/fileinfo.h"
#include "engine/siteinfo.h"

bool CountFailedTry(CFileInfo& item, int maxTries) {
  CMutexLock lock(item.m_hMutex);
  ++item.m_nFailedTries;
  // A maxTries of 0 or less never marks an item; with 3, the third failure marks it, since the
  // count is raised first.
  if (maxTries <= 0 || item.m_nFailedTries < maxTries) return false;
  item.m_nNotBefore = kNeverAgain;
  return true;
}

bool HasFailedForGood(const CFileInfo& item) { return LockedRead(item.m_hMutex, item.m_nNotBefore) == kNeverAgain; }

void ApplyMaxTries(CSiteInfo& site, CFileInfo& item, int maxTries) {
  {
    CMutexLock lock(item.m_hMutex);
    // An item that is still assigned to a worker is left unmarked and is not requeued.
    if (maxTries <= 0 || item.m_nFailedTries < maxTries || item.m_bAssigned) return;
    item.m_nNotBefore = kNeverAgain;
  }
  site.Requeue(&item);
}

void MakeEligibleAgain(CSiteInfo& site, CFileInfo& item) {
  {
    CMutexLock lock(item.m_hMutex);
    item.m_nFailedTries = 0;
    item.m_nNotBefore = 0;
    item.m_bTried = false;
    item.m_strLastError.clear();
  }
  site.Requeue(&item);
}

namespace {

// Calls `visit` for every item in queue order until it returns false.
template <class Visit>
void ForEachItem(CDownloadManager& manager, Visit visit) {
  CMutexLock lock(manager.GetMutex());
  for (int s = 0; CSiteInfo* site = manager.GetSiteAt(s); ++s) {
    CMutexLock siteLock(site->m_hMutex);
    for (int i = 0; CFileInfo* item = site->GetItemAt(i); ++i)
      if (!visit(*site, *item)) return;
  }
}

}  // namespace

bool NothingLeftToTry(CDownloadManager& manager) {
  bool any = false;
  bool allFailed = true;
  ForEachItem(manager, [&](CSiteInfo&, CFileInfo& item) {
    any = true;
    // Each item overwrites allFailed, and the scan stops at the first item still eligible. An
    // empty queue leaves any false, so the result is false.
    allFailed = HasFailedForGood(item);
    return allFailed;
  });
  return any && allFailed;
}

std::vector<CFailedItem> FailedItems(CDownloadManager& manager) {
  std::vector<CFailedItem> failed;
  ForEachItem(manager, [&](CSiteInfo& site, CFileInfo& item) {
    if (HasFailedForGood(item))
      failed.push_back({site.BuildShownUrl(&item, false), LockedRead(item.m_hMutex, item.m_strLastError)});
    return true;
  });
  return failed;
}
