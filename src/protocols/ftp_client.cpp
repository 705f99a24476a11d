#include "protocols/ftp_client.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cctype>
#include <climits>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/clock.h"
#include "platform/message_target.h"
#include "platform/private_temp.h"
#include "platform/pump.h"
#include "protocols/log_target.h"
#include "protocols/passive_reply.h"
#include "protocols/reply_limits.h"

namespace {

// Pauses of the wait loops: a reply wait ends as soon as the reply is
// complete; the data phase of a download wakes at least every 500 ms, the
// other transfer loops every 100 ms.
constexpr int kReplyPauseMs = 100;
constexpr int kDataPhasePauseMs = 500;
constexpr int kTransferPauseMs = 100;
constexpr int kUploadLingerSeconds = 30;
// A listing is read into memory whole; a server that sends more than this
// (an endless listing, say) is not listing a directory we can use.
constexpr std::int64_t kMaxListingBytes = 64 * 1024 * 1024;

bool IsPreliminary(int code) { return code == 125 || code == 150; }
bool IsTransferDone(int code) { return code == 226 || code == 250; }

std::string BareName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The size a server names in its transfer reply, as most do: "150 Opening
// BINARY mode data connection for a.zip (12345 bytes)."; -1 when it names none.
std::int64_t SizeFromTransferReply(const std::string& text) {
  const std::size_t end = text.rfind(" bytes)");
  const std::size_t open = end == std::string::npos ? end : text.rfind('(', end);
  if (open == std::string::npos) return -1;
  const std::string digits = text.substr(open + 1, end - open - 1);
  if (digits.empty() || digits.size() > 18 || digits.find_first_not_of("0123456789") != std::string::npos) return -1;
  return std::stoll(digits);
}

// "a.b.c.d" and a port as PORT wants them: "a,b,c,d,high,low".
std::string PortArgument(const std::string& address, unsigned port) {
  unsigned a = 0, b = 0, c = 0, d = 0;
  std::sscanf(address.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d);
  char text[64];
  std::snprintf(text, sizeof text, "%u,%u,%u,%u,%u,%u", a, b, c, d, (port >> 8) & 0xFF, port & 0xFF);
  return text;
}

// "|2|::1|5001|", as EPRT wants an IPv6 address and a port.
std::string EprtArgument(const std::string& address, unsigned port) {
  return "|2|" + address + "|" + std::to_string(port) + "|";
}

// "127.0.0.1:21", "[::1]:21".
std::string AddressAndPort(const std::string& address, unsigned port) {
  const bool bare = address.find(':') != std::string::npos && address.front() != '[';
  return (bare ? "[" + address + "]" : address) + ":" + std::to_string(port);
}

// "Connecting to host:port as user..." and "Connecting to host:port...".
std::string ConnectingLine(const std::string& host, int port, const std::string* user) {
  std::string line = "Connecting to " + host + ":" + std::to_string(port);
  if (user) line += " as " + *user;
  return line + "...";
}

// Why a connection to `host` could not start: the resolver's own words for a
// host it does not know, else the socket error's number.
std::string ConnectErrorLine(int error, const std::string& host) {
  if (CAsyncSocket::IsLookupError(error)) return "Host not found: " + host + " (" + CAsyncSocket::GetLastLookupError() + ")";
  return "Connect Error " + std::to_string(error) + "!";
}

// Clears the client's progress target however the transfer ends.
class ScopedNotifyTarget {
 public:
  ScopedNotifyTarget(CMessageTarget*& slot, CMessageTarget* target) : m_slot(slot) { m_slot = target; }
  ~ScopedNotifyTarget() { m_slot = nullptr; }

 private:
  CMessageTarget*& m_slot;
};

}  // namespace

CFtpClient::CFtpClient() = default;

CFtpClient::CFtpClient(bool* pAbort, std::int32_t* pSpeed, std::int64_t* pBytes, CMutex* pMutex,
                       int timeoutSeconds)
    : CFtpClient() {
  SetOutputs(pAbort, pSpeed, pBytes, pMutex, timeoutSeconds);
}

CFtpClient::~CFtpClient() { DisconnectAll(); }

void CFtpClient::SetOutputs(bool* pAbort, std::int32_t* pSpeed, std::int64_t* pBytes, CMutex* pMutex,
                            int timeoutSeconds) {
  m_pAbort = pAbort;
  m_pSpeed = pSpeed;
  m_pBytes = pBytes;
  m_hMutex = pMutex;
  SetTimeouts(timeoutSeconds, timeoutSeconds, timeoutSeconds, timeoutSeconds);
}

void CFtpClient::SetLowSpeedLimit(int bytesPerSecond, int seconds) {
  m_nLowSpeedLimit = bytesPerSecond;
  m_nLowSpeedTime = seconds;
}

void CFtpClient::SetTimeouts(int connectSeconds, int replySeconds, int idleSeconds, int closeSeconds) {
  m_nConnectTimeout = connectSeconds;
  m_nReplyTimeout = replySeconds;
  m_nIdleTimeout = idleSeconds;
  m_nCloseTimeout = closeSeconds;
}

// ---------------------------------------------------------------------------
// Waiting

void CFtpClient::Fail(Raise how, int code) {
  switch (how) {
    case Raise::kControl:
      throw CTarnException(code, this, true);
    case Raise::kControlKeepOpen:
      throw CTarnException(code, this, false);
    case Raise::kTransfer:
      break;
  }
  throw CTarnTransferException(code, this, true);
}

bool CFtpClient::AbortRequested() {
  if (!m_pAbort) return false;
  if (!m_hMutex) return *m_pAbort;
  CMutexLock lock(*m_hMutex);
  return *m_pAbort;
}

void CFtpClient::CheckAbort(Raise how) {
  if (AbortRequested()) Fail(how, TARN_ERROR_ABORT);
}

void CFtpClient::CheckControlConnection(Raise how) {
  if (!m_ctrl.ReplyLineTooLong()) return;
  LogStatus("The server sent a reply line longer than " + std::to_string(kMaxReplyTextBytes) +
            " bytes; connection closed");
  if (how == Raise::kTransfer) CloseDataSide();
  Fail(Raise::kControl, TARN_ERROR_UNKNOWN);
}

void CFtpClient::CheckLocalFile(const CFileSocket& socket, Raise how) {
  if (socket.FileFailed()) FailOnLocalFile(socket, how);
}

void CFtpClient::FailOnLocalFile(const CFileSocket& socket, Raise how) {
  m_strFileError = socket.FileError();
  Fail(how, TARN_ERROR_FILECREATE);
}

void CFtpClient::WaitUntil(const std::function<bool()>& done, int limitSeconds, Raise how, int pauseMs) {
  const std::int64_t start = GetTimeSeconds();
  for (;;) {
    bool met = false;
    PumpFor(pauseMs, [&] { return (met = met || done()) || m_ctrl.ReplyLineTooLong(); });
    CheckControlConnection(how);
    if (GetTimeSeconds() - start > limitSeconds) Fail(how, TARN_ERROR_TIMEOUT);
    CheckAbort(how);
    if (met) return;
  }
}

