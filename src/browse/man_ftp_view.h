#pragma once
// The "Remote Site" pane: the interactive FTP connection. It owns one
// CFtpClient that runs on the user-interface thread (its waits keep the
// window's events flowing), shows the server's current folder parsed from its
// long listing, enters folders on a double click, and is one end of the
// manual transfers: local files dropped on it are uploaded, its rows dragged
// to the local pane are downloaded there, and dragged to the queue they are
// queued as the same site and file. An ftp:// URL dropped on it while it is
// not connected connects it.
//
// The same transfers have keys and a context menu (Download into the local
// pane's folder, Add to queue); a folder typed into the path field is entered.
// When the server closes the connection (an idle time-out), the pane says so
// at once, shows that it is disconnected, and its next action offers to
// connect again.
//
// One operation at a time: while the client waits (connect, listing, folder
// change, transfer), events keep coming, so the user may drop, double-click,
// or the main frame's retry may tick. Those are ignored until the operation
// has returned. Disconnect meanwhile sets the abort flag and disconnects once
// the operation has returned; the owner must not delete the pane while
// IsBusy() (operationFinished says when it is idle again).
#include <QString>
#include <QStringList>
#include <cstdint>
#include <string>

#include "browse/ctrl_list_view.h"
#include "browse/manual_transfer.h"
#include "browse/view_drop_target.h"
#include "engine/url.h"
#include "platform/mutex.h"
#include "protocols/ftp_client.h"

class CLocalView;
class CPaneCommands;
class CPathField;
class QLineEdit;

class CManFtpView : public CCtrlListView {
  Q_OBJECT

 public:
  // Every wait of the interactive client may last this long.
  static constexpr int kTimeoutSeconds = 30;

  explicit CManFtpView(QWidget* parent = nullptr);
  ~CManFtpView() override;

  void SetLocalView(CLocalView* local) { m_pLocal = local; }
  // Where the client's commands, replies and status lines go, and the lines
  // of this pane about failed transfers.
  void SetLog(CLogTarget* log);

  // Connects and logs in, then lists the server's current folder. The
  // outcome: IsConnected(), or the reason in GetStatus(). ftpes and ftps
  // connect over TLS (see EFtpSecurity); the caption then shows a padlock.
  void Connect(const std::string& host, std::int32_t port, const std::string& user, const std::string& password,
               EUrlScheme scheme = EUrlScheme::kFtp);
  // Closes the connections (sending no quit) and sets the abort flag; the
  // rows go unless `keepRows`. While an operation runs, it is aborted and the
  // disconnect follows when it has returned.
  void Disconnect(bool keepRows);
  // Rows from the server's current folder; none while not connected.
  void ListDirectory();
  // Manual transfers, one file each, with the File Transfer dialog. `name` is
  // a file of the current remote folder, fetched into `localDir`; `localPath`
  // is uploaded under its own name into the current remote folder, and only
  // if it is an existing regular file.
  void Download(const std::string& name, const std::string& localDir);
  void Upload(const std::string& localPath);
  // Several files in one operation, one after the other.
  void DownloadFiles(const QStringList& names, const QString& localDir);
  void UploadFiles(const QStringList& localPaths);

  // A double click on a row: a folder (a link, "..") is entered.
  void OnDoubleClick(int row);
  // Enter on a row: as a double click on the current row. Backspace: "..".
  void OpenCurrentRow();
  void GoUp();
  // The path field's Enter: enters the folder typed, or says why not.
  QString GoTo(const QString& path);
  // F5: lists again, keeping the selection.
  void Refresh();
  // The selected files (folders and ".." left out): downloaded into the
  // local pane's folder, or handed to the queue as a drag onto it would be.
  void DownloadSelection();
  void QueueSelection();
  bool HasSelectedFiles() const;
  // Set once the server has closed the connection, until the next connect.
  bool IsConnectionLost() const { return m_bConnectionLost; }
  // The "ftp://" items of the selected rows, first to last, the ".." row left out.
  QStringList DragItems() const;
  bool OnDrop(const QMimeData* data, Qt::DropAction action, const QPoint& point) override;

  bool IsConnected() const { return m_bConnected; }
  bool IsBusy() const { return m_bBusy; }
  bool IsAbortSet() const;
  void SetAbort(bool abort);
  // Why the last connect failed (the engine's error name).
  QString GetStatus() const { return m_strStatus; }
  // The current remote folder, beginning and ending with "/".
  const std::string& GetPath() const { return m_strPath; }
  CFtpClient& GetClient() { return m_client; }
  CFileTransferDlg& GetTransferDialog() { return m_transfer.Dialog(); }
  QLineEdit* PathEdit() const;
  CPaneCommands& Commands() const { return *m_pCommands; }

 signals:
  // Connected or disconnected.
  void connectionChanged();
  // An operation has returned; the pane takes the next one.
  void operationFinished();
  // Add to queue: the "ftp://" items of the files, as a drag would carry them.
  void queueRequested(const QStringList& items);

 private:
  // Holds the pane's one operation for its lifetime; false when another one
  // is running already.
  class COperation {
   public:
    explicit COperation(CManFtpView& view);
    ~COperation();
    explicit operator bool() const { return m_bStarted; }

   private:
    CManFtpView& m_view;
    bool m_bStarted;
  };

  void ConnectNow(const std::string& host, std::int32_t port, const std::string& user, const std::string& password,
                  EUrlScheme scheme);
  // The padlock in the caption while the session is protected.
  void ShowProtection();
  void DisconnectNow(bool keepRows);
  // Raises what the listing raises; the rows stay empty then.
  void ListNow();
  void DownloadNow(const std::string& name, const std::string& localDir);
  void UploadNow(const std::string& localPath);
  void AddListingRows();
  std::uint64_t ListedSize(const std::string& name) const;
  void ShowPath();
  void OnBeginDrag();
  void SetConnected(bool connected);
  void AddCommands();
  QStringList SelectedFileNames() const;
  // Inside an operation: true when connected; after the server closed the
  // connection, asks whether to connect again and does.
  bool EnsureConnected();
  // The server has closed the control connection: noticed between
  // operations (its close arrives by itself) and after each one.
  void CheckConnection();
  void OnConnectionLost();

  bool m_bConnected = false;
  mutable CMutex m_hMutex;
  std::int64_t m_nBytes = 0;
  std::int32_t m_nSpeed = 0;
  bool m_bAbort = false;
  CFtpClient m_client;
  CManualTransfer m_transfer;
  CLocalView* m_pLocal = nullptr;
  CLogTarget* m_pLog = nullptr;
  CViewDropTarget m_dropTarget;
  std::string m_strPath;
  std::int32_t m_nPort = 0;
  EUrlScheme m_eScheme = EUrlScheme::kFtp;
  std::string m_strHost;
  std::string m_strPassword;
  std::string m_strUser;
  QString m_strStatus;
  CPathField* m_pPathEdit;
  CPaneCommands* m_pCommands = nullptr;
  bool m_bConnectionLost = false;

  bool m_bBusy = false;
  bool m_bDisconnectPending = false;
  bool m_bPendingKeepRows = true;
};
