// The main window's commands: menus, toolbar, accelerators, status bar, the
// tray icon's menu, and the handlers that show dialogs.
#include <QAction>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QStatusBar>
#include <QToolBar>
#include <QWhatsThis>

#include "browse/art.h"
#include "browse/ctrl_list_view.h"
#include "engine/download_manager.h"
#include "browse/local_view.h"
#include "browse/man_ftp_view.h"
#include "shell/command_action.h"
#include "shell/connect_commands.h"
#include "shell/about_dlg.h"
#include "shell/add_url_dlg.h"
#include "shell/batch_notifier.h"
#include "shell/document_commands.h"
#include "shell/ferrow_doc.h"
#include "shell/ftp_tree_view.h"
#include "shell/main_frame.h"
#include "shell/options_dlg.h"
#include "shell/toolbar_icons.h"
#include "shell/tray_icon.h"

namespace {

// Width of the status bar's pane for the download path.
constexpr int kPathPaneWidth = 300;

// Reduces a command's menu text to the key used in m_commands and by Command(). It removes the "&"
// and "..." markers, then keeps only the part before a tab. For example, "&Add URL..." becomes
// "Add URL" and "E&xit" becomes "Exit". Menus, toolbar and tray all look actions up by these plain
// names, so a text change that alters the reduced name breaks those lookups.
QString CommandName(const QString& text) {
  QString name = text;
  name.remove(QLatin1Char('&'));
  name.remove(QStringLiteral("..."));
  return name.section(QLatin1Char('\t'), 0, 0);
}

}  // namespace

// Registers a new action under its reduced name. A null handler leaves triggered unconnected so
// the caller can wire it; Exit and Status Bar do this. Because QMap::insert replaces, a second
// command with the same reduced name hides the first one from Command().
QAction* CMainFrame::AddCommand(const QString& text, const QString& prompt, void (CMainFrame::*handler)(),
                                const QKeySequence& key) {
  QAction* action = NewCommand(this, text, prompt, key);
  if (handler) connect(action, &QAction::triggered, this, handler);
  // The action is added to the window itself so its shortcut works even when the action is in no
  // visible menu or toolbar.
  addAction(action);  // its accelerator works wherever the focus is
  m_commands.insert(CommandName(text), action);
  return action;
}