int CFtpClient::WaitForReply(Raise how) {
  int code = -1;
  WaitUntil([&] { return (code = m_ctrl.ReadReply()) != -1 || !m_ctrl.m_bConnected; }, m_nReplyTimeout, how,
            kReplyPauseMs);
  if (code != -1) return code;
  LogStatus("The server closed the connection");
  if (how == Raise::kTransfer) CloseDataSide();
  Fail(Raise::kControl, TARN_ERROR_SHUTDOWN);
}

void CFtpClient::SendTransferCommand(bool sent) {
  if (!sent) Fail(Raise::kTransfer, TARN_ERROR_FILEUNAVAILABLE);
  m_bTransferReplyDue = true;
}

void CFtpClient::NoteTransferReply(int code) {
  if (!IsPreliminary(code)) m_bTransferReplyDue = false;
}

std::string CFtpClient::ReadClosingReply() {
  DiscardQueuedReplies();
  return m_ctrl.GetReplyText();
}

bool CFtpClient::FinishAbortedTransfer() {
  CloseDataSide();
  if (!m_bTransferReplyDue) return true;
  // The data connection is closed: a server answers with the end of the
  // transfer (426 for a download, 226 for the part of an upload it got).
  const std::int64_t start = GetTimeSeconds();
  for (;;) {
    for (int code; m_bTransferReplyDue && (code = m_ctrl.ReadReply()) != -1;) NoteTransferReply(code);
    if (!m_bTransferReplyDue) return true;
    if (!m_ctrl.m_bConnected || GetTimeSeconds() - start > m_nReplyTimeout) break;
    PumpFor(kReplyPauseMs, [this] { return m_ctrl.HasCompleteLine() || !m_ctrl.m_bConnected; });
  }
  LogStatus(m_ctrl.m_bConnected ? "The server did not end the stopped transfer; connection closed"
                                : "The server closed the connection");
  DisconnectAll();
  return false;
}

void CFtpClient::DiscardQueuedReplies() {
  while (m_ctrl.ReadReply() != -1) {
  }
}

CFtpClient::SpeedWindow CFtpClient::StartSpeedWindow(const CFileSocket& socket) const {
  return SpeedWindow{GetTimeSeconds(), socket.m_nPosition, socket.HeldBackMs()};
}

// The bytes that crossed the network (written to the file or not) in each
// window of m_nLowSpeedTime seconds must reach the limit; a window that falls
// short ends the transfer, one that reaches it starts the next. The time our
// own rate limit held the transfer back is not the peer's: only the rest of
// the window counts.
void CFtpClient::CheckLowSpeed(SpeedWindow& window, const CFileSocket& socket, Raise how) {
  if (m_nLowSpeedLimit <= 0 || m_nLowSpeedTime <= 0) return;
  const std::int64_t now = GetTimeSeconds();
  const std::int64_t elapsed = now - window.startSeconds;
  if (elapsed < m_nLowSpeedTime) return;
  // A connection our own rate limit held back got its bytes faster than we
  // took them: its slowness is ours, not the peer's. (Subtracting the time
  // held back is not enough: on a busy machine the rest of the time is not
  // all spent reading either.)
  const bool heldBack = socket.HeldBackMs() > window.heldBackMs;
  if (!heldBack && socket.m_nPosition - window.bytes < static_cast<std::int64_t>(m_nLowSpeedLimit) * elapsed) {
    LogStatus("Transfer slower than " + std::to_string(m_nLowSpeedLimit) + " bytes/s for " +
              std::to_string(elapsed) + " seconds; stopped");
    Fail(how, TARN_ERROR_TIMEOUT);
  }
  window = StartSpeedWindow(socket);
}

void CFtpClient::StoreProgress(const CFileSocket& socket, std::int64_t startSeconds) {
  const std::int64_t elapsed = GetTimeSeconds() - startSeconds;
  const std::int64_t speed = elapsed > 0 ? socket.m_nTransferred / elapsed : 0;
  std::int64_t size = m_nExpectedSize;
  // Content-Length counts the bytes of this reply; a resumed file had the rest.
  if (socket.m_bHttp) {
    size = socket.m_nContentLength < 0 ? -1
                                       : socket.m_nPosition - socket.m_nTransferred + socket.m_nContentLength;
  }
  std::unique_lock<CMutex> lock;
  if (m_hMutex) lock = std::unique_lock<CMutex>(*m_hMutex);
  if (m_pSpeed) *m_pSpeed = static_cast<std::int32_t>(std::min<std::int64_t>(speed, INT32_MAX));
  if (m_pBytes) *m_pBytes = socket.m_nPosition;
  if (m_pSize) *m_pSize = size;
}

void CFtpClient::SendProgress(const CFileSocket& socket, std::int64_t startSeconds) {
  if (!m_hNotifyWnd) return;
  const std::int64_t elapsed = GetTimeSeconds() - startSeconds;
  const std::int64_t speed = elapsed > 0 ? socket.m_nTransferred / elapsed : 0;
  SendMessageTo(m_hNotifyWnd, WM_FTP_PROGRESS, static_cast<WPARAM>(speed), static_cast<LPARAM>(socket.m_nPosition));
}

// ---------------------------------------------------------------------------
// Control connection

bool CFtpClient::FtpConnect(const std::string& host, const std::string& user, const std::string& password,
                            int port, EFtpSecurity security) {
  if (!IsSafeArgument(user) || !IsSafeArgument(password)) Fail(Raise::kControl, TARN_ERROR_FILEUNAVAILABLE);
  m_ctrl.Disconnect();
  m_session = CFtpSessionState();
  LogStatus(ConnectingLine(host, port, &user));
  m_strHost = host;
  m_strConnectError.clear();
  m_nFtpPort = port;
  m_bProtectData = false;
  m_strTlsError.clear();
  if (!m_ctrl.Create()) {
    LogStatus(ConnectErrorLine(CAsyncSocket::GetLastError(), host));
    Fail(Raise::kControl, TARN_ERROR_UNKNOWN);
  }
  m_ctrl.EnableTls(security == EFtpSecurity::kImplicitTls ? host : std::string());
  if (m_ctrl.Connect(host, static_cast<unsigned>(port))) {
    m_ctrl.m_bConnected = true;
  } else if (CAsyncSocket::GetLastError() != WSAEWOULDBLOCK) {
    LogStatus(NoteConnectError(host));
    Fail(Raise::kControl, TARN_ERROR_UNKNOWN);
  }
  WaitUntil([this] { return m_ctrl.m_bConnected || m_ctrl.m_bConnectFailed; }, m_nConnectTimeout, Raise::kControl);
  if (!m_ctrl.m_bConnected && !m_ctrl.GetTlsError().empty())
    FailOnTls(host, port, m_ctrl.m_nConnectError, m_ctrl.GetTlsError(), Raise::kControl);
  if (!m_ctrl.m_bConnected) Fail(Raise::kControl, TARN_ERROR_REFUSED);

  const int greeting = WaitForReply(Raise::kControl);
  if (greeting == 421) Fail(Raise::kControl, TARN_ERROR_SHUTDOWN);
  if (greeting == 120) Fail(Raise::kControl, TARN_ERROR_NOTREADY);
  if (greeting != 220) Fail(Raise::kControl, TARN_ERROR_UNKNOWN);
  if (security == EFtpSecurity::kExplicitTls) SecureControlConnection(port);

  m_ctrl.SendUser(user);
  const int userReply = WaitForReply(Raise::kControl);
  if (userReply == 331) {
    m_ctrl.SendPass(password);
    if (WaitForReply(Raise::kControl) != 230) Fail(Raise::kControl, TARN_ERROR_PASSWORDFAIL);
  } else if (userReply != 230) {
    Fail(Raise::kControl, TARN_ERROR_USERFAIL);
  }
  if (security != EFtpSecurity::kNone) ProtectDataConnections();
  return true;
}

