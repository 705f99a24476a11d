/*
 * Implements the remote pane's connection, listing, folder moves, transfers and drag and drop on
 * one interactive FTP client. Every public entry point first takes a COperation, which refuses to
 * start while another is running. The work is then done by the "Now" helpers, which nest freely
 * inside that one operation. ListNow is the common end of most paths: it clears the rows, asks the
 * server for its folder, fetches the listing into the program's private temporary folder and
 * rebuilds the rows. The busy, pending-disconnect and connection-lost flags tie the paths
 * together, and COperation's destructor acts on them once the work has returned.
 */
#include "browse/man_ftp_view.h"

#include <strings.h>
#include <sys/stat.h>

#include <QDrag>
#include <QFile>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <utility>

#include "browse/accessibility.h"
#include "browse/art.h"
#include "browse/drag_text.h"
#include "browse/list_entry.h"
#include "browse/local_view.h"
#include "browse/pane_commands.h"
#include "browse/path_field.h"
#include "browse/selection_keeper.h"
#include "browse/padlock.h"
#include "browse/wait_cursor.h"
#include "engine/download_manager.h"
#include "engine/failure_words.h"
#include "engine/url.h"
#include "platform/private_temp.h"
#include "protocols/exceptions.h"
#include "protocols/log_target.h"

namespace {

// The status bar's words for a failure, never the engine's error name.
QString FailureText(const CTarnException& error, const CFtpClient& client) {
  // Goes through FailureDetailOf with the client, so the words can depend on the client's state as
  // well as on the error code.
  return QString::fromStdString(FailureWords(FailureDetailOf(error.GetErrorCode(), client)));
}

// Makes the path absolute and folder-shaped: "pub" becomes "/pub/", "/pub/" stays as it is, and an
// empty path becomes "/" (the inserted slash is also the last character, so nothing is appended).
std::string WithSlashes(std::string path) {
  if (path.empty() || path.front() != '/') path.insert(path.begin(), '/');
  if (path.back() != '/') path += '/';
  return path;
}

}  // namespace

// Only the first operation of the pane marks it busy. A nested or re-entrant one finds m_bBusy
// set, stays unstarted and converts to false, so its destructor does nothing.
CManFtpView::COperation::COperation(CManFtpView& view) : m_view(view), m_bStarted(!view.m_bBusy) {
  if (m_bStarted) m_view.m_bBusy = true;
}

// Busy is cleared first because CheckConnection acts only on an idle pane. A deferred Disconnect
// runs next, so a lost connection is noticed before the rows are dropped. The exchange hands
// DisconnectNow the combined keep-rows wish and resets it to true for the next busy period.
CManFtpView::COperation::~COperation() {
  if (!m_bStarted) return;
  m_view.m_bBusy = false;
  m_view.CheckConnection();
  if (m_view.m_bDisconnectPending) {
    m_view.m_bDisconnectPending = false;
    m_view.DisconnectNow(std::exchange(m_view.m_bPendingKeepRows, true));
  }
  emit m_view.operationFinished();
}

// m_client receives pointers to the abort flag, the counters and the mutex. These members are
// declared before m_client and m_transfer, so they are constructed before the client and the
// transfer take them.
CManFtpView::CManFtpView(QWidget* parent)
    : CCtrlListView(parent),
      m_client(&m_bAbort, &m_nSpeed, &m_nBytes, &m_hMutex, kTimeoutSeconds),
      m_transfer(m_client, m_bAbort, m_hMutex, this),
      m_pPathEdit(new CPathField([this](const QString& path) { return GoTo(path); })) {
  SetCaption(QStringLiteral("Remote Site"));
  m_pPathEdit->setPlaceholderText(QStringLiteral("Not connected"));
  auto* bar = new QWidget;
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(2, 2, 4, 2);
  row->addWidget(m_pPathEdit, 1);
  SetBar(bar);

  AddFileColumns(*this);
  CDrawListCtrl& list = GetListCtrl();
  connect(&list, &CDrawListCtrl::beginDrag, this, &CManFtpView::OnBeginDrag);
  connect(&list, &QAbstractItemView::doubleClicked, this,
          [this](const QModelIndex& index) { OnDoubleClick(index.row()); });
  m_dropTarget.Register(list.viewport());
  AddCommands();
  // The server may close the connection while nothing runs (its idle
  // time-out): the pane notices at once, not at the next double click.
  m_client.SetControlClosedHandler(
      [this] { QMetaObject::invokeMethod(this, &CManFtpView::CheckConnection, Qt::QueuedConnection); });
}

QLineEdit* CManFtpView::PathEdit() const { return m_pPathEdit; }

