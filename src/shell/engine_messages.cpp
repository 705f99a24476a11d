/*
 * Turns each message the engine sends into a signal, decoding wParam and lParam into pointers, a
 * flag or the found URL. The value returned is the answer the sender receives.
 */
#include "shell/engine_messages.h"

#include "engine/download_manager.h"
#include "engine/scheduler.h"
#include "engine/worker.h"

CEngineMessages::CEngineMessages(CDownloadManager& manager, QObject* parent)
    : QObject(parent), m_manager(manager) {}

LRESULT CEngineMessages::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_QUEUE_REFRESH:
    case WM_QUEUE_TICK:
      // The refresh and the tick both lead to the same signal.
      emit refreshRequested();
      return 1;
    case WM_QUEUE_ITEM_DONE:
      emit itemFetched(reinterpret_cast<CSiteInfo*>(wParam), reinterpret_cast<CFileInfo*>(lParam));
      return 1;
    case WM_QUEUE_DELETE_SITE: {
      auto* site = reinterpret_cast<CSiteInfo*>(lParam);
      emit siteRetired(site, wParam != 0);
      // 1 once the site has left the queue, 0 when it is only marked.
      return m_manager.FindSite(site) < 0 ? 1 : 0;
    }
    case WM_QUEUE_ADD_URL: {
      // The block is ours to free, whoever listens.
      const CFoundUrl found = TakeUrlBlock(lParam);
      emit urlFound(QString::fromStdString(found.url), FoundUrlOrigin(wParam, found));
      return 1;
    }
    case WM_QUEUE_NOTHING:
      // Answered without a signal.
      return 1;
    default:
      // Any other message is answered 0.
      return 0;
  }
}
