#include "shell/main_frame.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMenuBar>
#include <QMimeData>
#include <QSessionManager>
#include <QSplitter>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QUrl>

#include "browse/accessibility.h"
#include "browse/art.h"
#include "browse/ctrl_list_view.h"
#include "browse/local_view.h"
#include "browse/man_ftp_view.h"
#include "engine/download_manager.h"
#include "platform/profile.h"
#include "shell/autostart.h"
#include "shell/batch_notifier.h"
#include "shell/batch_totals.h"
#include "shell/connect_commands.h"
#include "shell/document_commands.h"
#include "shell/engine_messages.h"
#include "shell/ferrow_doc.h"
#include "shell/folder_opener.h"
#include "shell/ftp_tree_view.h"
#include "shell/options_dlg.h"
#include "shell/repaint_cap.h"
#include "shell/sub_frame.h"
#include "shell/tray_icon.h"
#include "shell/window_placement.h"

namespace {

constexpr char kSystemTrayKey[] = "SystemTray";
constexpr int kTrayPeriodMs = 3000;
constexpr int kTotalsPeriodMs = 1000;
// How often the commands' states (Go's check mark) follow the batch, and how
// often a close waits for the batch to end; the window stays live meanwhile.
constexpr int kCommandUpdateMs = 200;
// The least time between two repaints of the window while a batch runs.
constexpr int kBatchRepaintMs = 200;
constexpr int kCloseWaitMs = 100;
// Lines a log pane shows at least, below its caption (one goes to the header).
constexpr int kLeastLogLines = 4;

}  // namespace

CMainFrame::CMainFrame(CFerrowDoc& doc, QWidget* parent) : QMainWindow(parent), m_doc(doc) {
  setWindowIcon(ApplicationIcon());
  setAcceptDrops(true);
  m_pDocCommands = new CDocumentCommands(doc, this);
  CreatePanes();
  CreateCommands();
  CreateMenus();
  CreateToolBar();
  CreateStatusBar();
  CreateTray();
  m_pNotifier = new CBatchNotifier(doc, m_pQueueView->GetEngineMessages(), *m_pTray, this);
  // The engine asks for one more refresh as its batch ends: the end is shown
  // and saved then, not at the next turn of the command timer.
  connect(&m_pQueueView->GetEngineMessages(), &CEngineMessages::refreshRequested, this, [this] {
    if (m_bBatchShownRunning && m_doc.GetManager().HasSchedulerEnded()) UpdateCommands();
  });

  m_pTrayTimer = new QTimer(this);
  m_pTrayTimer->setInterval(kTrayPeriodMs);
  connect(m_pTrayTimer, &QTimer::timeout, this, &CMainFrame::OnTrayTimer);
  m_pTotalsTimer = new QTimer(this);
  m_pTotalsTimer->setInterval(kTotalsPeriodMs);
  connect(m_pTotalsTimer, &QTimer::timeout, this, &CMainFrame::UpdateTotals);
  m_pCommandTimer = new QTimer(this);
  connect(m_pCommandTimer, &QTimer::timeout, this, &CMainFrame::UpdateCommands);
  m_pCommandTimer->start(kCommandUpdateMs);
  m_pRepaintCap = new CRepaintCap(*this, kBatchRepaintMs);
  m_pCloseTimer = new QTimer(this);
  m_pCloseTimer->setInterval(kCloseWaitMs);
  connect(m_pCloseTimer, &QTimer::timeout, this, &CMainFrame::close);

  connect(&doc, &CFerrowDoc::pathChanged, this, &CMainFrame::UpdateTitle);
  connect(&doc, &CFerrowDoc::queueLoaded, m_pQueueView, &CFtpTreeView::InitialUpdate);
  connect(m_pQueueView, &CFtpTreeView::queueChanged, this,
          [this](CFtpTreeView::Save save) { OnQueueChanged(save == CFtpTreeView::Save::kByUser); });
  connect(m_pQueueView, &CFtpTreeView::listFileDropped, m_pDocCommands, &CDocumentCommands::OpenFile);
  connect(m_pQueueView, &CFtpTreeView::editUrlRequested, this, &CMainFrame::OnEditUrl);
  connect(m_pDocCommands, &CDocumentCommands::unsavedChange, this,
          [this](const QString& text) { statusBar()->showMessage(text); });
  connect(qApp, &QGuiApplication::commitDataRequest, this, &CMainFrame::OnSessionEnding);
  connect(m_pConnectCommands, &CConnectCommands::statusText, this, &CMainFrame::SetPathPane);
  // Add to queue in the remote pane: as its rows dropped on the queue.
  connect(m_pRemoteView, &CManFtpView::queueRequested, m_pQueueView, [this](const QStringList& items) {
    for (const QString& url : items) m_pQueueView->InsertUrl(url, CFtpTreeView::Save::kByUser);
  });
  // A close that waited for the interactive connection's operation.
  connect(m_pRemoteView, &CManFtpView::operationFinished, this, [this] {
    if (m_bCloseWhenIdle) QTimer::singleShot(0, this, &QWidget::close);
  });

  // The window itself is named by its title, which changes.
  SetAccessibleNames(menuBar());
  for (QToolBar* bar : findChildren<QToolBar*>()) SetAccessibleNames(bar);

  m_pQueueView->InitialUpdate();
  UpdateTitle();
  UpdateCommands();
  SetPathPane(QString::fromStdString(doc.GetManager().GetDownloadPath()));
  window_placement::Restore(*this, *m_pSplitter, *m_pSubFrame);

  // A window left in the tray comes back there, where the desktop has one.
  if (GetProfileInt(kOptionsSection, kSystemTrayKey, 0) != 0 && CTrayIcon::IsAvailable()) {
    m_bTrayMode = true;
    m_pTray->Show();
    RefreshTray();
  }
  // Registered only by a session that ended while Ferrow ran.
  RemoveAutostartEntry();
}