// Download is offered after a lost connection too, because EnsureConnected then offers to
// reconnect. Add to queue needs only a known host, since the queue connects by itself.
void CManFtpView::AddCommands() {
  m_pCommands = new CPaneCommands(GetListCtrl());
  m_pCommands->AddMoves([this] { OpenCurrentRow(); }, [this] { GoUp(); });
  m_pCommands->Add(QStringLiteral("Download"), {QKeySequence(Qt::CTRL | Qt::Key_D)}, [this] { DownloadSelection(); },
                   [this] { return m_pLocal && (m_bConnected || m_bConnectionLost) && HasSelectedFiles(); });
  m_pCommands->Add(QStringLiteral("Add to queue"), {Qt::Key_Insert}, [this] { QueueSelection(); },
                   [this] { return !m_strHost.empty() && HasSelectedFiles(); });
  m_pCommands->AddSeparator();
  m_pCommands->Add(QStringLiteral("Refresh"), {Qt::Key_F5}, [this] { Refresh(); },
                   [this] { return m_bConnected || m_bConnectionLost; });
}

// DisconnectNow(true) keeps the rows here; ClearRows then removes them directly.
CManFtpView::~CManFtpView() {
  if (m_bConnected) DisconnectNow(true);
  ClearRows(this);
}

void CManFtpView::SetLog(CLogTarget* log) {
  m_pLog = log;
  m_client.SetLog(log);
  m_transfer.SetLog(log);
}

bool CManFtpView::IsAbortSet() const { return LockedRead(m_hMutex, m_bAbort); }

void CManFtpView::SetAbort(bool abort) { LockedWrite(m_hMutex, m_bAbort, abort); }

// The badge is redrawn even when the state does not change, because a reconnect can switch between
// plain and TLS sessions. Only a successful connect clears the lost flag.
void CManFtpView::SetConnected(bool connected) {
  if (connected) m_bConnectionLost = false;
  const bool changed = m_bConnected != connected;
  m_bConnected = connected;
  ShowProtection();
  if (changed) emit connectionChanged();
}

void CManFtpView::ShowProtection() {
  const bool secure = m_bConnected && m_client.IsSecure();
  const QColor colour = palette().color(QPalette::Active, QPalette::HighlightedText);
  SetCaptionBadge(secure ? PadlockPixmap(CaptionHeight(false), colour) : QPixmap(),
                  secure ? QStringLiteral("Protected by TLS") : QString());
}

// --- connection --------------------------------------------------------------

void CManFtpView::Connect(const std::string& host, std::int32_t port, const std::string& user,
                          const std::string& password, EUrlScheme scheme) {
  // A connect requested while another operation runs is dropped, not queued.
  COperation operation(*this);
  if (operation) ConnectNow(host, port, user, password, scheme);
}

// The credentials are stored so that EnsureConnected can connect again with them. The abort flag
// is cleared first because DisconnectNow leaves it set, which would cut the new waits short. The
// listing is attempted even after a failed login: ListNow then only clears the rows.
void CManFtpView::ConnectNow(const std::string& host, std::int32_t port, const std::string& user,
                             const std::string& password, EUrlScheme scheme) {
  SetAbort(false);
  m_strHost = host;
  m_nPort = port;
  m_eScheme = scheme;
  m_strUser = user;
  m_strPassword = password;
  m_client.SetPassive(ReadOptionFlag(kPassiveKey, kDefaultPassive));
  try {
    CWaitCursor wait;
    SetConnected(m_client.FtpConnect(host, user, password, port, FtpSecurityOf(scheme)));
  } catch (const CTarnException& error) {
    m_strStatus = FailureText(error, m_client);
    SetConnected(false);
  }
  try {
    ListNow();
  } catch (const CTarnTransferException& error) {
    m_strStatus = FailureText(error, m_client);
  } catch (const CTarnException&) {
    // The client has logged the exchange; the rows stay empty.
  }
}

void CManFtpView::Disconnect(bool keepRows) {
  if (m_bBusy) {
    SetAbort(true);
    m_bDisconnectPending = true;
    // Rows are kept only if every Disconnect made during the busy period asked to keep them; for
    // example, true followed by false drops them.
    m_bPendingKeepRows = m_bPendingKeepRows && keepRows;
    return;
  }
  DisconnectNow(keepRows);
}

// The lost flag is cleared so that the next action does not offer to reconnect. With keepRows
// false, ListNow empties the rows and returns, since the pane is no longer connected.
void CManFtpView::DisconnectNow(bool keepRows) {
  m_client.DisconnectAll();
  m_bConnectionLost = false;
  m_strPath.clear();
  m_pPathEdit->setPlaceholderText(QStringLiteral("Not connected"));
  m_pPathEdit->ShowPath(QString());
  SetConnected(false);
  SetAbort(true);  // ends the main frame's retries
  if (!keepRows) ListNow();
}