// "AUTH TLS" and the handshake, before anything else is sent: a server that
// does not secure the connection never sees the log-in.
void CFtpClient::SecureControlConnection(int port) {
  m_ctrl.SendAuthTls();
  if (WaitForReply(Raise::kControl) != 234) FailTlsRefused("AUTH TLS", Raise::kControl);
  if (m_ctrl.StartTlsSession(m_strHost))
    WaitUntil([this] { return m_ctrl.m_bConnected || m_ctrl.m_bConnectFailed; }, m_nConnectTimeout, Raise::kControl);
  if (!m_ctrl.m_bConnected) {
    const std::string reason = m_ctrl.GetTlsError().empty() ? "the connection ended" : m_ctrl.GetTlsError();
    FailOnTls(m_strHost, port, m_ctrl.m_nConnectError, reason, Raise::kControl);
  }
}

// Data connections in TLS too: a server that will not protect them gets no
// transfer command (nothing is ever sent or received in clear text).
void CFtpClient::ProtectDataConnections() {
  m_ctrl.SendPbsz();
  if (WaitForReply(Raise::kControl) != 200) FailTlsRefused("PBSZ", Raise::kControl);
  m_ctrl.SendProtPrivate();
  if (WaitForReply(Raise::kControl) != 200) FailTlsRefused("PROT P", Raise::kControl);
  m_bProtectData = true;
}

void CFtpClient::FailTlsRefused(const std::string& step, Raise how) {
  FailOnTls(m_strHost, m_nFtpPort, TLS_ERROR_HANDSHAKE,
            "the server refused " + step + " (\"" + m_ctrl.GetReplyText() + "\")", how);
}

void CFtpClient::SecureDataConnection() {
  m_dataSocket.m_bConnected = false;
  m_dataSocket.m_bConnectFailed = false;
  m_dataSocket.m_nConnectError = 0;
  if (m_dataSocket.StartTls(m_strHost, m_ctrl.GetTlsResumeTicket())) {
    WaitUntil([this] { return m_dataSocket.m_bConnected || m_dataSocket.m_bConnectFailed; }, m_nConnectTimeout,
              Raise::kTransfer);
  }
  if (m_dataSocket.m_bConnected) return;
  const std::string reason =
      m_dataSocket.GetTlsError().empty() ? "the data connection ended" : m_dataSocket.GetTlsError();
  FailOnTls(m_strHost, m_nFtpPort, m_dataSocket.m_nConnectError, reason, Raise::kTransfer);
}

bool CFtpClient::SetTypeImage() {
  if (m_bSpareCommands && m_session.bTypeImage) return true;
  m_ctrl.SendTypeImage();
  if (WaitForReply(Raise::kControl) != 200) Fail(Raise::kControl, TARN_ERROR_UNKNOWN);
  m_session.bTypeImage = true;
  return true;
}

bool CFtpClient::ChangeDir(const std::string& dir) {
  std::string path = dir;
  if (path.empty() || path.back() != '/') path += '/';
  if (!IsSafeArgument(path)) Fail(Raise::kControlKeepOpen, TARN_ERROR_FILEUNAVAILABLE);
  m_ctrl.SendCwd(path);
  if (WaitForReply(Raise::kControl) == 250) return true;
  if (path[0] != '/') Fail(Raise::kControlKeepOpen, TARN_ERROR_FILEUNAVAILABLE);
  m_ctrl.SendCwd(path.substr(1));
  if (WaitForReply(Raise::kControl) == 250) return true;
  Fail(Raise::kControlKeepOpen, TARN_ERROR_FILEUNAVAILABLE);
}

std::string CFtpClient::GetCurrentDir() {
  m_ctrl.SendPwd();
  if (WaitForReply(Raise::kControl) != 257) Fail(Raise::kControlKeepOpen, TARN_ERROR_UNKNOWN);
  const std::string text = m_ctrl.GetReplyText();
  const std::size_t first = text.find('"');
  const std::size_t second = first == std::string::npos ? first : text.find('"', first + 1);
  if (second == std::string::npos) return std::string();
  return text.substr(first + 1, second - first - 1);
}

SOCKET CFtpClient::DetachControl() {
  m_ctrl.m_bConnected = false;
  return m_ctrl.Detach();
}

bool CFtpClient::AttachControl(SOCKET handle) {
  m_ctrl.Disconnect();
  m_session = CFtpSessionState();
  m_ctrl.m_bConnected = m_ctrl.Attach(handle);
  // A secured session comes with its TLS session: its data connections are
  // protected and checked for the same name, as the client that logged in had
  // them.
  m_bProtectData = m_ctrl.m_bConnected && m_ctrl.IsTls();
  if (m_bProtectData) {
    m_strHost = m_ctrl.GetTlsServerName();
    std::string address;
    unsigned port = 0;
    if (m_ctrl.GetPeerName(address, port)) m_nFtpPort = static_cast<int>(port);
  }
  return m_ctrl.m_bConnected;
}

void CFtpClient::DisconnectAll() {
  m_bTransferReplyDue = false;
  m_listenSocket.Disconnect();
  m_ctrl.Disconnect();
}

void CFtpClient::CloseDataSide() {
  m_listenSocket.Disconnect();
  m_dataSocket.CloseSocketAndFile();
}

// ---------------------------------------------------------------------------
// Data transfers

void CFtpClient::SetupDataConnection() {
  if (m_bPassive)
    SetupPassive();
  else
    SetupPort();
}

// The data port listens on the control connection's own address only, the
// one the port command names: other interfaces of this machine do not offer
// it. PORT can only name an IPv4 address: on IPv6 it is EPRT.
void CFtpClient::SetupPort() {
  m_listenSocket.Disconnect();
  std::string address;
  unsigned port = 0;
  if (!m_ctrl.GetSockName(address, port)) Fail(Raise::kTransfer, TARN_ERROR_UNKNOWN);
  if (!m_listenSocket.Create(0, address.c_str())) Fail(Raise::kTransfer, TARN_ERROR_BINDFAIL);
  std::string bound;
  if (!m_listenSocket.GetSockName(bound, port)) Fail(Raise::kTransfer, TARN_ERROR_UNKNOWN);
  // Listen before announcing the address: some servers (pyftpdlib) connect
  // as soon as they read the port command, before they answer it.
  if (!m_listenSocket.Listen(5)) Fail(Raise::kTransfer, TARN_ERROR_UNKNOWN);
  if (address.find(':') != std::string::npos)
    m_ctrl.SendEprt(EprtArgument(address, port));
  else
    m_ctrl.SendPort(PortArgument(address, port));
  if (WaitForReply(Raise::kTransfer) != 200) Fail(Raise::kTransfer, TARN_ERROR_UNKNOWN);
}