CMainFrame::~CMainFrame() {
  // Normally closing has stopped the batch already. Should the window go
  // without closing, the workers must not go on writing into its log pane.
  CDownloadManager& manager = m_doc.GetManager();
  if (!manager.RequestStop()) manager.WaitForScheduler(true);
}

void CMainFrame::CreatePanes() {
  m_pBatchLog = new CCtrlListView;
  m_pBatchLog->MakeLogPane(QStringLiteral("Batch Log"));
  m_pManualLog = new CCtrlListView;
  m_pManualLog->MakeLogPane(QStringLiteral("Manual Log"));
  m_pQueueView = new CFtpTreeView(m_doc.GetManager());
  m_pLocalView = new CLocalView;
  m_pRemoteView = new CManFtpView;
  m_pRemoteView->SetLog(m_pManualLog);
  m_pSubFrame = new CSubFrame(m_pQueueView, m_pLocalView, m_pRemoteView);
  m_pSplitter = new QSplitter(Qt::Vertical, this);
  m_pSplitter->setChildrenCollapsible(false);
  m_pSplitter->addWidget(m_pBatchLog);
  m_pSplitter->addWidget(m_pManualLog);
  m_pSplitter->addWidget(m_pSubFrame);
  // No row shrinks below a caption and a few lines.
  const int leastHeight = m_pManualLog->CaptionHeight(true) + kLeastLogLines * (fontMetrics().height() + 4);
  for (QWidget* row : {static_cast<QWidget*>(m_pBatchLog), static_cast<QWidget*>(m_pManualLog),
                       static_cast<QWidget*>(m_pSubFrame)})
    row->setMinimumHeight(leastHeight);
  setCentralWidget(m_pSplitter);
}

QAction* CMainFrame::Command(const QString& name) const { return m_commands.value(name); }

// --- the batch -------------------------------------------------------------

void CMainFrame::OnGo() {
  if (!m_doc.GetManager().IsRunning()) m_pNotifier->WatchBatch();
  m_doc.GetManager().Start(m_pQueueView->GetMessageTarget(), m_pBatchLog);
  m_pTrayTimer->start();
  m_nFetchedAtGo = m_pQueueView->FetchedCount();
  m_bBatchShownRunning = true;
  m_pTotalsTimer->start();
  UpdateTotals();
  UpdateCommands();
}