// --- listing -----------------------------------------------------------------

void CManFtpView::ListDirectory() {
  // Failures are swallowed here; the client logs them and the rows stay empty.
  COperation operation(*this);
  if (!operation) return;
  try {
    ListNow();
  } catch (const CTarnException&) {
  }
}

// The rows go first, so any failure below leaves an empty list, not a stale one. If the folder
// query fails while the control connection stays up, the listing is taken as "/". A closed
// connection is rethrown instead.
void CManFtpView::ListNow() {
  CWaitCursor wait;
  ClearRows(this);
  if (!m_bConnected) return;
  try {
    m_strPath = m_client.GetCurrentDir();
  } catch (const CTarnTransferException&) {
    m_strPath = "/";
  } catch (const CTarnException&) {
    if (!m_client.IsControlConnected()) throw;
    m_strPath = "/";
  }
  // The path field gets the server's own spelling of the path; m_strPath keeps the slash-wrapped
  // form that the drag items and the reconnect compare use.
  m_pPathEdit->ShowPath(QString::fromStdString(m_strPath));
  m_strPath = WithSlashes(m_strPath);
  try {
    // A failed data transfer leaves the server's reply outstanding. FinishAbortedTransfer consumes
    // it before rethrowing, so the next command does not read it as its own.
    m_client.List(CPrivateTempDir::ForProgram().Path(), true);
  } catch (const CTarnTransferException&) {
    m_client.FinishAbortedTransfer();
    throw;
  }
  AddListingRows();
}

// Rows are inserted at the top in listing order and sorted once at the end. The server's own "."
// and ".." entries are skipped because InsertParentRow has already added the ".." row. Folders get
// no size or date cells.
void CManFtpView::AddListingRows() {
  CDrawListCtrl& list = GetListCtrl();
  InsertParentRow(*this);

  CFtpEntry parsed;
  while (m_client.NextEntry(parsed, "*")) {
    if (m_client.GetEntryName() == "." || m_client.GetEntryName() == kParentName) continue;
    auto entry = std::make_unique<CListEntry>();
    entry->m_strName = m_client.GetEntryName();
    entry->m_bDirectory = parsed.m_bDirectory;
    if (!parsed.m_bDirectory) entry->SetSize(parsed.m_nSize);
    const QString text = QString::fromStdString(entry->m_strName);
    const int row = list.InsertItem(0, text, parsed.m_bDirectory ? kCellFolder : kCellFile, std::move(entry));
    if (parsed.m_bDirectory) continue;
    list.SetItemText(row, 1, FormatSize(parsed.m_nSize));
    list.SetItemText(row, 2, FormatDate(parsed.m_time));
  }
  list.SortItems();
}

// The COperation is checked before the row, so a click during another operation is ignored.
// EnsureConnected can relist on reconnect and destroy this entry, hence the copy of its name.
void CManFtpView::OnDoubleClick(int row) {
  COperation operation(*this);
  const CListEntry* entry = GetListCtrl().GetEntry(row);
  if (!operation || !entry || !entry->m_bDirectory) return;
  const std::string name = entry->m_strName;  // the rows go with the listing
  if (!EnsureConnected()) return;
  try {
    CWaitCursor wait;
    m_client.ChangeDir(name);
    ListNow();
  } catch (const CTarnException&) {
    // The client has logged the exchange.
  }
}

// A row of -1 (no current index) goes to GetEntry, and only a non-null folder entry is acted on.
void CManFtpView::OpenCurrentRow() { OnDoubleClick(GetListCtrl().currentIndex().row()); }

void CManFtpView::GoUp() {
  COperation operation(*this);
  if (!operation || !EnsureConnected()) return;
  try {
    CWaitCursor wait;
    m_client.ChangeDir(kParentName);
    ListNow();
  } catch (const CTarnException&) {
  }
}

// Returns an empty string on success, otherwise the text the path field shows. After a refused
// folder change, ShowPath puts the field back to the folder still shown. A failed listing
// afterwards still counts as success, since the folder did change.
QString CManFtpView::GoTo(const QString& path) {
  COperation operation(*this);
  if (!operation) return QStringLiteral("The connection is busy; try again when it is done.");
  if (!EnsureConnected()) return QStringLiteral("Not connected to a server.");
  try {
    CWaitCursor wait;
    m_client.ChangeDir(path.toStdString());
  } catch (const CTarnException&) {
    if (!m_client.IsControlConnected()) return QStringLiteral("The server closed the connection.");
    ShowPath();
    return QStringLiteral("The server did not open the folder \"%1\": %2")
        .arg(path, QString::fromStdString(m_client.GetReplyText()));
  }
  try {
    ListNow();
  } catch (const CTarnException&) {
  }
  return QString();
}