// Builds every named action before CreateMenus, CreateToolBar and CreateTray look them up by name,
// so it must run first. It dereferences m_pDocCommands, m_pQueueView and m_pRemoteView, so the
// panes and document commands must already exist. It also creates m_pConnectCommands, so
// GetConnectCommands() is not valid before this call.
void CMainFrame::CreateCommands() {
  // Adopts actions owned by other objects: they keep their own triggered handlers and are only
  // keyed by their current text and made window-wide.
  const auto adopt = [this](QAction* action) {
    m_commands.insert(CommandName(action->text()), action);
    addAction(action);
  };
  adopt(m_pDocCommands->NewAction());
  adopt(m_pDocCommands->OpenAction());
  adopt(m_pDocCommands->SaveAction());
  adopt(m_pDocCommands->SaveAsAction());
  // QWidget::close returns bool, so it cannot be passed as a void member handler; Exit is
  // registered without one and connected next, so quitting goes through closeEvent.
  AddCommand(QStringLiteral("E&xit"), QStringLiteral("Quit the application; prompts to save documents\nExit"),
             nullptr);
  connect(Command(QStringLiteral("Exit")), &QAction::triggered, this, &QWidget::close);

  // The queue view's actions get their status and tool tips here. Their keys come from their own
  // text, which must reduce to "Edit URL" and "Delete" for the menus and toolbar.
  QAction* editUrl = m_pQueueView->EditUrlAction();
  editUrl->setStatusTip(QStringLiteral("Edit the selected URL"));
  editUrl->setToolTip(QStringLiteral("Edit URL"));
  adopt(editUrl);
  AddCommand(QStringLiteral("&Add URL..."), QStringLiteral("Add a new URL\nAdd URL"), &CMainFrame::OnAddUrl);
  QAction* remove = m_pQueueView->DeleteAction();
  remove->setStatusTip(QStringLiteral("Delete the selected item"));
  remove->setToolTip(QStringLiteral("Delete"));
  adopt(remove);

  QAction* go = AddCommand(QStringLiteral("&Go"), QStringLiteral("Start or stop the download process\nDownload"),
                           &CMainFrame::OnGo);
  // A checkable action flips its check on each click. The later connection runs after OnGo and
  // resets the mark from the batch's actual state.
  go->setCheckable(true);
  // The check mark follows the batch, not the click.
  connect(go, &QAction::triggered, this, [this] { UpdateCommands(); });
  AddCommand(QStringLiteral("&Options..."), QStringLiteral("Change download options\nOptions"),
             &CMainFrame::OnOptions);
  AddCommand(QStringLiteral("&Path..."), QStringLiteral("Modify the download path\nDownload Path"),
             &CMainFrame::OnPath);
  AddCommand(QStringLiteral("Open Download &Folder"),
             QStringLiteral("Show the download folder in the file manager\nOpen Download Folder"),
             &CMainFrame::OnOpenDownloadFolder);
  // Created here rather than with the panes because its two actions are adopted on the next lines
  // and it needs the remote view and the document's manager.
  m_pConnectCommands = new CConnectCommands(*m_pRemoteView, m_doc.GetManager(), this);
  adopt(m_pConnectCommands->ConnectAction());
  adopt(m_pConnectCommands->DisconnectAction());
  AddCommand(QStringLiteral("System &Tray"), QStringLiteral("Minimize to the system tray\nSystem Tray"),
             &CMainFrame::ToggleTrayMode);

  AddCommand(QStringLiteral("&Help Topics"), QStringLiteral("List Help topics\nHelp Topics"),
             &CMainFrame::OnHelpTopics, QKeySequence(Qt::Key_F1));
  AddCommand(QStringLiteral("&About Ferrow..."),
             QStringLiteral("Display program information, version number and copyright\nAbout"),
             &CMainFrame::OnAbout);
  // Qt creates this action with the text "What's This?", which is the name the toolbar looks up.
  QAction* whatsThis = QWhatsThis::createAction(this);
  whatsThis->setShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F1));
  whatsThis->setStatusTip(QStringLiteral("Display help for clicked on buttons, menus and windows"));
  adopt(whatsThis);
  // F6 and Shift+F6 cycle the focus through the panes in the order MovePaneFocus lists them.
  AddCommand(QStringLiteral("Next Pane"), QStringLiteral("Switch to the next window pane\nNext Pane"),
             &CMainFrame::OnNextPane, QKeySequence(Qt::Key_F6));
  AddCommand(QStringLiteral("Previous Pane"), QStringLiteral("Switch back to the previous window pane\nPrevious Pane"),
             &CMainFrame::OnPreviousPane, QKeySequence(Qt::SHIFT | Qt::Key_F6));
}

// Each name looked up here must match a key registered by CreateCommands. m_pViewMenu is created
// here but filled later by CreateToolBar and CreateStatusBar, which therefore must run after this.
void CMainFrame::CreateMenus() {
  QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
  for (const char* name : {"New", "Open", "Save", "Save As"}) file->addAction(Command(QString::fromLatin1(name)));
  file->addSeparator();
  QAction* exit = Command(QStringLiteral("Exit"));
  file->addAction(exit);
  m_pDocCommands->AttachRecentFiles(file, exit);

  QMenu* edit = menuBar()->addMenu(QStringLiteral("&Edit"));
  for (const char* name : {"Edit URL", "Add URL", "Delete"}) edit->addAction(Command(QString::fromLatin1(name)));

  QMenu* download = menuBar()->addMenu(QStringLiteral("&Download"));
  for (const char* name : {"Go", "Options", "Path"}) download->addAction(Command(QString::fromLatin1(name)));
  download->addSeparator();
  download->addAction(Command(QStringLiteral("Open Download Folder")));

  QMenu* site = menuBar()->addMenu(QStringLiteral("&Site"));
  for (const char* name : {"Connect", "Disconnect"}) site->addAction(Command(QString::fromLatin1(name)));

  // Filled once the toolbar and the status bar exist.
  m_pViewMenu = menuBar()->addMenu(QStringLiteral("&View"));

  QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
  help->addAction(Command(QStringLiteral("Help Topics")));
  help->addSeparator();
  help->addAction(Command(QStringLiteral("About Ferrow")));
}

