#pragma once
// The transfer engine's client object: FTP control connection, data
// transfers in active or passive mode, and the HTTP fetch (plain or over TLS),
// driven from one thread. Every operation blocks
// its calling thread until done while keeping that thread's events flowing
// (the sockets move their bytes in their notifications), and fails by raising
// one of the exceptions of exceptions.h.
//
// The caller owns the abort flag and the progress counters; the client reads
// the flag and writes the counters only under the caller's mutex, so another
// thread can stop any operation by setting the flag under that mutex: the
// operation raises TARN_ERROR_ABORT at the next pass of its wait.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/asyncsocket.h"
#include "platform/mutex.h"
#include "platform/types.h"
#include "protocols/exceptions.h"
#include "protocols/file_socket.h"
#include "protocols/ftp_security.h"
#include "protocols/ftp_ctrl_socket.h"
#include "protocols/listing.h"
#include "protocols/segmented_transfer.h"

class CLogTarget;
class CMessageTarget;

// Sent synchronously to the progress target during a file transfer:
// wParam = bytes per second, lParam = bytes of the file so far (resume offset
// included).
constexpr UINT WM_FTP_PROGRESS = WM_USER + 40;  // 1064

// What is known of a logged-in control connection, handed on with it so that
// a client that spares commands (SpareCommands) does not repeat what would
// change nothing.
struct CFtpSessionState {
  bool bTypeImage = false;  // TYPE I was accepted on it
  std::string strStartDir;  // where the log-in left it; empty while not asked
  std::string strDir;       // the item folder it was changed into; empty: strStartDir
};

class CFtpClient {
 public:
  // Time-outs of 30 s and no outputs: SetOutputs must come before any operation.
  CFtpClient();
  // `timeoutSeconds` becomes all four time-outs (the transfer worker passes 60).
  CFtpClient(bool* pAbort, std::int32_t* pSpeed, std::int64_t* pBytes, CMutex* pMutex, int timeoutSeconds);
  virtual ~CFtpClient();  // DisconnectAll; files are closed, cut at their last byte

  CFtpClient(const CFtpClient&) = delete;
  CFtpClient& operator=(const CFtpClient&) = delete;

  void SetOutputs(bool* pAbort, std::int32_t* pSpeed, std::int64_t* pBytes, CMutex* pMutex, int timeoutSeconds);
  // Sets the four limits separately (whole seconds; a wait fails after more
  // than the limit has passed).
  void SetTimeouts(int connectSeconds, int replySeconds, int idleSeconds, int closeSeconds);

  // The caller's counter of the whole size of the file in transfer (resume
  // offset included), written with the other counters under the caller's
  // mutex: -1 while it is not known (an HTTP reply without Content-Length, an
  // FTP server that does not name the size in its transfer reply).
  void SetSizeOutput(std::int64_t* pSize) { m_pSize = pSize; }

  // Ends a transfer (download, upload or listing) during which fewer than
  // `bytesPerSecond` bytes a second arrive or leave over a window of
  // `seconds` seconds, with TARN_ERROR_TIMEOUT: a peer that trickles a byte
  // now and then never lets the idle time-out fire. 0 (the default) turns
  // the check off.
  void SetLowSpeedLimit(int bytesPerSecond, int seconds);

  // Log targets of the control connection (either may be null). With both set,
  // replies go to the second one only; commands and status lines to both.
  void SetLog(CLogTarget* log) { m_ctrl.SetLog(log); }
  void SetLog2(CLogTarget* log) { m_ctrl.SetLog2(log); }