void CMainFrame::UpdateCommands() {
  CDownloadManager& manager = m_doc.GetManager();
  manager.WaitForScheduler(false);
  const bool running = manager.IsRunning();
  if (m_bBatchShownRunning && !running) ShowBatchEnd();
  m_bBatchShownRunning = running;
  Command(QStringLiteral("Go"))->setChecked(running);
  m_pRepaintCap->SetActive(running);
}

// The batch's last changes are shown and saved as soon as it ends, rather
// than when their paced refresh and save come.
void CMainFrame::ShowBatchEnd() {
  m_pQueueView->RefreshStates();
  m_pDocCommands->SavePendingChanges();
}

void CMainFrame::OnTrayTimer() {
  RefreshTray();
  if (!m_doc.GetManager().IsRunning()) m_pTrayTimer->stop();
}

void CMainFrame::ApplyOptions(const COptionsDlg& options) {
  CDownloadManager& manager = m_doc.GetManager();
  manager.SetMaxThreads(options.m_nMaxThreads);
  manager.SetMaxThreadsPerSite(options.m_nMaxThreadsPerSite);
  manager.SetRetryTime(options.m_nRetryTime);
  manager.SetMaxTries(options.m_nMaxTries);
  manager.SetSegments(options.m_nSegments);
  manager.SetPassive(options.m_bPassive);
  manager.SetEager(options.m_bEager);
  manager.SetLimitRate(options.m_nLimitRate);
  WriteProfileInt(kOptionsSection, kMaxThreadsKey, options.m_nMaxThreads);
  WriteProfileInt(kOptionsSection, kMaxThreadsPerSiteKey, options.m_nMaxThreadsPerSite);
  WriteProfileInt(kOptionsSection, kRetryTimeKey, options.m_nRetryTime);
  WriteProfileInt(kOptionsSection, kMaxTriesKey, options.m_nMaxTries);
  WriteProfileInt(kOptionsSection, kSegmentsKey, options.m_nSegments);
  WriteProfileInt(kOptionsSection, kPassiveKey, options.m_bPassive ? 1 : 0);
  WriteProfileInt(kOptionsSection, kEagerKey, options.m_bEager ? 1 : 0);
  WriteProfileInt(kOptionsSection, kLimitRateKey, options.m_nLimitRate);
  CBatchNotifier::SetEnabled(options.m_bNotifications);
}

void CMainFrame::OnPath() {
  const QString current = QString::fromStdString(m_doc.GetManager().GetDownloadPath());
  const QString path =
      QFileDialog::getExistingDirectory(this, QStringLiteral("Select path to store downloaded files."), current);
  if (!path.isEmpty()) ApplyDownloadPath(QDir::cleanPath(path));
}

void CMainFrame::OnOpenDownloadFolder() { OpenFolder(QString::fromStdString(m_doc.GetManager().GetDownloadPath())); }

void CMainFrame::ApplyDownloadPath(const QString& path) {
  WriteProfileString(kPathsSection, kDownloadPathKey, path.toStdString());
  m_doc.GetManager().SetDownloadPath(path.toStdString());
  SetPathPane(path);
}

void CMainFrame::SetPathPane(const QString& text) {
  m_pPathPane->setText(text);
  m_pPathPane->setAccessibleName(text);
}

// --- the queue and its file --------------------------------------------------

void CMainFrame::OnQueueChanged(bool byUser) { m_pDocCommands->SaveAfterChange(byUser); }

void CMainFrame::UpdateTitle() {
  QString title = m_doc.GetTitle();
  if (m_doc.IsLockedByOther()) title += QStringLiteral(" (in use by another Ferrow)");
  if (m_nBatchPercent >= 0) title.prepend(QStringLiteral("%1% - ").arg(m_nBatchPercent));
  setWindowTitle(title + QStringLiteral(" - Ferrow"));
}