// QMainWindow's saved state identifies a toolbar by its object name. Setting the icon on the
// shared action also gives its menu entry that icon.
void CMainFrame::CreateToolBar() {
  QToolBar* bar = addToolBar(QStringLiteral("Toolbar"));
  bar->setObjectName(QStringLiteral("Toolbar"));
  bar->setAccessibleName(QStringLiteral("Toolbar"));
  bar->setIconSize(QSize(16, 16));
  const auto add = [&](const char* name, EToolbarIcon icon) {
    QAction* action = Command(QString::fromLatin1(name));
    action->setIcon(ToolbarIcon(icon));
    bar->addAction(action);
  };
  add("New", EToolbarIcon::kNew);
  add("Open", EToolbarIcon::kOpen);
  add("Save", EToolbarIcon::kSave);
  bar->addSeparator();
  add("Go", EToolbarIcon::kGo);
  add("Delete", EToolbarIcon::kDelete);
  bar->addSeparator();
  add("About Ferrow", EToolbarIcon::kAbout);
  add("What's This?", EToolbarIcon::kContextHelp);

  // The toolbar's own show/hide action is keyed directly, since it is not made through AddCommand,
  // and placed in the View menu.
  QAction* toggleBar = bar->toggleViewAction();
  toggleBar->setText(QStringLiteral("&Toolbar"));
  toggleBar->setStatusTip(QStringLiteral("Show or hide the toolbar"));
  toggleBar->setToolTip(QStringLiteral("Toggle ToolBar"));
  m_commands.insert(QStringLiteral("Toolbar"), toggleBar);
  m_pViewMenu->addAction(toggleBar);
}

// Permanent widgets line up in the order added, so the totals pane sits left of the path pane. It
// stays hidden while no batch runs. The fixed width stops a long path from resizing the status
// bar.
void CMainFrame::CreateStatusBar() {
  m_pPathPane = new QLabel;
  m_pPathPane->setFixedWidth(kPathPaneWidth);
  m_pPathPane->setFrameShape(QFrame::StyledPanel);
  m_pTotalsPane = new QLabel;
  m_pTotalsPane->setAccessibleName(QStringLiteral("Batch totals"));
  m_pTotalsPane->setVisible(false);
  statusBar()->addPermanentWidget(m_pTotalsPane);
  statusBar()->addPermanentWidget(m_pPathPane);
  statusBar()->setAccessibleName(QStringLiteral("Status Bar"));

  QAction* toggleStatus = AddCommand(QStringLiteral("&Status Bar"),
                                     QStringLiteral("Show or hide the status bar\nToggle StatusBar"), nullptr);
  // Starts checked because the status bar starts visible; toggled then keeps the bar's visibility
  // matching the check.
  toggleStatus->setCheckable(true);
  toggleStatus->setChecked(true);
  connect(toggleStatus, &QAction::toggled, statusBar(), &QWidget::setVisible);
  m_pViewMenu->addAction(toggleStatus);
}

// The tray menu gets its own actions rather than the window's, and each one forwards to the
// matching command. Because the forwarding calls trigger(), the full triggered chain runs,
// including Go's UpdateCommands. Exit calls close directly, like the menu's Exit. Must run after
// CreateCommands.
void CMainFrame::CreateTray() {
  QAction* exit = NewCommand(this, QStringLiteral("Exit"));
  connect(exit, &QAction::triggered, this, &QWidget::close);
  const auto plain = [this](const char* name, const QString& text) {
    QAction* action = NewCommand(this, text);
    connect(action, &QAction::triggered, Command(QString::fromLatin1(name)), &QAction::trigger);
    return action;
  };
  m_pTray = new CTrayIcon({plain("Add URL", QStringLiteral("Add URL...")), plain("Go", QStringLiteral("Go")),
                           plain("Options", QStringLiteral("Options...")), plain("Path", QStringLiteral("Path...")),
                           exit},
                          this);
  connect(m_pTray, &CTrayIcon::restoreRequested, this, &CMainFrame::ToggleTrayMode);
}

// --- dialogs -----------------------------------------------------------------

void CMainFrame::OnAddUrl() {
  // The dialog starts with whatever UrlOnClipboard returns; rejecting it leaves the queue
  // unchanged.
  CAddUrlDlg dialog(CAddUrlDlg::Purpose::kAdd, this);
  dialog.m_strUrl = CAddUrlDlg::UrlOnClipboard();
  if (dialog.exec() == QDialog::Accepted) m_pQueueView->InsertUrl(dialog.m_strUrl, CFtpTreeView::Save::kByUser);
}