  // FTP control connection. With TLS, a certificate that is not accepted
  // raises TARN_ERROR_CERTIFICATE before the log-in is sent; a server that
  // refuses "AUTH TLS", "PBSZ" or "PROT", or a TLS failure of any other kind,
  // raises TARN_ERROR_NOTREADY. GetTlsError then says why.
  bool FtpConnect(const std::string& host, const std::string& user, const std::string& password, int port,
                  EFtpSecurity security = EFtpSecurity::kNone);
  // The session is protected by TLS (control and data connections).
  bool IsSecure() const { return m_bProtectData; }
  bool SetTypeImage();
  bool ChangeDir(const std::string& dir);
  std::string GetCurrentDir();
  // Hand-over of a logged-in control connection between threads: detach on
  // one, attach on the other (which then receives its notifications). A
  // session protected by TLS goes on protected.
  SOCKET DetachControl();
  bool AttachControl(SOCKET handle);
  // The state of the control connection; a new log-in or an attached
  // connection starts with none known (the caller restores what it kept).
  CFtpSessionState& Session() { return m_session; }
  // Eager mode's pace: TYPE I is sent once per connection, not before every
  // transfer. Off by default.
  void SpareCommands(bool spare) { m_bSpareCommands = spare; }
  void DisconnectAll();
  // Whether the control connection is still open: false once the server has
  // closed it (an idle time-out, say), even between operations.
  bool IsControlConnected() const { return m_ctrl.m_bConnected; }
  // Called on the client's thread as soon as the server closes the control
  // connection, also while no operation runs.
  void SetControlClosedHandler(std::function<void()> handler) { m_ctrl.SetClosedHandler(std::move(handler)); }
  // The first line of the last reply read (logged like every reply).
  std::string GetReplyText() const { return m_ctrl.GetReplyText(); }
  // Reads (and logs) what the server sent before it closed the connection;
  // returns the first line of the last reply, "421 Timeout." say, or "".
  std::string ReadClosingReply();
  // After a transfer ended early (Abort, a time-out, a failed file), the
  // server still sends the transfer's final reply. Reads it, so that the
  // next command gets its own reply and not that one; true when the
  // connection is in step again (or needed nothing). When the reply does not
  // come within the reply time-out, closes the connection, says so in the
  // log, and returns false. Waits whatever the abort flag says.
  bool FinishAbortedTransfer();

  // How the FTP data connections are made. Active (the default): we listen
  // and announce the address with PORT, or EPRT on IPv6. Passive: the server
  // listens, named by EPSV, or PASV when EPSV is refused; we connect to the
  // control connection's own server address, whatever address a PASV reply
  // names.
  void SetPassive(bool passive) { m_bPassive = passive; }
  bool IsPassive() const { return m_bPassive; }

  // FTP data transfers. Local paths are relative to `baseDir` and never leave
  // it. `notifyWnd` (may be null) receives WM_FTP_PROGRESS.
  bool Retrieve(const std::string& localPath, const std::string& remotePath, const std::string& baseDir,
                CMessageTarget* notifyWnd);
  // Store uploads an existing regular file only: anything else fails with
  // TARN_ERROR_FILECREATE (GetFileError says why) before a command is sent.
  void Store(const std::string& localFile, const std::string& remoteName, CMessageTarget* notifyWnd);
  // The listing travels through a temporary file of the calling thread in the
  // program's private folder (CPrivateTempDir), removed when the listing
  // ends; `baseDir` is no longer used for it.
  bool List(const std::string& baseDir, bool longList);
  bool NextEntry(CFtpEntry& entry, const std::string& pattern);
  std::string GetEntryName() const { return m_strEntry; }

  // Why the last transfer failed on its local file (TARN_ERROR_FILECREATE):
  // the file's name and the system's reason, as CFileSocket::FileError
  // words it. Empty when it did not.
  std::string GetFileError() const { return m_strFileError; }
  // Why the last TLS connection failed, naming the server: "Certificate of
  // 127.0.0.1:8443 not accepted: certificate verify failed: self-signed
  // certificate". Empty when it did not. For FTP it covers the control
  // connection and the data connections.
  std::string GetTlsError() const { return m_strTlsError; }
  // Why the last connection could not start when its host was not found:
  // "Host not found: NAME (the resolver's words)", or when an HTTP server
  // refused it: "Connection refused". Empty otherwise.
  std::string GetConnectError() const { return m_strConnectError; }
  // The status line of the last HTTP reply ("HTTP/1.1 404 Not Found"), or
  // "" when none came.
  std::string GetHttpStatusLine() const;

