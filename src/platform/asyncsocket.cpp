#include "platform/asyncsocket.h"

#include <QMetaObject>
#include <QObject>
#include <QSocketNotifier>
#include <QThread>
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

namespace {

thread_local int t_nLastError = 0;

bool FailWith(int error) {
  CAsyncSocket::SetLastError(error);
  return false;
}

int FailWithCount(int error) {
  CAsyncSocket::SetLastError(error);
  return SOCKET_ERROR;
}

bool FailWithErrno(int errnoValue) { return FailWith(CAsyncSocket::ErrorFromErrno(errnoValue)); }

bool IsWouldBlock(int errnoValue) { return errnoValue == EAGAIN || errnoValue == EWOULDBLOCK; }

int ErrorFromAddrinfo(int result) {
  switch (result) {
    case EAI_AGAIN:
      return WSATRY_AGAIN;
    case EAI_NODATA:
    case EAI_ADDRFAMILY:
      return WSANO_DATA;
    case EAI_SYSTEM:
      return CAsyncSocket::ErrorFromErrno(errno);
    case EAI_MEMORY:
      return WSAENOBUFS;
    default:
      return WSAHOST_NOT_FOUND;
  }
}

// A dotted address is taken as it is; anything else is looked up, IPv4 only,
// because the PORT command can only announce an IPv4 address.
int ResolveIPv4(const std::string& host, in_addr& address) {
  if (inet_pton(AF_INET, host.c_str(), &address) == 1) return 0;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int result = getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (result != 0) return ErrorFromAddrinfo(result);
  if (!found) return WSAHOST_NOT_FOUND;
  address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
  freeaddrinfo(found);
  return 0;
}

sockaddr_in MakeAddress(in_addr host, unsigned port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr = host;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  return address;
}

bool NameFromAddress(const sockaddr_in& address, std::string& text, unsigned& port) {
  char buffer[INET_ADDRSTRLEN] = {};
  if (!inet_ntop(AF_INET, &address.sin_addr, buffer, sizeof buffer)) return FailWithErrno(errno);
  text = buffer;
  port = ntohs(address.sin_port);
  return true;
}

// Errors that end a connection attempt rather than reject the call. Windows
// reports them through the connect notification even when they are known at
// once, as a refusal on the loopback interface is here.
bool IsConnectOutcome(int errnoValue) {
  return errnoValue == ECONNREFUSED || errnoValue == ETIMEDOUT || errnoValue == ENETUNREACH ||
         errnoValue == EHOSTUNREACH || errnoValue == ECONNRESET;
}

// The reason a connection ended, as the close notification reports it.
int CloseReason(int errnoValue) {
  return errnoValue == EPIPE ? WSAECONNRESET : CAsyncSocket::ErrorFromErrno(errnoValue);
}

int PendingSocketError(SOCKET handle) {
  int error = 0;
  socklen_t length = sizeof error;
  if (getsockopt(handle, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
  return error;
}

bool MakeNonBlocking(SOCKET handle) {
  const int status = fcntl(handle, F_GETFL);
  const int descriptor = fcntl(handle, F_GETFD);
  return status != -1 && descriptor != -1 && fcntl(handle, F_SETFL, status | O_NONBLOCK) != -1 &&
         fcntl(handle, F_SETFD, descriptor | FD_CLOEXEC) != -1;
}

}  // namespace

// Watches one descriptor on the thread that created it and turns readiness
// into the notifications of the Windows asynchronous select. Each one-shot
// notification disables its notifier until the call that re-enables it on
// Windows (Receive, Accept, a Send that would block), so a handler that leaves
// the data where it is never makes the thread spin.
class CAsyncSocket::Watcher : public QObject {
 public:
  enum class Mode { Idle, Connecting, Connected, Listening };

  Watcher(CAsyncSocket& owner, SOCKET handle)
      : m_pOwner(&owner),
        m_hSocket(handle),
        m_readNotifier(handle, QSocketNotifier::Read),
        m_writeNotifier(handle, QSocketNotifier::Write) {
    m_readNotifier.setEnabled(false);
    m_writeNotifier.setEnabled(false);
    QObject::connect(&m_readNotifier, &QSocketNotifier::activated, this, [this] { OnReadable(); });
    QObject::connect(&m_writeNotifier, &QSocketNotifier::activated, this, [this] { OnWritable(); });
  }

  Mode GetMode() const { return m_mode; }

  void StartConnecting() {
    m_mode = Mode::Connecting;
    m_writeNotifier.setEnabled(true);
  }

  // An attempt that failed at once is still reported by notification, from
  // the event loop, never from inside Connect.
  void ReportConnectLater(int error) {
    m_mode = Mode::Connecting;
    QMetaObject::invokeMethod(
        this, [this, error] { FinishConnect(error); }, Qt::QueuedConnection);
  }

  void StartListening() {
    m_mode = Mode::Listening;
    m_readNotifier.setEnabled(true);
  }

  // A connection that is made: data and the peer's close are watched, and
  // one send notification says that it can take data.
  void StartConnected() {
    m_mode = Mode::Connected;
    m_readNotifier.setEnabled(!m_bCloseDelivered);
    m_writeNotifier.setEnabled(true);
  }

  void ReenableReceive() {
    if (m_mode == Mode::Connected && !m_bCloseDelivered) m_readNotifier.setEnabled(true);
  }

  void ReenableAccept() {
    if (m_mode == Mode::Listening) m_readNotifier.setEnabled(true);
  }

  void ReenableSend() {
    if (m_mode == Mode::Connected) m_writeNotifier.setEnabled(true);
  }

  // The owner stops watching. Inside one of our own notifications the object
  // lives until that notification returns; from a foreign thread (which may
  // not touch the notifiers) the owning thread deletes it.
  void Release() {
    m_pOwner = nullptr;
    if (QThread::currentThread() != thread()) {
      deleteLater();
      return;
    }
    m_readNotifier.setEnabled(false);
    m_writeNotifier.setEnabled(false);
    if (m_nDelivering > 0) {
      m_bReleased = true;
    } else {
      delete this;
    }
  }

 private:
  void OnReadable() {
    if (m_mode == Mode::Listening) {
      m_readNotifier.setEnabled(false);
      Deliver([](CAsyncSocket& socket) { socket.OnAccept(0); });
      return;
    }
    if (m_mode != Mode::Connected) {
      m_readNotifier.setEnabled(false);
      return;
    }
    // Peeking tells pending data from the peer's close without consuming
    // anything: the close is reported only once no data is left.
    char byte;
    const ssize_t pending = recv(m_hSocket, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    const int peekError = errno;
    if (pending < 0 && (IsWouldBlock(peekError) || peekError == EINTR)) return;
    m_readNotifier.setEnabled(false);
    if (pending > 0) {
      Deliver([](CAsyncSocket& socket) { socket.OnReceive(0); });
      return;
    }
    m_bCloseDelivered = true;
    const int reason = pending == 0 ? 0 : CloseReason(peekError);
    Deliver([reason](CAsyncSocket& socket) { socket.OnClose(reason); });
  }

  void OnWritable() {
    m_writeNotifier.setEnabled(false);
    if (m_mode == Mode::Connecting) {
      FinishConnect(ErrorFromErrno(PendingSocketError(m_hSocket)));
      return;
    }
    if (m_mode == Mode::Connected) Deliver([](CAsyncSocket& socket) { socket.OnSend(0); });
  }

  void FinishConnect(int error) {
    if (m_mode != Mode::Connecting) return;
    if (error == 0) {
      StartConnected();  // OnSend follows OnConnect, as on Windows
    } else {
      m_mode = Mode::Idle;
    }
    Deliver([error](CAsyncSocket& socket) { socket.OnConnect(error); });
  }

  // Runs one handler of the owner. The handler may close or delete its
  // socket; then this watcher is released and must not be touched after.
  template <typename Handler>
  void Deliver(Handler handler) {
    CAsyncSocket* owner = m_pOwner;
    if (!owner) return;
    ++m_nDelivering;
    handler(*owner);
    --m_nDelivering;
    if (m_bReleased && m_nDelivering == 0) delete this;
  }

  std::atomic<CAsyncSocket*> m_pOwner;
  SOCKET m_hSocket;
  QSocketNotifier m_readNotifier;
  QSocketNotifier m_writeNotifier;
  Mode m_mode = Mode::Idle;
  bool m_bCloseDelivered = false;
  int m_nDelivering = 0;
  bool m_bReleased = false;
};

CAsyncSocket::CAsyncSocket() = default;

CAsyncSocket::~CAsyncSocket() { Close(); }

void CAsyncSocket::StartWatching() { m_watcher.reset(new Watcher(*this, m_hSocket)); }

void CAsyncSocket::StopWatching() {
  if (m_watcher) m_watcher.release()->Release();
  m_bSendShutDown = false;
}

void CAsyncSocket::AdoptConnected(SOCKET handle) {
  m_hSocket = handle;
  StartWatching();
  m_watcher->StartConnected();
}

bool CAsyncSocket::Create(unsigned port, const char* address) {
  if (IsOpen()) return FailWith(WSAEINVAL);
  if (port > 65535) return FailWith(WSAEINVAL);
  in_addr host{htonl(INADDR_ANY)};
  if (address && *address) {
    const int error = ResolveIPv4(address, host);
    if (error != 0) return FailWith(error);
  }
  const SOCKET handle = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (handle == INVALID_SOCKET) return FailWithErrno(errno);
  if (port != 0) {
    // A fixed port is usually a listening one that may have been used moments ago.
    const int on = 1;
    setsockopt(handle, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  }
  const sockaddr_in local = MakeAddress(host, port);
  if (bind(handle, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    const int error = errno;
    ::close(handle);
    return FailWithErrno(error);
  }
  m_hSocket = handle;
  StartWatching();
  return true;
}

bool CAsyncSocket::Connect(const std::string& host, unsigned port) {
  if (!IsOpen() || !m_watcher) return FailWith(WSAENOTSOCK);
  if (m_watcher->GetMode() == Watcher::Mode::Connecting) return FailWith(WSAEALREADY);
  if (m_watcher->GetMode() != Watcher::Mode::Idle) return FailWith(WSAEISCONN);
  if (port == 0 || port > 65535) return FailWith(WSAEADDRNOTAVAIL);
  in_addr address{};
  const int lookupError = ResolveIPv4(host, address);
  if (lookupError != 0) return FailWith(lookupError);
  const sockaddr_in remote = MakeAddress(address, port);
  if (connect(m_hSocket, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) == 0 ||
      errno == EINPROGRESS) {
    m_watcher->StartConnecting();
    return FailWith(WSAEWOULDBLOCK);
  }
  const int error = errno;
  if (!IsConnectOutcome(error)) return FailWithErrno(error);
  m_watcher->ReportConnectLater(ErrorFromErrno(error));
  return FailWith(WSAEWOULDBLOCK);
}

bool CAsyncSocket::Listen(int backlog) {
  if (!IsOpen() || !m_watcher) return FailWith(WSAENOTSOCK);
  if (m_watcher->GetMode() != Watcher::Mode::Idle) return FailWith(WSAEISCONN);
  const int on = 1;
  setsockopt(m_hSocket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (listen(m_hSocket, backlog) != 0) return FailWithErrno(errno);
  m_watcher->StartListening();
  return true;
}

bool CAsyncSocket::Accept(CAsyncSocket& connected) {
  if (!IsOpen() || !m_watcher) return FailWith(WSAENOTSOCK);
  if (m_watcher->GetMode() != Watcher::Mode::Listening || connected.IsOpen()) {
    return FailWith(WSAEINVAL);
  }
  const SOCKET handle = accept4(m_hSocket, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  const int error = errno;
  m_watcher->ReenableAccept();
  if (handle == INVALID_SOCKET) return FailWithErrno(error);
  connected.AdoptConnected(handle);
  return true;
}

int CAsyncSocket::Receive(void* buffer, int length) {
  if (!IsOpen()) return FailWithCount(WSAENOTSOCK);
  if (length < 0) return FailWithCount(WSAEINVAL);
  const ssize_t count = recv(m_hSocket, buffer, static_cast<size_t>(length), 0);
  const int error = errno;
  if (m_watcher) m_watcher->ReenableReceive();
  if (count < 0) return FailWithCount(ErrorFromErrno(error));
  return static_cast<int>(count);
}

int CAsyncSocket::Send(const void* buffer, int length) {
  if (!IsOpen()) return FailWithCount(WSAENOTSOCK);
  if (length < 0) return FailWithCount(WSAEINVAL);
  // MSG_NOSIGNAL: a peer that is gone must give an error, not SIGPIPE.
  const ssize_t count = send(m_hSocket, buffer, static_cast<size_t>(length), MSG_NOSIGNAL);
  if (count >= 0) return static_cast<int>(count);
  const int error = errno;
  if (IsWouldBlock(error)) {
    if (m_watcher) m_watcher->ReenableSend();
    return FailWithCount(WSAEWOULDBLOCK);
  }
  if (error == EPIPE) return FailWithCount(m_bSendShutDown ? WSAESHUTDOWN : WSAECONNRESET);
  return FailWithCount(ErrorFromErrno(error));
}

bool CAsyncSocket::ShutDown(int how) {
  if (!IsOpen()) return FailWith(WSAENOTSOCK);
  int direction;
  switch (how) {
    case SD_RECEIVE:
      direction = SHUT_RD;
      break;
    case SD_SEND:
      direction = SHUT_WR;
      break;
    case SD_BOTH:
      direction = SHUT_RDWR;
      break;
    default:
      return FailWith(WSAEINVAL);
  }
  if (shutdown(m_hSocket, direction) != 0) return FailWithErrno(errno);
  if (how != SD_RECEIVE) m_bSendShutDown = true;
  return true;
}

void CAsyncSocket::Close() {
  if (!IsOpen()) return;
  StopWatching();  // before the descriptor goes, so no notifier watches a stale number
  ::close(m_hSocket);
  m_hSocket = INVALID_SOCKET;
}

bool CAsyncSocket::GetSockName(std::string& address, unsigned& port) const {
  if (!IsOpen()) return FailWith(WSAENOTSOCK);
  sockaddr_in local{};
  socklen_t length = sizeof local;
  if (getsockname(m_hSocket, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
    return FailWithErrno(errno);
  }
  return NameFromAddress(local, address, port);
}

bool CAsyncSocket::GetPeerName(std::string& address, unsigned& port) const {
  if (!IsOpen()) return FailWith(WSAENOTSOCK);
  sockaddr_in remote{};
  socklen_t length = sizeof remote;
  if (getpeername(m_hSocket, reinterpret_cast<sockaddr*>(&remote), &length) != 0) {
    return FailWithErrno(errno);
  }
  return NameFromAddress(remote, address, port);
}

bool CAsyncSocket::SetSockOpt(int optionName, const void* value, int length, int level) {
  if (!IsOpen()) return FailWith(WSAENOTSOCK);
  if (length < 0) return FailWith(WSAEFAULT);
  if (setsockopt(m_hSocket, level, optionName, value, static_cast<socklen_t>(length)) != 0) {
    return FailWithErrno(errno);
  }
  return true;
}

bool CAsyncSocket::Attach(SOCKET handle) {
  if (IsOpen() || handle == INVALID_SOCKET) return FailWith(WSAEINVAL);
  int type = 0;
  socklen_t length = sizeof type;
  if (getsockopt(handle, SOL_SOCKET, SO_TYPE, &type, &length) != 0) return FailWithErrno(errno);
  if (type != SOCK_STREAM) return FailWith(WSAENOTSOCK);
  if (!MakeNonBlocking(handle)) return FailWithErrno(errno);

  int listening = 0;
  length = sizeof listening;
  getsockopt(handle, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length);
  sockaddr_in remote{};
  socklen_t remoteLength = sizeof remote;
  const bool connected =
      getpeername(handle, reinterpret_cast<sockaddr*>(&remote), &remoteLength) == 0;

  m_hSocket = handle;
  StartWatching();
  if (listening) {
    m_watcher->StartListening();
  } else if (connected) {
    m_watcher->StartConnected();
  }
  return true;
}

SOCKET CAsyncSocket::Detach() {
  StopWatching();
  const SOCKET handle = m_hSocket;
  m_hSocket = INVALID_SOCKET;
  return handle;
}

int CAsyncSocket::GetLastError() { return t_nLastError; }

void CAsyncSocket::SetLastError(int error) { t_nLastError = error; }

int CAsyncSocket::ErrorFromErrno(int errnoValue) {
  switch (errnoValue) {
    case 0:
      return 0;
    case EINTR:
      return WSAEINTR;
    case EBADF:
      return WSAEBADF;
    case EACCES:
    case EPERM:
      return WSAEACCES;
    case EFAULT:
      return WSAEFAULT;
    case EMFILE:
    case ENFILE:
      return WSAEMFILE;
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case EAGAIN:
    case EINPROGRESS:  // Windows reports a connect in progress as would-block
      return WSAEWOULDBLOCK;
    case EALREADY:
      return WSAEALREADY;
    case ENOTSOCK:
      return WSAENOTSOCK;
    case EMSGSIZE:
      return WSAEMSGSIZE;
    case EOPNOTSUPP:
      return WSAEOPNOTSUPP;
    case EAFNOSUPPORT:
      return WSAEAFNOSUPPORT;
    case EADDRINUSE:
      return WSAEADDRINUSE;
    case EADDRNOTAVAIL:
      return WSAEADDRNOTAVAIL;
    case ENETDOWN:
      return WSAENETDOWN;
    case ENETUNREACH:
      return WSAENETUNREACH;
    case ENETRESET:
      return WSAENETRESET;
    case ECONNABORTED:
      return WSAECONNABORTED;
    case ECONNRESET:
      return WSAECONNRESET;
    case ENOBUFS:
    case ENOMEM:
      return WSAENOBUFS;
    case EISCONN:
      return WSAEISCONN;
    case ENOTCONN:
      return WSAENOTCONN;
    case EPIPE:
    case ESHUTDOWN:
      return WSAESHUTDOWN;
    case ETIMEDOUT:
      return WSAETIMEDOUT;
    case ECONNREFUSED:
      return WSAECONNREFUSED;
    case EHOSTDOWN:
      return WSAEHOSTDOWN;
    case EHOSTUNREACH:
      return WSAEHOSTUNREACH;
    default:
      return WSAEINVAL;
  }
}