// The dialog shows and edits shownUrl, while ReplaceUrl finds the queue entry by url; a cancel
// changes nothing.
void CMainFrame::OnEditUrl(const QString& url, const QString& shownUrl) {
  CAddUrlDlg dialog(CAddUrlDlg::Purpose::kEdit, this);
  dialog.m_strUrl = shownUrl;
  if (dialog.exec() == QDialog::Accepted) m_pQueueView->ReplaceUrl(url, dialog.m_strUrl);
}

// The dialog's members are filled from the manager before exec() because its showEvent copies them
// into the edits. ApplyOptions runs only on Accepted, so a cancel leaves the batch's settings
// untouched.
void CMainFrame::OnOptions() {
  CDownloadManager& manager = m_doc.GetManager();
  COptionsDlg dialog(this);
  dialog.m_nMaxThreads = manager.GetMaxThreads();
  dialog.m_nMaxThreadsPerSite = manager.GetMaxThreadsPerSite();
  dialog.m_nRetryTime = manager.GetRetryTime();
  dialog.m_nMaxTries = manager.GetMaxTries();
  dialog.m_nSegments = manager.GetSegments();
  dialog.m_bPassive = manager.GetPassive();
  dialog.m_bEager = manager.GetEager();
  dialog.m_nLimitRate = manager.GetLimitRate();
  dialog.m_bNotifications = CBatchNotifier::IsEnabled();
  if (dialog.exec() == QDialog::Accepted) {
    ApplyOptions(dialog);
  }
}

void CMainFrame::OnAbout() {
  CAboutDlg dialog(this);
  dialog.exec();
}

void CMainFrame::OnHelpTopics() {
  QMessageBox::information(
      this, QStringLiteral("Ferrow Help"),
      QStringLiteral("<p><b>Add URL...</b> (Edit menu) queues an ftp://, ftpes://, ftps://, http:// or https:// "
                     "URL; you can also drop URLs on the queue.</p>"
                     "<p><b>Go</b> (Download menu) starts the batch, and stops it when chosen again. Fetched "
                     "files leave the queue; failed ones are tried again.</p>"
                     "<p><b>Options...</b> sets how many transfers run at once, the pause between passes, "
                     "whether FTP transfers are passive (for users behind a firewall or NAT), and eager mode, "
                     "which starts every transfer the limits allow at once, and the rate limit for all transfers together "
                     "(500K, 2M; it applies at once); "
                     "<b>Path...</b> sets the download folder, and <b>Open Download Folder</b> shows it in the file "
                     "manager. A desktop notification tells when a batch ends or a file fails for good "
                     "(Options turns them off).</p>"
                     "<p><b>Connect...</b> (Site menu) opens an FTP server in the Remote Site pane. Drag its "
                     "files onto Local HDD to download them there, or onto the queue; drag local files onto "
                     "Remote Site to upload them. The panes' context menus and keys do the same: Download "
                     "(Ctrl+D), Add to queue (Insert), Upload (Ctrl+U), Refresh (F5).</p>"
                     "<p>The queue is saved to its list file after every change. Press Shift+F1 and click "
                     "anything to learn what it does.</p>"));
}

void CMainFrame::OnNextPane() { MovePaneFocus(1); }

void CMainFrame::OnPreviousPane() { MovePaneFocus(-1); }

// The five panes are tried in this fixed order. The focused one is found by having the focus
// itself or containing the focus widget; the loop does not break, so a later match wins. Adding
// panes.size() keeps the remainder non-negative: from the batch log going back, (0 - 1 + 5) % 5 =
// 4 gives the remote view. From the queue going forward, (2 + 1 + 5) % 5 = 3 gives the local view.
// With no pane focused, both directions go to the batch log.
void CMainFrame::MovePaneFocus(int step) {
  const QList<QWidget*> panes{&m_pBatchLog->GetListCtrl(), &m_pManualLog->GetListCtrl(), m_pQueueView,
                              &m_pLocalView->GetListCtrl(), &m_pRemoteView->GetListCtrl()};
  int current = -1;
  for (int i = 0; i < panes.size(); ++i)
    if (panes[i]->hasFocus() || panes[i]->isAncestorOf(focusWidget())) current = i;
  const int next = current < 0 ? 0 : (current + step + panes.size()) % panes.size();
  panes[next]->setFocus(Qt::OtherFocusReason);
}
