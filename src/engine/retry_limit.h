#pragma once
// Retries that end: an item that failed MaxTries times in a row (0: no limit)
// stays in the queue, marked failed (m_nNotBefore at kNeverAgain), and is not
// handed out again until the user makes it eligible again (Retry, Edit URL).
#include <string>
#include <vector>

class CDownloadManager;
class CFileInfo;
class CSiteInfo;

// Counts one failed attempt of `item`, which is assigned to no worker's
// rotation place yet (the scheduler calls it before giving the item back).
// true when the item has now failed for good.
bool CountFailedTry(CFileInfo& item, int maxTries);

bool HasFailedForGood(const CFileInfo& item);

// An item read from a list file with its count of failed tries: marked and
// put aside at once when the count has reached `maxTries`.
void ApplyMaxTries(CSiteInfo& site, CFileInfo& item, int maxTries);

// Retry: the count starts again and the item is handed out as if just queued.
void MakeEligibleAgain(CSiteInfo& site, CFileInfo& item);

// The queue holds items, and every one of them has failed for good.
bool NothingLeftToTry(CDownloadManager& manager);

struct CFailedItem {
  std::string url;  // as the user reads it: no password
  std::string why;  // the last error in words
};
// The items that failed for good, in queue order.
std::vector<CFailedItem> FailedItems(CDownloadManager& manager);