void CManFtpView::Refresh() {
  COperation operation(*this);
  if (!operation || !EnsureConnected()) return;
  // The keeper spans the relist, so the selection and scrolling survive the rows being rebuilt.
  CSelectionKeeper keep(*this);
  try {
    ListNow();
  } catch (const CTarnException&) {
  }
}

void CManFtpView::ShowPath() { m_pPathEdit->ShowPath(QString::fromStdString(m_strPath)); }

// --- a connection the server closed --------------------------------------------

void CManFtpView::CheckConnection() {
  // Skipped while an operation runs, because COperation's destructor calls it again on return.
  if (m_bConnected && !m_bBusy && !m_client.IsControlConnected()) OnConnectionLost();
}

// The closing reply is read before DisconnectAll, which would discard it. m_strPath is
// deliberately left set, so that EnsureConnected can return to that folder. SetConnected(false)
// does not touch the lost flag set here.
void CManFtpView::OnConnectionLost() {
  const std::string reply = m_client.ReadClosingReply();
  m_client.DisconnectAll();
  m_bConnectionLost = true;
  const QString why = reply.empty() ? QStringLiteral("Disconnected")
                                    : QStringLiteral("Disconnected: %1").arg(QString::fromStdString(reply));
  m_strStatus = why;
  if (m_pLog) m_pLog->LogStatus("The connection to " + m_strHost + " is closed; the next action offers to connect again");
  m_pPathEdit->setPlaceholderText(why);
  m_pPathEdit->ShowPath(QString());
  SetConnected(false);
}