// The data connection is made before the transfer command, to the server
// the control connection talks to.
void CFtpClient::SetupPassive() {
  m_listenSocket.Disconnect();
  ResetDataSocket();
  std::string server;
  unsigned controlPort = 0;
  if (!m_ctrl.GetPeerName(server, controlPort)) Fail(Raise::kTransfer, TARN_ERROR_UNKNOWN);
  ConnectDataSocket(server, RequestPassivePort(server));
}

// EPSV names only a port. PASV names an address too, which is not taken: a
// server must not be able to send our connection to another host.
unsigned CFtpClient::RequestPassivePort(const std::string& server) {
  m_ctrl.SendEpsv();
  if (WaitForReply(Raise::kTransfer) == 229) {
    const unsigned port = PortFromEpsvReply(m_ctrl.GetReplyText());
    if (port == 0) Fail(Raise::kTransfer, TARN_ERROR_UNKNOWN);
    return port;
  }
  m_ctrl.SendPasv();
  std::string named;
  unsigned port = 0;
  if (WaitForReply(Raise::kTransfer) != 227 || !ParsePasvReply(m_ctrl.GetReplyText(), named, port))
    Fail(Raise::kTransfer, TARN_ERROR_UNKNOWN);
  if (named != server)
    LogStatus("The server named " + named + " for the data connection; connecting to its own address " + server +
              " instead");
  return port;
}

void CFtpClient::ConnectDataSocket(const std::string& server, unsigned port) {
  if (!m_dataSocket.Create()) {
    LogStatus(ConnectErrorLine(CAsyncSocket::GetLastError(), server));
    Fail(Raise::kTransfer, TARN_ERROR_UNKNOWN);
  }
  if (m_dataSocket.Connect(server, port)) {
    m_dataSocket.m_bConnected = true;
  } else if (CAsyncSocket::GetLastError() != WSAEWOULDBLOCK) {
    LogStatus(ConnectErrorLine(CAsyncSocket::GetLastError(), server));
    Fail(Raise::kTransfer, TARN_ERROR_UNKNOWN);
  }
  WaitUntil([this] { return m_dataSocket.m_bConnected || m_dataSocket.m_bConnectFailed; }, m_nConnectTimeout,
            Raise::kTransfer);
  if (!m_dataSocket.m_bConnected) {
    LogStatus("Data connection to " + AddressAndPort(server, port) + " failed: Connect Error " +
              std::to_string(m_dataSocket.m_nConnectError) + "!");
    Fail(Raise::kTransfer, TARN_ERROR_UNKNOWN);
  }
}

void CFtpClient::ResetDataSocket() {
  m_dataSocket.Close();
  m_dataSocket.PrepareConnection();
  if (m_bProtectData) m_dataSocket.ExpectTls(m_strHost);
}

bool CFtpClient::TakeDataConnection() {
  const bool taken = m_bPassive ? m_dataSocket.IsOpen() : AcceptDataConnection();
  if (taken && m_bProtectData) SecureDataConnection();
  return taken;
}

void CFtpClient::ResumeLocalFile() {
  if (m_dataSocket.m_nExistingSize == 0) return;
  m_ctrl.SendRest(m_dataSocket.m_nExistingSize);
  if (WaitForReply(Raise::kTransfer) == 350)
    m_dataSocket.ResumeAtEnd();
  else
    m_dataSocket.StartOver();
}

int CFtpClient::SendRetrAndWait(const std::string& path) {
  SendTransferCommand(m_ctrl.SendRetr(path));
  const int code = WaitForReply(Raise::kTransfer);
  NoteTransferReply(code);
  return code;
}

bool CFtpClient::Retrieve(const std::string& localPath, const std::string& remotePath, const std::string& baseDir,
                          CMessageTarget* notifyWnd) {
  if (!IsSafeArgument(remotePath)) Fail(Raise::kTransfer, TARN_ERROR_FILEUNAVAILABLE);
  m_strFileError.clear();
  DiscardQueuedReplies();
  SetTypeImage();
  if (!m_dataSocket.OpenForWrite(baseDir, localPath)) FailOnLocalFile(m_dataSocket, Raise::kTransfer);
  if (m_pSegments && RetrieveInSegments(remotePath)) return true;
  SetupDataConnection();
  ResumeLocalFile();
  bool received = false;
  if (IsPreliminary(SendRetrAndWait(remotePath))) {
    ScopedNotifyTarget progress(m_hNotifyWnd, notifyWnd);
    m_nExpectedSize = SizeFromTransferReply(m_ctrl.GetReplyText());
    received = ReceiveData();
  } else {
    // Some servers only take the name relative to the current directory. A
    // passive data connection does not outlive the refused command.
    if (m_bPassive) SetupPassive();
    ResumeLocalFile();
    const int code = SendRetrAndWait(BareName(remotePath));
    if (code == 550) Fail(Raise::kTransfer, TARN_ERROR_FILEUNAVAILABLE);
    if (!IsPreliminary(code)) Fail(Raise::kTransfer, TARN_ERROR_PERMISSIONDENIED);
    m_nExpectedSize = SizeFromTransferReply(m_ctrl.GetReplyText());
    received = ReceiveData();
  }
  m_dataSocket.Close();
  m_listenSocket.Disconnect();
  if (!received) Fail(Raise::kTransfer, TARN_ERROR_FILEUNAVAILABLE);
  CheckAnnouncedSize();
  return true;
}

// The file's size, or -1 when the server does not tell it.
std::int64_t CFtpClient::RemoteSize(const std::string& remotePath) {
  if (!m_ctrl.SendSize(remotePath) || WaitForReply(Raise::kTransfer) != 213) return -1;
  const std::string reply = m_ctrl.GetReplyText();
  char* end = nullptr;
  const long long size = std::strtoll(reply.c_str() + std::min<std::size_t>(4, reply.size()), &end, 10);
  return size >= 0 && end != reply.c_str() + std::min<std::size_t>(4, reply.size()) ? size : -1;
}

