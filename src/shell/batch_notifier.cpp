#include "shell/batch_notifier.h"

#include <QStringList>
#include <QSystemTrayIcon>
#include <QTimer>
#include <vector>

#include "engine/download_manager.h"
#include "engine/retry_limit.h"
#include "engine/siteinfo.h"
#include "platform/profile.h"
#include "shell/engine_messages.h"
#include "shell/ferrow_doc.h"
#include "shell/folder_opener.h"
#include "shell/freedesktop_notifications.h"
#include "shell/tray_icon.h"

namespace {

const QString kOpenFolderKey = QStringLiteral("open-folder");
const QString kDefaultKey = QStringLiteral("default");
// Files that fail together (a server gone away) make one notification: the
// failures of this long are gathered, and so many of them named.
constexpr int kGatherFailuresMs = 2000;
// The queue is looked over for new failures at most this often: a batch of
// small files asks for a refresh per file, and each look visits every item.
constexpr int kFailureScanMs = 250;
constexpr std::size_t kNamedFailures = 3;

QString FileCount(int count) {
  return count == 1 ? QStringLiteral("1 file") : QStringLiteral("%1 files").arg(count);
}

bool StopRequested(CDownloadManager& manager) {
  CSchedulerParams& params = manager.GetParams();
  return LockedRead(params.m_hMutex, params.m_bStop);
}

}  // namespace

CBatchNotifier::CBatchNotifier(CFerrowDoc& doc, CEngineMessages& messages, CTrayIcon& tray, QObject* parent)
    : QObject(parent),
      m_doc(doc),
      m_tray(tray),
      m_pService(new CFreedesktopNotifications(this)),
      m_pGatherTimer(new QTimer(this)),
      m_pScanTimer(new QTimer(this)) {
  m_pGatherTimer->setSingleShot(true);
  m_pGatherTimer->setInterval(kGatherFailuresMs);
  connect(m_pGatherTimer, &QTimer::timeout, this, &CBatchNotifier::AnnounceFailures);
  m_pScanTimer->setSingleShot(true);
  m_pScanTimer->setInterval(kFailureScanMs);
  connect(m_pScanTimer, &QTimer::timeout, this, [this] {
    if (m_bWatching) NoteNewFailures();
  });
  connect(&messages, &CEngineMessages::refreshRequested, this, &CBatchNotifier::OnRefresh);
  connect(&messages, &CEngineMessages::itemFetched, this, [this] { ++m_nFetched; });
  connect(&tray.Icon(), &QSystemTrayIcon::messageClicked, this, &CBatchNotifier::OnBalloonClicked);
  connect(m_pService, &CFreedesktopNotifications::actionInvoked, this, &CBatchNotifier::OnAction);
}

bool CBatchNotifier::IsEnabled() {
  return GetProfileInt(kOptionsSection, kNotificationsKey, kDefaultNotifications ? 1 : 0) != 0;
}

void CBatchNotifier::SetEnabled(bool enabled) { WriteProfileInt(kOptionsSection, kNotificationsKey, enabled ? 1 : 0); }

void CBatchNotifier::WatchBatch() {
  m_failed.clear();
  m_news.clear();
  for (const CFailedItem& item : FailedItems(m_doc.GetManager())) m_failed.insert(item.url);
  m_nFetched = 0;
  m_bWatching = true;
}

// The engine asks for a refresh whenever items change state, and once more
// as its batch ends.
void CBatchNotifier::OnRefresh() {
  if (!m_bWatching) return;
  CDownloadManager& manager = m_doc.GetManager();
  // The window reaps the ended batch (and sets its commands) on its own.
  if (!manager.HasSchedulerEnded()) {
    if (!m_pScanTimer->isActive()) m_pScanTimer->start();
    return;
  }
  m_bWatching = false;
  m_pScanTimer->stop();
  NoteNewFailures();
  AnnounceFailures();
  if (!StopRequested(manager)) AnnounceEnd();
}

void CBatchNotifier::NoteNewFailures() {
  std::set<std::string> failed;
  for (CFailedItem& item : FailedItems(m_doc.GetManager())) {
    failed.insert(item.url);
    if (m_failed.count(item.url) == 0) m_news.push_back(std::move(item));
  }
  // One retried and given up again is news again.
  m_failed = std::move(failed);
  if (!m_news.empty() && !m_pGatherTimer->isActive()) m_pGatherTimer->start();
}

void CBatchNotifier::AnnounceFailures() {
  m_pGatherTimer->stop();
  if (m_news.empty()) return;
  QStringList lines;
  for (std::size_t i = 0; i < m_news.size() && i < kNamedFailures; ++i)
    lines << QString::fromStdString(m_news[i].url) + QLatin1Char('\n') + QString::fromStdString(m_news[i].why);
  if (m_news.size() > kNamedFailures) lines << QStringLiteral("and %1 more").arg(m_news.size() - kNamedFailures);
  const QString title = m_news.size() == 1 ? QStringLiteral("Download failed")
                                           : QStringLiteral("%1 downloads failed").arg(m_news.size());
  m_news.clear();
  Notify(title, lines.join(QLatin1Char('\n')), false);
}

void CBatchNotifier::AnnounceEnd() {
  QString text = QStringLiteral("%1: %2 downloaded").arg(m_doc.GetTitle(), FileCount(m_nFetched));
  if (!m_failed.empty()) text += QStringLiteral(", %1 failed").arg(m_failed.size());
  Notify(QStringLiteral("Downloads finished"), text, true);
}

void CBatchNotifier::Notify(const QString& title, const QString& text, bool leadsToFolder) {
  if (!IsEnabled()) return;
  const QString folder = leadsToFolder ? QString::fromStdString(m_doc.GetManager().GetDownloadPath()) : QString();
  if (m_tray.IsShown()) {
    m_strBalloonFolder = folder;
    m_tray.Icon().showMessage(title, text);
    return;
  }
  // An older balloon no longer leads anywhere.
  m_strBalloonFolder.clear();
  const QStringList actions =
      leadsToFolder ? QStringList{kDefaultKey, QStringLiteral("Open folder"), kOpenFolderKey, QStringLiteral("Open folder")}
                    : QStringList();
  m_pService->Notify(title, text, actions, folder);
}

// Qt's status-notifier tray reports any notification's action as a click on
// the balloon: the folder opens once.
void CBatchNotifier::OnBalloonClicked() {
  if (!m_strBalloonFolder.isEmpty()) OpenFolder(m_strBalloonFolder);
  m_strBalloonFolder.clear();
}

void CBatchNotifier::OnAction(const QString& key, const QString& folder) {
  if ((key == kOpenFolderKey || key == kDefaultKey) && !folder.isEmpty()) OpenFolder(folder);
}