  // HTTP: one GET per connection. HttpGet returns true when the file is whole,
  // false when the local file could not be opened; a redirect raises
  // CTarnRedirectException with the Location value.
  // With `tls` the connection is HTTPS: the server's certificate must be
  // valid for `host` and trusted by the system, or ConnectHttp raises
  // TARN_ERROR_CERTIFICATE (a TLS failure of any other kind raises
  // TARN_ERROR_NOTREADY); GetTlsError then says why. Nothing is ever sent
  // without TLS in its place.
  bool ConnectHttp(const std::string& host, int port, bool tls = false);
  bool HttpGet(const std::string& localPath, const std::string& requestPath, const std::string& baseDir);
  // One segment over a logged-in control connection: REST to `start`, RETR
  // `remotePath`, the bytes into the file open at `fd` until `end` (which
  // another thread may lower meanwhile); then the data connection is closed
  // and the transfer stopped with ABOR. The data connection is passive
  // whatever SetPassive said. A server that refuses REST raises
  // TARN_ERROR_UNKNOWN.
  void RetrieveSegment(int fd, const std::string& path, const std::string& remotePath, std::int64_t start,
                       const std::atomic<std::int64_t>& end);
  // HttpGet and Retrieve offer a file to `segments` (null: one connection,
  // the default) once the server has shown that it sends parts.
  void SetSegmentedTransfer(CSegmentedTransfer* segments) { m_pSegments = segments; }
  // One segment over a connection of ConnectHttp: the bytes from `start`
  // into the file open at `fd`, until `end` (which another thread may lower
  // meanwhile) is reached. The bytes counter shows the segment's position
  // in the file. A server that does not answer with that part raises
  // TARN_ERROR_UNKNOWN.
  void HttpGetSegment(int fd, const std::string& path, const std::string& requestPath, std::int64_t start,
                      const std::atomic<std::int64_t>& end);

 private:
  friend class CTarnException;
  friend class CTarnTransferException;
  friend class CTarnRedirectException;

  // How a failed step raises: the exception class and whether it closes.
  enum class Raise { kControl, kControlKeepOpen, kTransfer };
  [[noreturn]] void Fail(Raise how, int code);

  // The wait loop: pauses up to `pauseMs` at a time (returning early once
  // `done` holds), then checks the limit and the abort flag. Returns when
  // `done` holds after a pass; raises 102 or 101 as `how` says.
  void WaitUntil(const std::function<bool()>& done, int limitSeconds, Raise how, int pauseMs = 100);
  // Ends the wait (raising TARN_ERROR_SHUTDOWN) when the server closes the
  // connection without a complete reply.
  int WaitForReply(Raise how);
  // A transfer command (RETR, STOR, LIST, NLST) was sent and its final reply
  // not read yet; NoteTransferReply tells the client of each reply to it.
  void SendTransferCommand(bool sent);
  void NoteTransferReply(int code);
  bool AbortRequested();
  // Ends the attempt at once when the server sent a reply line without end.
  void CheckControlConnection(Raise how);
  // Ends the transfer at once when `socket` could not write its file.
  void CheckLocalFile(const CFileSocket& socket, Raise how);
  [[noreturn]] void FailOnLocalFile(const CFileSocket& socket, Raise how);
  void CheckAbort(Raise how);
  // The window of the low-speed check: when it began, the bytes then, and
  // how long the socket had been held back by the rate limit then.
  struct SpeedWindow {
    std::int64_t startSeconds;
    std::int64_t bytes;
    std::int64_t heldBackMs;
  };
  SpeedWindow StartSpeedWindow(const CFileSocket& socket) const;
  void CheckLowSpeed(SpeedWindow& window, const CFileSocket& socket, Raise how);
  void StoreProgress(const CFileSocket& socket, std::int64_t startSeconds);
  void SendProgress(const CFileSocket& socket, std::int64_t startSeconds);
  void DiscardQueuedReplies();
  void LogStatus(const std::string& text) { m_ctrl.LogStatus(text); }
  // Logs the HTTP request sent and the reply header received, as the control
  // connection logs an FTP exchange.
  void LogHttpExchange();

