#pragma once
// Tells the desktop when a batch ends and when an item fails for good (it has
// failed MaxTries times, see engine/retry_limit.h), naming the list file or
// the item: through the tray icon's balloon while the window sits in the
// tray, otherwise through the desktop's notification service. The batch's
// notification leads to the download folder (a click on the balloon, or its
// "Open folder" action). "Options"/"Notifications" turns them off.
// Files that fail within moments of each other share one notification. A
// batch the user stops, or that stops as the window closes, ends quietly:
// the user is there to see it.
#include <QObject>
#include <QString>
#include <set>
#include <string>
#include <vector>

#include "engine/retry_limit.h"

class CEngineMessages;
class CFerrowDoc;
class CFreedesktopNotifications;
class CTrayIcon;
class QTimer;

constexpr char kNotificationsKey[] = "Notifications";
constexpr bool kDefaultNotifications = true;

class CBatchNotifier : public QObject {
  Q_OBJECT

 public:
  CBatchNotifier(CFerrowDoc& doc, CEngineMessages& messages, CTrayIcon& tray, QObject* parent);

  // A batch starts now: the items that failed before it are no news.
  void WatchBatch();

  static bool IsEnabled();
  static void SetEnabled(bool enabled);

 private:
  void OnRefresh();
  // Notes the files given up since the last look, to be announced together.
  void NoteNewFailures();
  void AnnounceFailures();
  void AnnounceEnd();
  // `leadsToFolder`: the download folder opens from the notification.
  void Notify(const QString& title, const QString& text, bool leadsToFolder);
  void OnBalloonClicked();
  void OnAction(const QString& key, const QString& folder);

  CFerrowDoc& m_doc;
  CTrayIcon& m_tray;
  CFreedesktopNotifications* m_pService;
  QTimer* m_pGatherTimer;
  QTimer* m_pScanTimer;
  // Given up and not yet announced.
  std::vector<CFailedItem> m_news;
  // The items failed for good at the last look, by their shown URLs.
  std::set<std::string> m_failed;
  int m_nFetched = 0;
  bool m_bWatching = false;
  // The folder the tray's last balloon leads to, or empty.
  QString m_strBalloonFolder;
};
