#pragma once
// The main window: the two log panes above the queue and the two file panes,
// the toolbar, the status bar and the menus; the commands that act on the
// whole batch (Go, Options, Path, Add URL); the tray icon and the batch's
// notifications; and closing, which
// stops the batch and the interactive connection's operation first. The queue
// itself is changed only by the queue tree; the File commands live in
// CDocumentCommands, the Site commands in CConnectCommands.
#include <QMainWindow>

class CBatchNotifier;
class CConnectCommands;
class CCtrlListView;
class CDocumentCommands;
class CFerrowDoc;
class CFtpTreeView;
class CLocalView;
class CManFtpView;
class COptionsDlg;
class CSubFrame;
class CTrayIcon;
class QAction;
class QLabel;
class QMenu;
class QSessionManager;
class QSplitter;
class QTimer;

class CMainFrame : public QMainWindow {
  Q_OBJECT

 public:
  explicit CMainFrame(CFerrowDoc& doc, QWidget* parent = nullptr);
  ~CMainFrame() override;

  CFerrowDoc& GetDocument() const { return m_doc; }
  CFtpTreeView* GetQueueView() const { return m_pQueueView; }
  CCtrlListView* GetBatchLog() const { return m_pBatchLog; }
  CCtrlListView* GetManualLog() const { return m_pManualLog; }
  CLocalView* GetLocalView() const { return m_pLocalView; }
  CManFtpView* GetRemoteView() const { return m_pRemoteView; }
  CConnectCommands& GetConnectCommands() const { return *m_pConnectCommands; }
  CDocumentCommands& GetDocumentCommands() const { return *m_pDocCommands; }
  CTrayIcon& GetTrayIcon() const { return *m_pTray; }
  QLabel* GetPathPane() const { return m_pPathPane; }
  bool IsTrayMode() const { return m_bTrayMode; }
  bool IsClosing() const { return m_bClosing; }

  // The commands, by their menu text without "&" and "...", e.g. "Go".
  QAction* Command(const QString& name) const;

  // Go: starts the batch, or asks a running one to stop.
  void OnGo();
  // Options and Path change the settings at once, also for a running batch.
  void ApplyOptions(const COptionsDlg& options);
  void ApplyDownloadPath(const QString& path);
  // Enters or leaves tray mode. Without a tray on the desktop the window
  // stays where the user can reach it.
  void ToggleTrayMode();
  void RefreshTray();
  // The desktop session ends while Ferrow runs: start again at the next log-on.
  void RegisterForNextLogon();

 signals:
  // The window has closed for good (the batch had stopped).
  void closed();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void CreatePanes();
  void CreateCommands();
  void CreateMenus();
  void CreateToolBar();
  void CreateStatusBar();
  void CreateTray();
  QAction* AddCommand(const QString& text, const QString& prompt, void (CMainFrame::*handler)(),
                      const QKeySequence& key = QKeySequence());

  void OnAddUrl();
  void OnEditUrl(const QString& url, const QString& shownUrl);
  void OnOptions();
  void OnPath();
  void OnOpenDownloadFolder();
  void OnAbout();
  void OnHelpTopics();
  void OnNextPane();
  void OnPreviousPane();
  void MovePaneFocus(int step);
  void OnTrayTimer();
  void UpdateCommands();
  void UpdateTitle();
  void UpdateTotals();
  void OnQueueChanged(bool byUser);
  void OnSessionEnding(QSessionManager& manager);
  void SetPathPane(const QString& text);

  CFerrowDoc& m_doc;
  QSplitter* m_pSplitter = nullptr;
  CCtrlListView* m_pBatchLog = nullptr;
  CCtrlListView* m_pManualLog = nullptr;
  CSubFrame* m_pSubFrame = nullptr;
  CFtpTreeView* m_pQueueView = nullptr;
  CLocalView* m_pLocalView = nullptr;
  CManFtpView* m_pRemoteView = nullptr;
  CDocumentCommands* m_pDocCommands = nullptr;
  CConnectCommands* m_pConnectCommands = nullptr;
  CTrayIcon* m_pTray = nullptr;
  CBatchNotifier* m_pNotifier = nullptr;
  QLabel* m_pPathPane = nullptr;
  QMenu* m_pViewMenu = nullptr;
  QTimer* m_pTrayTimer = nullptr;
  // The batch's totals in the status bar, refreshed while it runs.
  QLabel* m_pTotalsPane = nullptr;
  QTimer* m_pTotalsTimer = nullptr;
  int m_nFetchedAtGo = 0;
  // The share of the running batch done, for the title and the tray; -1 idle.
  int m_nBatchPercent = -1;
  QTimer* m_pCommandTimer = nullptr;
  QTimer* m_pCloseTimer = nullptr;
  QMap<QString, QAction*> m_commands;
  bool m_bTrayMode = false;
  bool m_bClosing = false;
  // A close waits for the interactive connection's operation to return.
  bool m_bCloseWhenIdle = false;
};