// Must run inside an operation, which is why it calls ConnectNow and not Connect, whose COperation
// would fail. The folder is saved because ConnectNow's listing replaces m_strPath with the login
// folder. For example, "/pub/data/" would become "/", so ChangeDir("/pub/data/") followed by
// ListNow brings the pane back.
bool CManFtpView::EnsureConnected() {
  if (m_bConnected) return true;
  if (!m_bConnectionLost) return false;
  const auto answer = QMessageBox::question(
      this, QStringLiteral("Remote Site"),
      QStringLiteral("The connection to %1 was closed.\nConnect again?").arg(QString::fromStdString(m_strHost)),
      QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
  if (answer != QMessageBox::Yes) return false;
  const std::string folder = m_strPath;
  ConnectNow(m_strHost, m_nPort, m_strUser, m_strPassword, m_eScheme);
  if (!m_bConnected) return false;
  // Back in the folder the pane showed.
  try {
    if (!folder.empty() && folder != m_strPath) {
      m_client.ChangeDir(folder);
      ListNow();
    }
  } catch (const CTarnException&) {
  }
  return m_bConnected;
}

// --- manual transfers --------------------------------------------------------

void CManFtpView::Download(const std::string& name, const std::string& localDir) {
  COperation operation(*this);
  if (operation && EnsureConnected()) DownloadNow(name, localDir);
}

// The folder is converted to the file system's 8-bit encoding once. The loop stops early on a
// pending Disconnect or a closed control connection; the remaining names are not tried.
void CManFtpView::DownloadFiles(const QStringList& names, const QString& localDir) {
  COperation operation(*this);
  if (!operation || !EnsureConnected()) return;
  const std::string destination = QFile::encodeName(localDir).toStdString();
  for (const QString& name : names) {
    if (m_bDisconnectPending || !m_client.IsControlConnected()) break;
    DownloadNow(name.toStdString(), destination);
  }
}

QStringList CManFtpView::SelectedFileNames() const {
  QStringList names;
  for (const CListEntry* entry : SelectedEntries(*this))
    if (!entry->m_bDirectory) names << QString::fromStdString(entry->m_strName);
  return names;
}

bool CManFtpView::HasSelectedFiles() const { return !SelectedFileNames().isEmpty(); }

// The local pane lists again afterwards, so the new files appear without waiting for its watcher.
void CManFtpView::DownloadSelection() {
  if (!m_pLocal) return;
  DownloadFiles(SelectedFileNames(), m_pLocal->GetFolder());
  m_pLocal->Refresh();
}

void CManFtpView::QueueSelection() {
  const QStringList items = DragItems();
  if (!items.isEmpty()) emit queueRequested(items);
}

// Skipped if a lost or closed connection has cleared m_bConnected. The listed size gives the
// dialog its total, or 0 if the name is not listed. ShowPath restores the path field either way.
void CManFtpView::DownloadNow(const std::string& name, const std::string& localDir) {
  if (m_bConnected) m_transfer.Download(name, localDir, ListedSize(name));
  ShowPath();
}

// The size of the first row of that name, case ignored; 0 when none is listed.
std::uint64_t CManFtpView::ListedSize(const std::string& name) const {
  const CDrawListCtrl& list = GetListCtrl();
  for (int row = 0; row < list.GetItemCount(); ++row) {
    const CListEntry* entry = list.GetEntry(row);
    // The comparison ignores case, so "README" on the server matches a row named "readme"; the
    // first such row wins.
    if (entry && ::strcasecmp(entry->m_strName.c_str(), name.c_str()) == 0) return entry->Size();
  }
  return 0;
}

void CManFtpView::Upload(const std::string& localPath) {
  COperation operation(*this);
  if (operation && EnsureConnected()) UploadNow(localPath);
}

void CManFtpView::UploadFiles(const QStringList& localPaths) {
  COperation operation(*this);
  if (!operation || !EnsureConnected()) return;
  for (const QString& path : localPaths) {
    if (m_bDisconnectPending || !m_client.IsControlConnected()) break;
    UploadNow(QFile::encodeName(path).toStdString());
  }
}

void CManFtpView::UploadNow(const std::string& localPath) {
  // The remote name is the last component; "\" is an ordinary character here.
  const std::size_t slash = localPath.rfind('/');
  // For example, "/home/a/notes.txt" is stored as "notes.txt". "/home/a/" (nothing after the
  // slash) and "notes.txt" (no slash at all) are refused.
  if (!m_bConnected || slash == std::string::npos || slash + 1 == localPath.size()) {
    ShowPath();
    return;
  }
  struct stat info {};
  if (::stat(localPath.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    // Nothing else is uploaded: a missing file or a folder would arrive as an
    // empty file over the remote one, a FIFO would never end.
    if (m_pLog) m_pLog->LogError("Not uploaded: \"" + localPath + "\" is not an existing regular file");
    ShowPath();
    return;
  }
  // stat's size becomes the dialog's total. The folder is listed again only after a successful
  // store.
  if (m_transfer.Upload(localPath, localPath.substr(slash + 1), static_cast<std::uint64_t>(info.st_size))) {
    try {
      ListNow();  // shows the new file
    } catch (const CTarnException&) {
    }
  }
  ShowPath();
}

// --- drag and drop -----------------------------------------------------------

QStringList CManFtpView::DragItems() const {
  // Each item carries the whole session (host, port, user, password, scheme) and the slash-wrapped
  // folder, so the receiver can fetch the file on its own.
  QStringList items;
  for (const CListEntry* entry : SelectedEntries(*this))
    items << RemoteFileItem(m_strHost, m_nPort, m_strUser, m_strPassword, m_strPath, entry->m_strName, m_eScheme);
  return items;
}

// exec blocks until the drag ends, so drops are enabled on the local pane only for this drag's
// duration.
void CManFtpView::OnBeginDrag() {
  const QStringList items = DragItems();
  if (!m_bConnected || items.isEmpty()) return;
  // The local pane takes drops only from here, and only while this drag lasts.
  if (m_pLocal) m_pLocal->EnableDrop(true);
  auto* drag = new QDrag(this);
  drag->setMimeData(NewDragData(items));
  drag->exec(Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, Qt::CopyAction);
  if (m_pLocal) m_pLocal->EnableDrop(false);
}

// While not connected, only the first item is examined; if it is a remote URL it connects the
// pane, and the other items are ignored. Once connected, items that are not local files are
// skipped, and true is returned even if some were.
bool CManFtpView::OnDrop(const QMimeData* data, Qt::DropAction, const QPoint&) {
  COperation operation(*this);
  if (!operation || !data) return false;
  const QStringList items = SplitDragItems(data->text());
  if (items.isEmpty()) return false;
  CUrlParts remote;
  if (!m_bConnected && RemoteOfItem(items.first(), remote)) {
    // An ftp:// URL connects; the folder and file it names are not used.
    ConnectNow(remote.host, remote.port, remote.user, remote.password, remote.scheme);
    return true;
  }
  if (!EnsureConnected()) return false;
  for (const QString& item : items) {
    if (m_bDisconnectPending || !m_client.IsControlConnected()) break;
    QString path;
    if (LocalPathOfItem(item, path)) UploadNow(QFile::encodeName(path).toStdString());
  }
  return true;
}