// The file is open; when it is not fetched in segments it stays open for the
// transfer over this connection.
bool CFtpClient::RetrieveInSegments(const std::string& remotePath) {
  CFileSocket& file = m_dataSocket;
  const bool recorded = HasLiveSegmentRecord(file);
  const std::int64_t total = recorded || m_pSegments->MaySplit() ? RemoteSize(remotePath) : -1;
  const std::int64_t start = recorded ? 0 : file.m_nExistingSize;
  if (total <= 0 || start > total || !m_pSegments->WorthSplitting(file.FilePath(), start, total)) return false;
  std::int64_t fetched = 0;
  try {
    m_pSegments->Fetch(file.m_hFile, file.FilePath(), start, total, fetched);
  } catch (...) {
    file.EndSegmented(total, fetched, false);
    throw;
  }
  file.EndSegmented(total, fetched, true);
  return true;
}

// A record beside an empty file is stale (the partial file it described was
// deleted since): resumed from, it would leave the bytes before its positions
// zero. Nothing was fetched into an empty file, so it goes, and the file
// starts afresh.
bool CFtpClient::HasLiveSegmentRecord(CFileSocket& file) {
  if (!m_pSegments || !m_pSegments->HasSegmentRecord(file.FilePath())) return false;
  if (file.m_nExistingSize > 0) return true;
  m_pSegments->DropRecord(file.FilePath());
  return false;
}

void CFtpClient::RetrieveSegment(int fd, const std::string& path, const std::string& remotePath,
                                 std::int64_t start, const std::atomic<std::int64_t>& end) {
  if (!IsSafeArgument(remotePath)) Fail(Raise::kTransfer, TARN_ERROR_FILEUNAVAILABLE);
  DiscardQueuedReplies();
  SetTypeImage();
  // Whatever the site's mode, a segment's data connection is one we make to
  // the server: in active mode another local program could reach our data
  // port first, and a segment closed at its range's end has no announced
  // size to tell its bytes from the file's.
  m_bPassive = true;
  SetupDataConnection();
  if (!m_dataSocket.OpenSegment(fd, path, start)) FailOnLocalFile(m_dataSocket, Raise::kTransfer);
  m_dataSocket.SetSizeLimit(end.load());
  m_ctrl.SendRest(start);
  if (WaitForReply(Raise::kTransfer) != 350) {
    LogStatus("The server does not start a transfer at byte " + std::to_string(start));
    Fail(Raise::kTransfer, TARN_ERROR_UNKNOWN);
  }
  if (!IsPreliminary(SendRetrAndWait(remotePath))) Fail(Raise::kTransfer, TARN_ERROR_FILEUNAVAILABLE);
  if (!TakeDataConnection()) Fail(Raise::kTransfer, TARN_ERROR_UNKNOWN);
  ReceiveUpTo(m_dataSocket, end, &CFtpClient::ReceiveSegmentData);
  StopSegmentTransfer();
}

// Until the segment's end has arrived; a data connection that ends before
// is a segment cut short.
void CFtpClient::ReceiveSegmentData() {
  CFileSocket& socket = m_dataSocket;
  const std::int64_t start = GetTimeSeconds();
  std::int64_t idleStart = start;
  SpeedWindow speed = StartSpeedWindow(socket);
  FollowSegmentEnd(socket);
  while (!SegmentReached(socket)) {
    PumpFor(kTransferPauseMs, [&] { return !SegmentDataMustWait(); });
    FollowSegmentEnd(socket);
    if (m_bTransferReplyDue && m_ctrl.HasCompleteLine()) NoteTransferReply(m_ctrl.ReadReply());
    CheckControlConnection(Raise::kTransfer);
    CheckLocalFile(socket, Raise::kTransfer);
    StoreProgress(socket, start);
    if (socket.m_bPeerClosed) {
      socket.WriteData(nullptr, 0, true);  // what came before the close
      if (!SegmentReached(socket)) Fail(Raise::kTransfer, TARN_ERROR_UNKNOWN);
      break;
    }
    if (socket.m_bActivity) {
      idleStart = GetTimeSeconds();
      socket.m_bActivity = false;
    }
    if (GetTimeSeconds() - idleStart > m_nIdleTimeout) Fail(Raise::kTransfer, TARN_ERROR_TIMEOUT);
    CheckAbort(Raise::kTransfer);
    CheckLowSpeed(speed, socket, Raise::kTransfer);
  }
  StoreProgress(socket, start);
}

bool CFtpClient::SegmentDataMustWait() {
  return !SegmentReached(m_dataSocket) && !m_dataSocket.m_bPeerClosed && !m_dataSocket.FileFailed() &&
         !m_ctrl.ReplyLineTooLong();
}

// The rest of the file is not wanted: the data connection closes, and a
// transfer the server still thinks under way is stopped with ABOR, whose
// reply follows the transfer's own.
void CFtpClient::StopSegmentTransfer() {
  m_dataSocket.CloseSocketAndFile();
  m_listenSocket.Disconnect();
  if (!m_bTransferReplyDue) return;
  m_ctrl.SendAbor();
  if (FinishAbortedTransfer()) WaitForReply(Raise::kControl);
}

// In active mode another local program may connect to our data port before
// the server does, from the server's own address: what it sends is not the
// file. The size in the server's transfer reply tells (the whole file's, or
// with most servers after REST what is left of it); bytes that do not match
// are dropped from the file and the item fails, to be tried again.
void CFtpClient::CheckAnnouncedSize() {
  if (m_nExpectedSize < 0) return;
  const std::int64_t arrived = m_dataSocket.m_nTransferred;
  if (m_dataSocket.m_nPosition == m_nExpectedSize || arrived == m_nExpectedSize) return;
  LogStatus(std::to_string(arrived) + " bytes arrived, but the server announced " + std::to_string(m_nExpectedSize) +
           ": not the file; it will be fetched again");
  m_dataSocket.DiscardTransferred();
  Fail(Raise::kTransfer, TARN_ERROR_UNKNOWN);
}

bool CFtpClient::AcceptDataConnection() {
  std::string server;
  unsigned port = 0;
  if (!m_ctrl.GetPeerName(server, port)) Fail(Raise::kTransfer, TARN_ERROR_UNKNOWN);
  bool accepted = false;
  WaitUntil(
      [&] {
        if (m_listenSocket.m_bAcceptReady) accepted = AcceptIfFrom(server);
        return accepted || m_listenSocket.m_bAcceptFailed;
      },
      m_nReplyTimeout, Raise::kTransfer);
  return accepted;
}

bool CFtpClient::AcceptIfFrom(const std::string& server) {
  m_listenSocket.m_bAcceptReady = false;
  ResetDataSocket();
  if (!m_listenSocket.Accept(m_dataSocket)) {
    // Gone before it was taken: wait for the next one. Anything else is the
    // listening socket's own failure.
    if (CAsyncSocket::GetLastError() != WSAEWOULDBLOCK) m_listenSocket.m_bAcceptFailed = true;
    return false;
  }
  std::string peer;
  unsigned port = 0;
  if (m_dataSocket.GetPeerName(peer, port) && peer == server) return true;
  LogStatus("Data connection from " + peer + ":" + std::to_string(port) + " refused: the server is " + server);
  m_dataSocket.Close();
  return false;
}

bool CFtpClient::DataPhaseMustEnd() const {
  return m_ctrl.ReplyLineTooLong() || m_dataSocket.FileFailed() || m_dataSocket.OverSizeLimit();
}

