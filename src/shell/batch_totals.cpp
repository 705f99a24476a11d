/*
 * Sums up the batch by walking every site and item of the download manager under their locks,
 * sorting each item into running, waiting or failed; Percent and Text then derive the figures
 * shown from those counts.
 */
#include "shell/batch_totals.h"

#include <algorithm>

#include "engine/download_manager.h"
#include "engine/fileinfo.h"
#include "engine/siteinfo.h"
#include "shell/queue_columns.h"

// Every item in the total counts, failed ones too. Example: 3 fetched, 1 running half done, 1
// waiting and 0 failed give (3 + 0.5) * 100 / 5 = 70; an empty queue with nothing fetched counts
// as done, 100.
int CBatchTotals::Percent() const {
  const int total = fetched + running + waiting + failed;
  if (total == 0) return 100;
  return std::clamp(static_cast<int>((fetched + runningDone) * 100 / total), 0, 100);
}

QString CBatchTotals::Text() const {
  const QString speedText = queue_columns::SpeedText(speed);
  return (speedText.isEmpty() ? QStringLiteral("0 B/s") : speedText) +
         QStringLiteral(" - %1 running, %2 waiting, %3 failed").arg(running).arg(waiting).arg(failed);
}

CBatchTotals CountBatch(CDownloadManager& manager, int fetched) {
  CBatchTotals totals;
  totals.fetched = fetched;
  // The manager, then the site, then the item are locked, in that order, and held while each is
  // read.
  CMutexLock lock(manager.GetMutex());
  for (int s = 0; CSiteInfo* site = manager.GetSiteAt(s); ++s) {
    CMutexLock siteLock(site->m_hMutex);
    for (int i = 0; CFileInfo* item = site->GetItemAt(i); ++i) {
      CMutexLock itemLock(item->m_hMutex);
      if (item->m_bAssigned) {
        ++totals.running;
        totals.speed += item->m_nSpeed;
        // An item of unknown size (0) adds nothing to the done part, and bytes past the size count
        // as no more than the whole item.
        if (item->m_nSize > 0) totals.runningDone += std::min(1.0, double(item->m_nBytes) / double(item->m_nSize));
      } else if (item->m_nNotBefore == kNeverAgain) {
        ++totals.failed;
      } else {
        ++totals.waiting;
      }
    }
  }
  return totals;
}
