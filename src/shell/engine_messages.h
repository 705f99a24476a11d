#pragma once
// The one receiver of the engine's messages (1034 to 1039) on the
// user-interface thread. It turns each into a typed signal, so no window sees
// a wParam or an lParam. Connect to it on the same thread: the sent messages
// (item fetched, site retired) are answered only after their slots have run,
// and the scheduler waits for that answer before it goes on.
#include <QObject>
#include <QString>

#include "engine/fileinfo.h"
#include "platform/message_target.h"

class CDownloadManager;
class CFileInfo;
class CSiteInfo;

class CEngineMessages : public QObject, public CMessageTarget {
  Q_OBJECT

 public:
  explicit CEngineMessages(CDownloadManager& manager, QObject* parent = nullptr);

  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

 signals:
  // The state of items or sites changed (1034, and the tick 1035).
  void refreshRequested();
  // A worker fetched `item` of `site`: it leaves the queue (1036).
  void itemFetched(CSiteInfo* site, CFileInfo* item);
  // The scheduler retires a site it found empty or marked for deletion (1038).
  void siteRetired(CSiteInfo* site, bool force);
  // A worker found a URL to queue: a redirect target or the entry of an
  // expanded directory (1039), with how it was reached.
  void urlFound(const QString& url, const CItemOrigin& origin);

 private:
  CDownloadManager& m_manager;
};