void CFtpClient::CheckDataPhase() {
  CheckControlConnection(Raise::kTransfer);
  CheckLocalFile(m_dataSocket, Raise::kTransfer);
  CheckSizeLimit();
}

bool CFtpClient::ReceiveData() {
  if (!TakeDataConnection()) return false;

  const std::int64_t start = GetTimeSeconds();
  std::int64_t idleStart = start;
  SpeedWindow speed = StartSpeedWindow(m_dataSocket);
  int code = -1;
  for (;;) {
    PumpFor(kDataPhasePauseMs, [&] {
      return code != -1 || (code = m_ctrl.ReadReply()) != -1 || DataPhaseMustEnd();
    });
    // Noted at once: a stop asked in this same pass must not wait for a
    // final reply that has already come (it would time out and drop the
    // connection).
    if (code != -1) NoteTransferReply(code);
    CheckDataPhase();
    if (m_dataSocket.m_bActivity) {
      idleStart = GetTimeSeconds();
      m_dataSocket.m_bActivity = false;
    }
    if (GetTimeSeconds() - idleStart > m_nIdleTimeout) Fail(Raise::kTransfer, TARN_ERROR_TIMEOUT);
    if (code == -1) CheckLowSpeed(speed, m_dataSocket, Raise::kTransfer);
    CheckAbort(Raise::kTransfer);
    StoreProgress(m_dataSocket, start);
    SendProgress(m_dataSocket, start);
    if (code != -1) break;
  }
  if (!IsTransferDone(code)) Fail(Raise::kTransfer, TARN_ERROR_UNKNOWN);

  // The final reply may come before the last bytes: the data connection's
  // close marks the end of the file.
  const std::int64_t closeStart = GetTimeSeconds();
  while (!m_dataSocket.m_bPeerClosed) {
    PumpFor(kTransferPauseMs, [this] { return m_dataSocket.m_bPeerClosed || DataPhaseMustEnd(); });
    CheckDataPhase();
    StoreProgress(m_dataSocket, start);
    SendProgress(m_dataSocket, start);
    if (GetTimeSeconds() - closeStart > m_nCloseTimeout) Fail(Raise::kTransfer, TARN_ERROR_TIMEOUT);
    CheckAbort(Raise::kTransfer);
  }

  for (;;) {
    const int result = m_dataSocket.FinishTransfer();
    CheckLocalFile(m_dataSocket, Raise::kTransfer);
    CheckSizeLimit();
    CheckAbort(Raise::kTransfer);
    if (result != WSAEWOULDBLOCK) {
      if (result != 0) Fail(Raise::kTransfer, TARN_ERROR_UNKNOWN);
      break;
    }
    PumpFor(kTransferPauseMs);
  }
  if (!m_dataSocket.m_bComplete) Fail(Raise::kTransfer, TARN_ERROR_UNKNOWN);
  CheckProtectedEnd();
  StoreProgress(m_dataSocket, start);
  return true;
}

// A protected data connection ends with the TLS session's own end, or at
// least reaches the size the server named: a bare close could be anybody
// cutting the file short, which the 226 (sent once the server has handed the
// bytes to its socket) would not reveal.
void CFtpClient::CheckProtectedEnd() {
  if (!m_bProtectData || m_dataSocket.m_nCloseError != TLS_ERROR_TRUNCATED) return;
  if (m_nExpectedSize >= 0 && m_dataSocket.m_nPosition == m_nExpectedSize) return;
  LogStatus("The data connection ended without the end of its TLS session; the data may be cut short");
  Fail(Raise::kTransfer, TARN_ERROR_UNKNOWN);
}

void CFtpClient::CheckSizeLimit() {
  if (!m_dataSocket.OverSizeLimit()) return;
  LogStatus("The listing is larger than " + std::to_string(kMaxListingBytes) + " bytes; not used");
  Fail(Raise::kTransfer, TARN_ERROR_UNKNOWN);
}

void CFtpClient::Store(const std::string& localFile, const std::string& remoteName, CMessageTarget* notifyWnd) {
  if (!IsSafeArgument(remoteName)) Fail(Raise::kTransfer, TARN_ERROR_FILEUNAVAILABLE);
  m_nExpectedSize = -1;
  m_strFileError.clear();
  // The local file first: what cannot be uploaded never reaches the server as
  // an empty file over the remote one.
  if (!m_dataSocket.OpenForRead(localFile)) FailOnLocalFile(m_dataSocket, Raise::kTransfer);
  DiscardQueuedReplies();
  SetTypeImage();
  SetupDataConnection();
  SendTransferCommand(m_ctrl.SendStor(remoteName));
  const int code = WaitForReply(Raise::kTransfer);
  NoteTransferReply(code);
  if (!IsPreliminary(code)) Fail(Raise::kTransfer, TARN_ERROR_PERMISSIONDENIED);
  {
    ScopedNotifyTarget progress(m_hNotifyWnd, notifyWnd);
    SendData();
  }
  m_dataSocket.CloseSocketAndFile();
  m_listenSocket.Disconnect();
}

void CFtpClient::SendData() {
  const bool accepted = TakeDataConnection();
  m_listenSocket.Disconnect();
  if (!accepted) return;
  const linger lingerOption{1, kUploadLingerSeconds};
  m_dataSocket.SetSockOpt(SO_LINGER, &lingerOption, sizeof lingerOption, SOL_SOCKET);

  const std::int64_t start = GetTimeSeconds();
  m_dataSocket.StartUpload();
  SpeedWindow speed = StartSpeedWindow(m_dataSocket);
  bool sendingShut = false;
  int code = -1;
  for (;;) {
    PumpFor(kTransferPauseMs, [&] {
      if (m_dataSocket.m_bEndOfInput && !sendingShut) {
        m_dataSocket.ShutDown(SD_SEND);  // the server sees the end of the file
        sendingShut = true;
      }
      return code != -1 || (code = m_ctrl.ReadReply()) != -1 || m_ctrl.ReplyLineTooLong();
    });
    CheckControlConnection(Raise::kTransfer);
    CheckAbort(Raise::kTransfer);
    // Once the whole file is sent, only the server's answer is awaited.
    if (code == -1 && !m_dataSocket.m_bEndOfInput) CheckLowSpeed(speed, m_dataSocket, Raise::kTransfer);
    StoreProgress(m_dataSocket, start);
    SendProgress(m_dataSocket, start);
    if (code != -1) break;
  }
  NoteTransferReply(code);
  if (!m_dataSocket.m_bConnected) {
    m_dataSocket.Close();
    m_dataSocket.FinishTransfer();
  }
  if (!IsTransferDone(code) || !m_dataSocket.m_bComplete) Fail(Raise::kTransfer, TARN_ERROR_UNKNOWN);
}

