/*
 * Dispatches the batch's messages to the download manager: it removes finished items and deleted
 * sites and adds URLs the workers found, and after each change it calls OnQueueChanged before
 * OnRefresh, so a front end saves first and redraws second.
 */
#include "engine/queue_receiver.h"

#include "engine/download_manager.h"
#include "engine/fileinfo.h"
#include "engine/scheduler.h"
#include "engine/siteinfo.h"
#include "engine/worker.h"

LRESULT CQueueReceiver::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_QUEUE_REFRESH:
    case WM_QUEUE_TICK:
      OnRefresh();
      return 0;
    case WM_QUEUE_ITEM_DONE:
      m_manager.RemoveQueueItem(reinterpret_cast<CSiteInfo*>(wParam), reinterpret_cast<CFileInfo*>(lParam));
      OnQueueChanged();
      OnRefresh();
      return 0;
    case WM_QUEUE_DELETE_SITE:
      m_manager.RemoveSite(reinterpret_cast<CSiteInfo*>(lParam), wParam != 0);
      OnQueueChanged();
      OnRefresh();
      return 0;
    case WM_QUEUE_ADD_URL: {
      const CFoundUrl found = TakeUrlBlock(lParam);
      // A rejected URL goes to OnUrlRejected instead of OnQueueChanged, but the refresh still
      // follows.
      if (m_manager.AddUrl(found.url, nullptr, nullptr, FoundUrlOrigin(wParam, found))) {
        OnQueueChanged();
      } else {
        OnUrlRejected(found.url);
      }
      OnRefresh();
      return 0;
    }
    // Only this message answers 1; the others, unknown ones included, answer 0.
    case WM_QUEUE_NOTHING:
      return 1;
    default:
      return 0;
  }
}