  // Prepares the data connection of the next transfer command, active or
  // passive.
  void SetupDataConnection();
  void SetupPort();
  void SetupPassive();
  unsigned RequestPassivePort(const std::string& server);
  void ConnectDataSocket(const std::string& server, unsigned port);
  // The data connection of the transfer: accepted now (active), or the one
  // made at SetupPassive. false when there is none.
  bool TakeDataConnection();
  // Waits for the server's data connection and takes it into m_dataSocket. A
  // connection from any other address is closed and logged, and the wait
  // goes on. false when the listening socket failed.
  bool AcceptDataConnection();
  bool AcceptIfFrom(const std::string& server);
  void ResumeLocalFile();
  int SendRetrAndWait(const std::string& path);
  bool ReceiveData();
  // Fails a protected transfer whose data connection was cut short.
  void CheckProtectedEnd();
  // Ends a listing whose data went past its limit.
  void CheckSizeLimit();
  void CheckAnnouncedSize();
  // While data comes in: something that must end the transfer at once (a
  // reply line without end, a failed write, a listing past its cap), and the
  // checks that raise it.
  bool DataPhaseMustEnd() const;
  void CheckDataPhase();
  // Sends the file that Store opened over the accepted data connection.
  void SendData();
  void CloseDataSide();
  void OpenListingFile(std::string& path);
  void ReadListingFile(const std::string& fileName);

  [[noreturn]] void FailOnTls(const std::string& host, int port);
  // The line saying why connecting to `host` failed at once (the socket's
  // last error); a host not found is kept for GetConnectError.
  std::string NoteConnectError(const std::string& host);
  [[noreturn]] void FailOnTls(const std::string& host, int port, int error, const std::string& reason, Raise how);
  [[noreturn]] void FailTlsRefused(const std::string& step, Raise how);
  void SecureControlConnection(int port);
  void ProtectDataConnections();
  // Secures the data connection just taken, resuming the control
  // connection's session.
  void SecureDataConnection();
  // Closes the data socket and readies it for the next connection, which in
  // a protected session carries nothing until it is secured.
  void ResetDataSocket();
  void WaitForHttpStatus();
  void HandleHttpStatus();
  void ReceiveHttpBody();
  void FinishHttpFile();
  // The file goes to the segments: true when they fetched it whole.
  bool FetchInSegments();
  // Retrieve's offer to the segments: the size comes from SIZE.
  bool RetrieveInSegments(const std::string& remotePath);
  bool HasLiveSegmentRecord(CFileSocket& file);
  std::int64_t RemoteSize(const std::string& remotePath);
  void ReceiveSegmentData();
  bool SegmentDataMustWait();
  void StopSegmentTransfer();
  bool SegmentReached(const CFileSocket& socket) const;
  // Runs `receive` with the segment's end followed, and forgets it after.
  void ReceiveUpTo(CFileSocket& socket, const std::atomic<std::int64_t>& end, void (CFtpClient::*receive)());
  void FollowSegmentEnd(CFileSocket& socket);

  std::string m_strHost;
  int m_nFtpPort = 21;
  // The log-in secured the session: data connections must be protected.
  bool m_bProtectData = false;
  CMessageTarget* m_hNotifyWnd = nullptr;
  bool m_bLongList = false;
  bool m_bPassive = false;
  bool m_bSpareCommands = false;
  CFtpSessionState m_session;
  bool m_bTransferReplyDue = false;
  std::int64_t* m_pBytes = nullptr;
  std::int64_t* m_pSize = nullptr;
  // The size the FTP server named for the current download, or -1.
  std::int64_t m_nExpectedSize = -1;
  CFileSocket m_dataSocket;
  int m_nReplyTimeout = 30;
  int m_nCloseTimeout = 30;
  int m_nIdleTimeout = 30;
  int m_nConnectTimeout = 30;
  int m_nLowSpeedLimit = 0;
  int m_nLowSpeedTime = 0;
  std::int32_t* m_pSpeed = nullptr;
  CFileSocket m_httpSocket;
  CSegmentedTransfer* m_pSegments = nullptr;
  // While a segment is fetched: where it ends.
  const std::atomic<std::int64_t>* m_pSegmentEnd = nullptr;
  std::string m_strHttpHost;
  int m_nHttpPort = 80;
  bool m_bHttpTls = false;
  std::string m_strTlsError;
  std::string m_strConnectError;
  CMutex* m_hMutex = nullptr;
  bool* m_pAbort = nullptr;
  std::string m_strEntry;
  std::string m_strListing;
  std::string m_strFileError;
  std::string_view m_listingRest;  // what NextEntry has not taken of m_strListing
  CFtpCtrlSocket m_listenSocket;
  CFtpCtrlSocket m_ctrl;
};