bool CFtpClient::List(const std::string& baseDir, bool longList) {
  m_bLongList = longList;
  m_nExpectedSize = -1;
  m_strFileError.clear();
  std::string listingPath;
  // Downloads have no size limit; only this listing has.
  struct SizeLimit {
    CFileSocket& socket;
    ~SizeLimit() { socket.SetSizeLimit(-1); }
  } limit{m_dataSocket};
  m_dataSocket.SetSizeLimit(kMaxListingBytes);
  try {
    SetupDataConnection();
    OpenListingFile(listingPath);
    if (longList)
      m_ctrl.SendList();
    else
      m_ctrl.SendNlst();
    SendTransferCommand(true);
    const int code = WaitForReply(Raise::kTransfer);
    NoteTransferReply(code);
    if (!IsPreliminary(code)) Fail(Raise::kTransfer, TARN_ERROR_FILEUNAVAILABLE);
    const bool received = ReceiveData();
    m_dataSocket.Close();
    m_listenSocket.Disconnect();
    if (!received) Fail(Raise::kTransfer, TARN_ERROR_FILEUNAVAILABLE);
  } catch (const CTarnException&) {
    if (!listingPath.empty()) ::unlink(listingPath.c_str());
    throw;
  }
  ReadListingFile(listingPath);
  m_dataSocket.CloseFile();
  ::unlink(listingPath.c_str());
  m_strEntry.clear();
  return true;
}

// The listing goes to this thread's "ftp%lX" in the program's private
// temporary folder, out of other users' reach and out of the download folder.
void CFtpClient::OpenListingFile(std::string& path) {
  const int file = CPrivateTempDir::ForProgram().CreateThreadFile("ftp", path, m_strFileError);
  if (file < 0) {
    path.clear();
    Fail(Raise::kTransfer, TARN_ERROR_FILECREATE);
  }
  m_dataSocket.OpenTemporary(file, path);
}

void CFtpClient::ReadListingFile(const std::string& fileName) {
  std::ifstream file(fileName, std::ios::binary);
  m_strListing.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  m_listingRest = m_strListing;
}

bool CFtpClient::NextEntry(CFtpEntry& entry, const std::string& pattern) {
  return TakeListingEntry(m_listingRest, m_bLongList, pattern, entry, m_strEntry);
}

// ---------------------------------------------------------------------------
// HTTP

bool CFtpClient::ConnectHttp(const std::string& host, int port, bool tls) {
  m_httpSocket.CloseSocketAndFile();
  m_httpSocket.PrepareConnection();
  m_strHttpHost = host;
  m_nHttpPort = port;
  m_bHttpTls = tls;
  m_strTlsError.clear();
  m_strConnectError.clear();
  CLogTarget* log = m_ctrl.GetLog2();
  if (log) log->LogStatus(ConnectingLine(host, port, nullptr));
  if (!m_httpSocket.Create()) Fail(Raise::kControl, TARN_ERROR_UNKNOWN);
  m_httpSocket.EnableTls(tls ? host : std::string());
  if (m_httpSocket.Connect(host, static_cast<unsigned>(port))) {
    m_httpSocket.m_bConnected = true;
  } else if (CAsyncSocket::GetLastError() != WSAEWOULDBLOCK) {
    const std::string line = NoteConnectError(host);
    if (log) log->LogStatus(line);
    Fail(Raise::kControl, TARN_ERROR_UNKNOWN);
  }
  WaitUntil([this] { return m_httpSocket.m_bConnected || m_httpSocket.m_bConnectFailed; }, m_nConnectTimeout,
            Raise::kControl);
  if (!m_httpSocket.m_bConnected) {
    if (!m_httpSocket.GetTlsError().empty())
      FailOnTls(host, port, m_httpSocket.m_nConnectError, m_httpSocket.GetTlsError(), Raise::kControl);
    if (m_httpSocket.m_nConnectError == WSAECONNREFUSED) m_strConnectError = "Connection refused";
    Fail(Raise::kControl, TARN_ERROR_NOTREADY);
  }
  return true;
}

std::string CFtpClient::NoteConnectError(const std::string& host) {
  const int error = CAsyncSocket::GetLastError();
  const std::string line = ConnectErrorLine(error, host);
  if (CAsyncSocket::IsLookupError(error)) m_strConnectError = line;
  return line;
}

void CFtpClient::FailOnTls(const std::string& host, int port, int error, const std::string& reason, Raise how) {
  const bool certificate = error == TLS_ERROR_CERTIFICATE;
  m_strTlsError = (certificate ? "Certificate of " : "TLS connection to ") +
                  AddressAndPort(host, static_cast<unsigned>(port)) + (certificate ? " not accepted: " : " failed: ") +
                  reason;
  if (CLogTarget* log = m_ctrl.GetLog2()) log->LogStatus(m_strTlsError);
  if (how == Raise::kTransfer) CloseDataSide();
  Fail(how, certificate ? TARN_ERROR_CERTIFICATE : TARN_ERROR_NOTREADY);
}

bool CFtpClient::HttpGet(const std::string& localPath, const std::string& requestPath, const std::string& baseDir) {
  if (!IsSafeArgument(requestPath) || !IsSafeArgument(m_strHttpHost))
    Fail(Raise::kControl, TARN_ERROR_FILEUNAVAILABLE);
  m_strFileError.clear();
  if (!m_httpSocket.OpenForWrite(baseDir, localPath)) {
    m_strFileError = m_httpSocket.FileError();
    m_httpSocket.Close();
    return false;
  }
  const bool recorded = HasLiveSegmentRecord(m_httpSocket);
  if (recorded) m_httpSocket.TreatAsEmpty();
  m_httpSocket.SendRequest(requestPath, HttpHostField(m_strHttpHost, m_nHttpPort, m_bHttpTls),
                           m_httpSocket.m_nExistingSize, recorded || (m_pSegments && m_pSegments->MaySplit()));
  WaitForHttpStatus();
  LogHttpExchange();
  if (m_httpSocket.m_bAlreadyWhole) {  // 416: nothing left to fetch
    m_httpSocket.CloseSocketAndFile();
    return true;
  }
  HandleHttpStatus();
  if (recorded && m_httpSocket.GetStatus() == 200) m_pSegments->DropRecord(m_httpSocket.FilePath());
  if (m_pSegments && m_httpSocket.GetStatus() == 206 && FetchInSegments()) return true;
  ReceiveHttpBody();
  FinishHttpFile();
  return true;
}

bool CFtpClient::FetchInSegments() {
  CFileSocket& socket = m_httpSocket;
  const std::int64_t total = socket.m_reply.nRangeTotal;
  const std::int64_t start = socket.m_nExistingSize;
  if (total <= 0 || socket.m_reply.bChunked || !m_pSegments->WorthSplitting(socket.FilePath(), start, total))
    return false;
  socket.Close();  // each segment makes a connection of its own
  std::int64_t fetched = 0;
  try {
    m_pSegments->Fetch(socket.m_hFile, socket.FilePath(), start, total, fetched);
  } catch (...) {
    socket.EndSegmented(total, socket.m_nTransferred + fetched, false);
    throw;
  }
  socket.EndSegmented(total, socket.m_nTransferred + fetched, true);
  return true;
}