// While a batch runs: its speed and counts in the status bar, its share done
// in the title and the tray tip. Once it has ended they say so no more.
void CMainFrame::UpdateTotals() {
  CDownloadManager& manager = m_doc.GetManager();
  manager.WaitForScheduler(false);
  const bool running = manager.IsRunning();
  const CBatchTotals totals = CountBatch(manager, m_pQueueView->FetchedCount() - m_nFetchedAtGo);
  m_nBatchPercent = running ? totals.Percent() : -1;
  const QString text = running ? totals.Text() : QString();
  m_pTotalsPane->setText(text);
  m_pTotalsPane->setAccessibleDescription(text);
  m_pTotalsPane->setVisible(running);
  UpdateTitle();
  RefreshTray();
  if (running) return;
  m_pTotalsTimer->stop();
  // Reaped here: Go's check mark follows at once.
  UpdateCommands();
}

void CMainFrame::dragEnterEvent(QDragEnterEvent* event) {
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

// List files dropped from the desktop open as by File > Open.
void CMainFrame::dropEvent(QDropEvent* event) {
  for (const QUrl& url : event->mimeData()->urls())
    if (url.isLocalFile()) m_pDocCommands->OpenFile(url.toLocalFile());
  event->acceptProposedAction();
}

// --- tray ----------------------------------------------------------------------

void CMainFrame::ToggleTrayMode() {
  if (!m_bTrayMode) {
    // Hidden with no icon to bring it back, the window would be lost.
    if (!CTrayIcon::IsAvailable()) return;
    m_bTrayMode = true;
    m_pTray->Show();
    hide();
    RefreshTray();
    return;
  }
  m_bTrayMode = false;
  showNormal();
  raise();
  activateWindow();
  m_pTray->Hide();
}

void CMainFrame::RefreshTray() {
  if (m_bTrayMode) m_pTray->Refresh(m_doc.GetManager(), m_nBatchPercent);
}

void CMainFrame::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  if (event->type() == QEvent::WindowStateChange && isMinimized() && !m_bTrayMode && CTrayIcon::IsAvailable()) {
    // After the minimising has finished.
    QTimer::singleShot(0, this, &CMainFrame::ToggleTrayMode);
  }
}

// --- closing and the session -------------------------------------------------

void CMainFrame::closeEvent(QCloseEvent* event) {
  m_pConnectCommands->GiveUp();
  // The interactive client may be waiting inside an operation further up
  // this thread's stack: it is aborted, and the window closes once it has
  // returned.
  m_bCloseWhenIdle = m_pRemoteView->IsBusy();
  if (m_bCloseWhenIdle) {
    m_pRemoteView->SetAbort(true);
    event->ignore();
    return;
  }
  CDownloadManager& manager = m_doc.GetManager();
  manager.WaitForScheduler(false);
  if (!m_bClosing && !manager.RequestStop()) {
    // The batch stops first: the workers write into the Batch Log and the
    // scheduler sends its messages to the queue, both of which close with
    // the window. The window stays live meanwhile and closes once it ended.
    m_bClosing = true;
    statusBar()->showMessage(QStringLiteral("Stopping the batch..."));
    m_pCloseTimer->start();
  }
  if (manager.IsRunning()) {
    event->ignore();
    return;
  }
  m_pCloseTimer->stop();
  ClearRows(m_pRemoteView);
  ClearRows(m_pLocalView);
  WriteProfileInt(kOptionsSection, kSystemTrayKey, m_bTrayMode ? 1 : 0);
  if (m_bTrayMode) m_pTray->Hide();
  window_placement::Save(*this, *m_pSplitter, *m_pSubFrame);
  UpdateCommands();
  m_pDocCommands->SavePendingChanges();
  event->accept();
  emit closed();
}

void CMainFrame::RegisterForNextLogon() {
  WriteAutostartEntry(QCoreApplication::applicationFilePath(), QDir::currentPath(), m_doc.GetPathName());
}

void CMainFrame::OnSessionEnding(QSessionManager&) { RegisterForNextLogon(); }