void CFtpClient::HttpGetSegment(int fd, const std::string& path, const std::string& requestPath,
                                std::int64_t start, const std::atomic<std::int64_t>& end) {
  if (!IsSafeArgument(requestPath) || !IsSafeArgument(m_strHttpHost))
    Fail(Raise::kControl, TARN_ERROR_FILEUNAVAILABLE);
  if (!m_httpSocket.OpenSegment(fd, path, start)) FailOnLocalFile(m_httpSocket, Raise::kControl);
  m_httpSocket.SetSizeLimit(end.load());
  m_httpSocket.SendRequest(requestPath, HttpHostField(m_strHttpHost, m_nHttpPort, m_bHttpTls), start, true);
  WaitForHttpStatus();
  LogHttpExchange();
  if (m_httpSocket.GetStatus() != 206 || m_httpSocket.HttpProtocolError()) {
    LogStatus("The server did not send the part from byte " + std::to_string(start));
    m_httpSocket.SetSizeLimit(-1);
    Fail(Raise::kControl, TARN_ERROR_UNKNOWN);
  }
  ReceiveUpTo(m_httpSocket, end, &CFtpClient::ReceiveHttpBody);
  m_httpSocket.CloseSocketAndFile();
}

void CFtpClient::ReceiveUpTo(CFileSocket& socket, const std::atomic<std::int64_t>& end, void (CFtpClient::*receive)()) {
  m_pSegmentEnd = &end;
  socket.SetSizeLimit(end.load());
  try {
    (this->*receive)();
  } catch (...) {
    m_pSegmentEnd = nullptr;
    socket.SetSizeLimit(-1);
    throw;
  }
  m_pSegmentEnd = nullptr;
  socket.SetSizeLimit(-1);
}

bool CFtpClient::SegmentReached(const CFileSocket& socket) const {
  return m_pSegmentEnd && socket.m_nPosition >= m_pSegmentEnd->load();
}

// Another segment may take over the tail of this one at any time.
void CFtpClient::FollowSegmentEnd(CFileSocket& socket) {
  if (m_pSegmentEnd) socket.SetSizeLimit(m_pSegmentEnd->load());
}

void CFtpClient::WaitForHttpStatus() {
  WaitUntil([this] { return m_httpSocket.GetStatus() != -1 || m_httpSocket.m_bPeerClosed; }, m_nReplyTimeout,
            Raise::kControl);
  if (m_httpSocket.GetStatus() == -1) Fail(Raise::kControl, TARN_ERROR_UNKNOWN);  // closed before a header
}

namespace {

std::vector<std::string> HeaderLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

// A credential never reaches a log: its value is replaced.
std::string ShownHeaderLine(const std::string& line) {
  const std::size_t colon = line.find(':');
  if (colon == std::string::npos) return line;
  std::string name = line.substr(0, colon);
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  if (name != "authorization" && name != "proxy-authorization") return line;
  return line.substr(0, colon) + ": ****";
}

}  // namespace

std::string CFtpClient::GetHttpStatusLine() const {
  const std::vector<std::string> lines = HeaderLines(m_httpSocket.GetReplyHeader());
  return lines.empty() ? std::string() : lines.front();
}

void CFtpClient::LogHttpExchange() {
  CLogTarget* logs[] = {m_ctrl.GetLog2(), m_ctrl.GetLog()};
  // Replies go to the first log there is, as the control connection's do.
  CLogTarget* replyLog = logs[0] ? logs[0] : logs[1];
  for (const std::string& line : HeaderLines(m_httpSocket.GetRequestText()))
    for (CLogTarget* log : logs)
      if (log) log->LogCommand(ShownHeaderLine(line));
  if (!replyLog) return;
  for (const std::string& line : HeaderLines(m_httpSocket.GetReplyHeader())) replyLog->LogReply(ShownHeaderLine(line));
}

void CFtpClient::HandleHttpStatus() {
  const int status = m_httpSocket.GetStatus();
  if (m_httpSocket.HttpProtocolError()) Fail(Raise::kControl, TARN_ERROR_UNKNOWN);
  if (status == 200 || status == 206) return;
  if (status >= 300 && status <= 303) {
    // Nothing more comes on this connection. Closing the file now removes an
    // empty one made for this attempt before the caller queues the target,
    // which may well be a folder of the same name.
    const std::string location = m_httpSocket.m_strLocation;
    m_httpSocket.CloseSocketAndFile();
    throw CTarnRedirectException(this, location, true);
  }
  if (status == 403) Fail(Raise::kControl, TARN_ERROR_UNKNOWN);
  if (status >= 400 && status <= 499) Fail(Raise::kControl, TARN_ERROR_FILEUNAVAILABLE);
  Fail(Raise::kControl, TARN_ERROR_UNKNOWN);
}

void CFtpClient::ReceiveHttpBody() {
  CFileSocket& socket = m_httpSocket;
  auto ended = [this, &socket] {
    return socket.m_bPeerClosed || socket.BodyComplete() || socket.HttpProtocolError() || socket.FileFailed() ||
           SegmentReached(socket);
  };
  const std::int64_t start = GetTimeSeconds();
  std::int64_t idleStart = start;
  SpeedWindow speed = StartSpeedWindow(socket);
  while (!ended()) {
    PumpFor(kTransferPauseMs, ended);
    FollowSegmentEnd(socket);
    StoreProgress(socket, start);
    if (socket.m_bActivity) {
      idleStart = GetTimeSeconds();
      socket.m_bActivity = false;
    }
    if (GetTimeSeconds() - idleStart > m_nIdleTimeout) Fail(Raise::kControl, TARN_ERROR_TIMEOUT);
    CheckAbort(Raise::kControl);
    if (!ended()) CheckLowSpeed(speed, socket, Raise::kControl);
  }
  CheckLocalFile(socket, Raise::kControl);
  if (SegmentReached(socket)) {
    StoreProgress(socket, start);
    return;
  }
  if (socket.HttpProtocolError()) Fail(Raise::kControl, TARN_ERROR_UNKNOWN);
  // Without a length or chunking the body ends with the connection; with
  // either, a close before the announced end is a short body.
  const bool framed = socket.m_reply.bChunked || socket.m_nContentLength >= 0;
  if (framed && !socket.BodyComplete()) Fail(Raise::kControl, TARN_ERROR_FILEUNAVAILABLE);
  // Over TLS a body that ends with the connection must end with the
  // session's own end too: a bare close may be an attacker cutting it short.
  if (!framed && socket.m_nCloseError == TLS_ERROR_TRUNCATED) Fail(Raise::kControl, TARN_ERROR_FILEUNAVAILABLE);
  StoreProgress(socket, start);
}

void CFtpClient::FinishHttpFile() {
  m_httpSocket.Close();
  while (m_httpSocket.FinishTransfer() == WSAEWOULDBLOCK) CheckAbort(Raise::kControl);
  CheckLocalFile(m_httpSocket, Raise::kControl);
  if (!m_httpSocket.m_bComplete) Fail(Raise::kControl, TARN_ERROR_UNKNOWN);
  m_httpSocket.Close();
}
