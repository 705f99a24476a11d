#include "platform/asyncsocket.h"

#include <QMetaObject>
#include <QObject>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "platform/ephemeral_ports.h"

namespace {

thread_local int t_nLastError = 0;
// The resolver's own words for the last failed lookup of this thread.
thread_local std::string t_strLookupError;

// The TLS sessions of connections handed over (Detach) and not yet adopted
// (Attach), by descriptor, with the name their certificate was checked for.
struct ParkedTls {
  std::unique_ptr<CTlsSession> session;
  std::string serverName;
};
std::mutex g_parkedMutex;
std::unordered_map<SOCKET, ParkedTls> g_parkedTls;

void ParkTls(SOCKET handle, ParkedTls parked) {
  std::lock_guard<std::mutex> lock(g_parkedMutex);
  g_parkedTls[handle] = std::move(parked);
}

ParkedTls TakeParkedTls(SOCKET handle) {
  std::lock_guard<std::mutex> lock(g_parkedMutex);
  const auto found = g_parkedTls.find(handle);
  if (found == g_parkedTls.end()) return {};
  ParkedTls parked = std::move(found->second);
  g_parkedTls.erase(found);
  return parked;
}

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

}  // namespace

// A socket address of either family.
struct CAsyncSocket::Address {
  sockaddr_storage storage{};
  socklen_t length = 0;

  int Family() const { return storage.ss_family; }
  const sockaddr* Get() const { return reinterpret_cast<const sockaddr*>(&storage); }
};

namespace {

using Address = CAsyncSocket::Address;

void SetPort(Address& address, unsigned port) {
  const auto portBytes = htons(static_cast<std::uint16_t>(port));
  if (address.Family() == AF_INET)
    reinterpret_cast<sockaddr_in&>(address.storage).sin_port = portBytes;
  else
    reinterpret_cast<sockaddr_in6&>(address.storage).sin6_port = portBytes;
}

// Port 0 is any free port, found without the kernel's slow search.
int BindLocal(SOCKET handle, Address local, unsigned port) {
  if (port != 0) return bind(handle, local.Get(), local.length);
  return CEphemeralPorts::OfThisSystem().Bind([&](unsigned picked) {
    SetPort(local, picked);
    return bind(handle, local.Get(), local.length);
  });
}

Address AnyIPv4(unsigned port) {
  Address address;
  auto& v4 = reinterpret_cast<sockaddr_in&>(address.storage);
  v4.sin_family = AF_INET;
  v4.sin_addr.s_addr = htonl(INADDR_ANY);
  v4.sin_port = htons(static_cast<std::uint16_t>(port));
  address.length = sizeof v4;
  return address;
}

// An IPv4 or IPv6 literal (brackets allowed around the latter).
bool ParseLiteral(const std::string& host, unsigned port, Address& address) {
  auto& v4 = reinterpret_cast<sockaddr_in&>(address.storage);
  if (inet_pton(AF_INET, host.c_str(), &v4.sin_addr) == 1) {
    v4.sin_family = AF_INET;
    v4.sin_port = htons(static_cast<std::uint16_t>(port));
    address.length = sizeof v4;
    return true;
  }
  auto& v6 = reinterpret_cast<sockaddr_in6&>(address.storage);
  if (inet_pton(AF_INET6, WithoutBrackets(host).c_str(), &v6.sin6_addr) == 1) {
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(static_cast<std::uint16_t>(port));
    address.length = sizeof v6;
    return true;
  }
  return false;
}

// The addresses of `host` in the system's order: a literal as it is, a name
// looked up for both families. Brackets are for IPv6 literals only.
int Resolve(const std::string& host, unsigned port, std::vector<Address>& addresses) {
  addresses.clear();
  Address literal;
  if (ParseLiteral(host, port, literal)) {
    addresses.push_back(literal);
    return 0;
  }
  if (host.empty() || host.front() == '[') {
    t_strLookupError = "not a host name or address";
    return WSAHOST_NOT_FOUND;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int result = getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (result != 0) {
    t_strLookupError = gai_strerror(result);
    return ErrorFromAddrinfo(result);
  }
  for (const addrinfo* entry = found; entry; entry = entry->ai_next) {
    if ((entry->ai_family != AF_INET && entry->ai_family != AF_INET6) || entry->ai_addrlen > sizeof(sockaddr_storage))
      continue;
    Address address;
    std::memcpy(&address.storage, entry->ai_addr, entry->ai_addrlen);
    address.length = entry->ai_addrlen;
    SetPort(address, port);
    addresses.push_back(address);
  }
  freeaddrinfo(found);
  if (addresses.empty()) t_strLookupError = "no IPv4 or IPv6 address";
  return addresses.empty() ? WSAHOST_NOT_FOUND : 0;
}

bool NameFromAddress(const sockaddr_storage& address, std::string& text, unsigned& port) {
  char buffer[INET6_ADDRSTRLEN] = {};
  const void* host = nullptr;
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    host = &v4.sin_addr;
    port = ntohs(v4.sin_port);
  } else if (address.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    host = &v6.sin6_addr;
    port = ntohs(v6.sin6_port);
  } else {
    return FailWith(WSAEAFNOSUPPORT);
  }
  if (!inet_ntop(address.ss_family, host, buffer, sizeof buffer)) return FailWithErrno(errno);
  text = buffer;
  return true;
}

// Errors that end a connection attempt rather than reject the call. Windows
// reports them through the connect notification even when they are known at
// once, as a refusal on the loopback interface is here.
bool IsConnectOutcome(int error) {
  return error == WSAECONNREFUSED || error == WSAETIMEDOUT || error == WSAENETUNREACH || error == WSAEHOSTUNREACH ||
         error == WSAECONNRESET;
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
//
// On a TLS connection readiness of the descriptor says little: a readable
// socket may hold only the session's own records, and received data may wait
// inside the session while the socket shows nothing. So the session is asked
// (Peek) what the peer sent, and data left in it is offered again from the
// event loop.
class CAsyncSocket::Watcher : public QObject {
 public:
  enum class Mode { Idle, Connecting, Handshaking, Connected, Listening };

  Watcher(CAsyncSocket& owner, SOCKET handle)
      : m_pOwner(&owner),
        m_hSocket(handle),
        m_readNotifier(handle, QSocketNotifier::Read),
        m_writeNotifier(handle, QSocketNotifier::Write) {
    m_readNotifier.setEnabled(false);
    m_writeNotifier.setEnabled(false);
    QObject::connect(&m_readNotifier, &QSocketNotifier::activated, this, [this] { OnReadable(); });
    QObject::connect(&m_writeNotifier, &QSocketNotifier::activated, this, [this] { OnWritable(); });
    m_receiveLater.setSingleShot(true);
    m_sendLater.setSingleShot(true);
    QObject::connect(&m_receiveLater, &QTimer::timeout, this, [this] { ReenableReceive(); });
    QObject::connect(&m_sendLater, &QTimer::timeout, this, [this] { ReenableSend(); });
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
    if (m_pTls) OfferPendingLater();
  }

  // The TCP connection is made; OnConnect waits for the end of the handshake.
  void StartHandshake(CTlsSession& session) {
    m_pTls = &session;
    m_mode = Mode::Handshaking;
    StepHandshake();
  }

  // A session that could not even be set up is reported like a failed
  // handshake, from the event loop.
  void ReportHandshakeFailureLater(int error) {
    m_mode = Mode::Idle;
    m_readNotifier.setEnabled(false);
    m_writeNotifier.setEnabled(false);
    QMetaObject::invokeMethod(
        this, [this, error] { Deliver([error](CAsyncSocket& socket) { socket.HandshakeEnded(error); }); },
        Qt::QueuedConnection);
  }

  // A connection handed over with its TLS session.
  void StartConnectedTls(CTlsSession& session) {
    m_pTls = &session;
    StartConnected();
  }

  void ReenableReceive() {
    if (m_mode != Mode::Connected || m_bCloseDelivered) return;
    m_readNotifier.setEnabled(true);
    if (!m_pTls) return;
    if (m_pTls->ReadWantsWrite()) m_writeNotifier.setEnabled(true);
    OfferPendingLater();
  }

  // One pending re-arming at a time: the earlier one stands.
  void ReenableReceiveAfter(int milliseconds) {
    if (!m_receiveLater.isActive()) m_receiveLater.start(milliseconds);
  }

  void ReenableSendAfter(int milliseconds) {
    if (!m_sendLater.isActive()) m_sendLater.start(milliseconds);
  }

  void ReenableAccept() {
    if (m_mode == Mode::Listening) m_readNotifier.setEnabled(true);
  }

  void ReenableSend() {
    if (m_mode != Mode::Connected) return;
    m_bSendArmed = true;
    m_writeNotifier.setEnabled(true);
  }

  // The owner stops watching. Inside one of our own notifications the object
  // lives until that notification returns; from a foreign thread (which may
  // not touch the notifiers) the owning thread deletes it.
  void Release() {
    m_pOwner = nullptr;
    m_pTls = nullptr;
    if (QThread::currentThread() != thread()) {
      deleteLater();
      return;
    }
    m_readNotifier.setEnabled(false);
    m_writeNotifier.setEnabled(false);
    m_receiveLater.stop();
    m_sendLater.stop();
    if (m_nDelivering > 0) {
      m_bReleased = true;
    } else {
      delete this;
    }
  }

 private:
  void OnReadable() {
    if (!m_pOwner) return;
    if (m_mode == Mode::Listening) {
      m_readNotifier.setEnabled(false);
      Deliver([](CAsyncSocket& socket) { socket.OnAccept(0); });
      return;
    }
    if (m_mode == Mode::Handshaking) {
      m_readNotifier.setEnabled(false);
      StepHandshake();
      return;
    }
    if (m_mode != Mode::Connected) {
      m_readNotifier.setEnabled(false);
      return;
    }
    if (m_pTls) {
      ProbeTls();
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
    DeliverClose(pending == 0 ? 0 : CloseReason(peekError));
  }

  void OnWritable() {
    if (!m_pOwner) return;
    m_writeNotifier.setEnabled(false);
    if (m_mode == Mode::Connecting) {
      FinishConnect(ErrorFromErrno(PendingSocketError(m_hSocket)));
      return;
    }
    if (m_mode == Mode::Handshaking) {
      StepHandshake();
      return;
    }
    if (m_mode != Mode::Connected) return;
    if (m_pTls && m_pTls->ReadWantsWrite() && !m_bCloseDelivered) {
      // A send notification that waits comes at the next writable moment.
      if (m_bSendArmed) m_writeNotifier.setEnabled(true);
      m_readNotifier.setEnabled(true);
      ProbeTls();  // last: the handler it runs may delete this watcher
      return;
    }
    m_bSendArmed = false;
    Deliver([](CAsyncSocket& socket) { socket.OnSend(0); });
  }

  void FinishConnect(int error) {
    if (m_mode != Mode::Connecting) return;
    m_mode = Mode::Idle;
    // The owner may move on to its next address, which replaces this watcher.
    Deliver([error](CAsyncSocket& socket) { socket.AttemptEnded(error); });
  }

  void StepHandshake() {
    switch (m_pTls->Handshake()) {
      case CTlsSession::Status::kWantRead:
        m_readNotifier.setEnabled(true);
        return;
      case CTlsSession::Status::kWantWrite:
        m_writeNotifier.setEnabled(true);
        return;
      case CTlsSession::Status::kDone:
        StartConnected();  // OnSend follows OnConnect, as on a plain connection
        Deliver([](CAsyncSocket& socket) { socket.HandshakeEnded(0); });
        return;
      default:
        m_mode = Mode::Idle;
        const int error = m_pTls->FailureCode();
        Deliver([error](CAsyncSocket& socket) { socket.HandshakeEnded(error); });
        return;
    }
  }

  // What the peer sent on a TLS connection: data, its end, or nothing yet.
  void ProbeTls() {
    switch (m_pTls->Peek()) {
      case CTlsSession::Status::kWantRead:
        return;  // only the session's own records: keep watching
      case CTlsSession::Status::kWantWrite:
        m_readNotifier.setEnabled(false);
        m_writeNotifier.setEnabled(true);
        return;
      case CTlsSession::Status::kDone:
        m_readNotifier.setEnabled(false);
        Deliver([](CAsyncSocket& socket) { socket.OnReceive(0); });
        return;
      case CTlsSession::Status::kClosed:
        m_readNotifier.setEnabled(false);
        DeliverClose(0);
        return;
      default:
        m_readNotifier.setEnabled(false);
        DeliverClose(TLS_ERROR_TRUNCATED);
        return;
    }
  }

  // Data the session holds is offered from the event loop, once, while the
  // receive notification is armed.
  void OfferPendingLater() {
    if (m_bOfferPosted || !m_pTls || !m_pTls->HasPending()) return;
    m_bOfferPosted = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
          m_bOfferPosted = false;
          if (m_pOwner && m_pTls && m_mode == Mode::Connected && m_readNotifier.isEnabled()) ProbeTls();
        },
        Qt::QueuedConnection);
  }

  void DeliverClose(int reason) {
    m_bCloseDelivered = true;
    Deliver([reason](CAsyncSocket& socket) { socket.OnClose(reason); });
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
  QTimer m_receiveLater;
  QTimer m_sendLater;
  Mode m_mode = Mode::Idle;
  CTlsSession* m_pTls = nullptr;  // the owner's session; null on a plain connection
  bool m_bCloseDelivered = false;
  bool m_bSendArmed = false;
  bool m_bOfferPosted = false;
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
  m_nFamily = 0;
  m_bFresh = false;
  StartWatching();
  m_watcher->StartConnected();
}

bool CAsyncSocket::Create(unsigned port, const char* address) {
  if (IsOpen()) return FailWith(WSAEINVAL);
  if (port > 65535) return FailWith(WSAEINVAL);
  Address local = AnyIPv4(port);
  m_bound.reset();
  if (address && *address) {
    std::vector<Address> found;
    const int error = Resolve(address, port, found);
    if (error != 0) return FailWith(error);
    local = found.front();
    m_bound = std::make_unique<Address>(local);
  }
  const SOCKET handle = socket(local.Family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (handle == INVALID_SOCKET) return FailWithErrno(errno);
  if (port != 0) {
    // A fixed port is usually a listening one that may have been used moments ago.
    const int on = 1;
    setsockopt(handle, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  }
  if (BindLocal(handle, local, port) != 0) {
    const int error = errno;
    ::close(handle);
    return FailWithErrno(error);
  }
  m_hSocket = handle;
  m_nFamily = local.Family();
  m_bFresh = true;
  StartWatching();
  return true;
}

void CAsyncSocket::EnableTls(const std::string& serverName, const TlsResumeTicket& resume) {
  m_strTlsServer = serverName;
  m_tlsResume = serverName.empty() ? nullptr : resume;
  m_bTlsLater = false;
}

void CAsyncSocket::ExpectTls(const std::string& serverName) {
  EnableTls(serverName);
  m_bTlsLater = !serverName.empty();
}

bool CAsyncSocket::StartTls(const std::string& serverName, const TlsResumeTicket& resume) {
  if (!IsOpen() || !m_watcher || m_watcher->GetMode() != Watcher::Mode::Connected || m_tls || serverName.empty())
    return FailWith(WSAEINVAL);
  EnableTls(serverName, resume);
  m_strTlsError.clear();
  StartHandshake();
  return true;
}

TlsResumeTicket CAsyncSocket::GetTlsResumeTicket() const { return m_tls ? m_tls->ResumeTicket() : nullptr; }

bool CAsyncSocket::Connect(const std::string& host, unsigned port) {
  if (!IsOpen() || !m_watcher) return FailWith(WSAENOTSOCK);
  if (m_watcher->GetMode() == Watcher::Mode::Connecting || m_watcher->GetMode() == Watcher::Mode::Handshaking)
    return FailWith(WSAEALREADY);
  if (m_watcher->GetMode() != Watcher::Mode::Idle) return FailWith(WSAEISCONN);
  if (port == 0 || port > 65535) return FailWith(WSAEADDRNOTAVAIL);
  const int lookupError = Resolve(host, port, m_targets);
  if (lookupError != 0) return FailWith(lookupError);
  if (m_bound) {
    // A socket bound to an address speaks only that address's family.
    const int family = m_bound->Family();
    m_targets.erase(std::remove_if(m_targets.begin(), m_targets.end(),
                                   [family](const Address& a) { return a.Family() != family; }),
                    m_targets.end());
    if (m_targets.empty()) return FailWith(WSAEAFNOSUPPORT);
  }
  m_nNextTarget = 0;
  m_strTlsError.clear();
  int error = 0;
  if (StartNextAttempt(error)) return FailWith(WSAEWOULDBLOCK);
  if (!IsConnectOutcome(error)) return FailWith(error);
  m_watcher->ReportConnectLater(error);
  return FailWith(WSAEWOULDBLOCK);
}

// Once none is left, `error` is why the last address that could be tried
// failed (a connect outcome such as WSAECONNREFUSED), or else why the last
// one could not be tried at all.
bool CAsyncSocket::StartNextAttempt(int& error) {
  int outcome = 0;
  while (m_nNextTarget < m_targets.size()) {
    const Address& target = m_targets[m_nNextTarget++];
    if (!PrepareDescriptorFor(target.Family(), error)) continue;
    m_bFresh = false;
    if (connect(m_hSocket, target.Get(), target.length) == 0 || errno == EINPROGRESS) {
      m_watcher->StartConnecting();
      return true;
    }
    error = ErrorFromErrno(errno);
    if (IsConnectOutcome(error)) outcome = error;
  }
  if (outcome != 0) error = outcome;
  return false;
}

// A fresh descriptor of the family: the one Create made while it is unused,
// else a new one (an attempt that failed leaves a socket unfit for another).
bool CAsyncSocket::PrepareDescriptorFor(int family, int& error) {
  if (m_bFresh && m_nFamily == family) return true;
  const SOCKET handle = socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (handle == INVALID_SOCKET || (m_bound && bind(handle, m_bound->Get(), m_bound->length) != 0)) {
    error = ErrorFromErrno(errno);
    if (handle != INVALID_SOCKET) ::close(handle);
    return false;
  }
  StopWatching();
  ::close(m_hSocket);
  m_hSocket = handle;
  m_nFamily = family;
  m_bFresh = true;
  StartWatching();
  return true;
}

void CAsyncSocket::AttemptEnded(int error) {
  if (error != 0) {
    int nextError = 0;
    if (StartNextAttempt(nextError)) return;
    if (IsConnectOutcome(nextError)) error = nextError;
  }
  if (error == 0 && IsTls() && !m_bTlsLater) {
    StartHandshake();
    return;
  }
  if (error == 0) m_watcher->StartConnected();  // OnSend follows OnConnect, as on Windows
  OnConnect(error);
}

void CAsyncSocket::StartHandshake() {
  m_tls = std::make_unique<CTlsSession>(m_hSocket, m_strTlsServer, m_tlsResume);
  if (m_tls->IsValid()) {
    m_watcher->StartHandshake(*m_tls);
    return;
  }
  // Reported from the event loop, as every outcome of a handshake is.
  m_watcher->ReportHandshakeFailureLater(m_tls->FailureCode());
}

void CAsyncSocket::HandshakeEnded(int error) {
  if (error != 0) {
    m_strTlsError = m_tls->FailureText();
    m_tls.reset();
  }
  OnConnect(error);
}

bool CAsyncSocket::Listen(int backlog) {
  if (!IsOpen() || !m_watcher) return FailWith(WSAENOTSOCK);
  if (m_watcher->GetMode() != Watcher::Mode::Idle) return FailWith(WSAEISCONN);
  const int on = 1;
  setsockopt(m_hSocket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (listen(m_hSocket, backlog) != 0) return FailWithErrno(errno);
  m_bFresh = false;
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
  // A TLS connection without its session (not yet, or no longer, set up)
  // carries nothing: never plain text in its place.
  if (IsTls()) return m_tls ? ReceiveTls(buffer, length) : FailWithCount(WSAENOTCONN);
  const ssize_t count = recv(m_hSocket, buffer, static_cast<size_t>(length), 0);
  const int error = errno;
  if (m_watcher) m_watcher->ReenableReceive();
  if (count < 0) return FailWithCount(ErrorFromErrno(error));
  return static_cast<int>(count);
}

int CAsyncSocket::ReceiveToPipe(int pipeFd, int length) {
  if (!IsOpen()) return FailWithCount(WSAENOTSOCK);
  if (length < 0) return FailWithCount(WSAEINVAL);
#ifdef __linux__
  if (IsTls()) return FailWithCount(WSAEOPNOTSUPP);  // only the session can read its records
  const ssize_t count = splice(m_hSocket, nullptr, pipeFd, nullptr, static_cast<size_t>(length),
                               SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
  const int error = errno;
  if (m_watcher) m_watcher->ReenableReceive();
  if (count >= 0) return static_cast<int>(count);
  return FailWithCount(error == EINVAL || error == ENOSYS ? WSAEOPNOTSUPP : ErrorFromErrno(error));
#else
  return FailWithCount(WSAEOPNOTSUPP);
#endif
}

// Fills the buffer from as many records as the session has, so a large read
// is not cut at the first record's end.
int CAsyncSocket::ReceiveTls(void* buffer, int length) {
  if (!m_watcher || m_watcher->GetMode() != Watcher::Mode::Connected) return FailWithCount(WSAENOTCONN);
  auto* bytes = static_cast<char*>(buffer);
  int total = 0;
  CTlsSession::Status status = CTlsSession::Status::kDone;
  while (total < length && status == CTlsSession::Status::kDone) {
    int count = 0;
    status = m_tls->Read(bytes + total, length - total, count);
    total += count;
  }
  m_watcher->ReenableReceive();
  if (total > 0 || length == 0) return total;
  switch (status) {
    case CTlsSession::Status::kWantRead:
    case CTlsSession::Status::kWantWrite:
      return FailWithCount(WSAEWOULDBLOCK);
    case CTlsSession::Status::kClosed:
    case CTlsSession::Status::kTruncated:
      return 0;  // the close notification says whether the end was proper
    default:
      return FailWithCount(WSAECONNRESET);
  }
}

void CAsyncSocket::ReceiveLater(int milliseconds) {
  if (m_watcher) m_watcher->ReenableReceiveAfter(milliseconds);
}

void CAsyncSocket::SendLater(int milliseconds) {
  if (m_watcher) m_watcher->ReenableSendAfter(milliseconds);
}

int CAsyncSocket::Send(const void* buffer, int length) {
  if (!IsOpen()) return FailWithCount(WSAENOTSOCK);
  if (length < 0) return FailWithCount(WSAEINVAL);
  if (IsTls()) return m_tls ? SendTls(buffer, length) : FailWithCount(WSAENOTCONN);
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

int CAsyncSocket::SendTls(const void* buffer, int length) {
  if (!m_watcher || m_watcher->GetMode() != Watcher::Mode::Connected) return FailWithCount(WSAENOTCONN);
  if (m_bSendShutDown) return FailWithCount(WSAESHUTDOWN);
  if (length == 0) return 0;
  int count = 0;
  switch (m_tls->Write(buffer, length, count)) {
    case CTlsSession::Status::kDone:
      return count;
    case CTlsSession::Status::kWantRead:
    case CTlsSession::Status::kWantWrite:
      m_watcher->ReenableSend();
      return FailWithCount(WSAEWOULDBLOCK);
    default:
      return FailWithCount(WSAECONNRESET);
  }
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
  if (m_tls && how != SD_RECEIVE) m_tls->Shutdown();
  if (shutdown(m_hSocket, direction) != 0) return FailWithErrno(errno);
  if (how != SD_RECEIVE) m_bSendShutDown = true;
  return true;
}

void CAsyncSocket::EndTls() {
  if (!m_tls) return;
  m_tls->Shutdown();
  m_tls.reset();
}

void CAsyncSocket::Close() {
  if (!IsOpen()) return;
  StopWatching();  // before the descriptor goes, so no notifier watches a stale number
  EndTls();
  ::close(m_hSocket);
  m_hSocket = INVALID_SOCKET;
  m_bFresh = false;
  m_targets.clear();
}

bool CAsyncSocket::GetSockName(std::string& address, unsigned& port) const {
  if (!IsOpen()) return FailWith(WSAENOTSOCK);
  sockaddr_storage local{};
  socklen_t length = sizeof local;
  if (getsockname(m_hSocket, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
    return FailWithErrno(errno);
  }
  return NameFromAddress(local, address, port);
}

bool CAsyncSocket::GetPeerName(std::string& address, unsigned& port) const {
  if (!IsOpen()) return FailWith(WSAENOTSOCK);
  sockaddr_storage remote{};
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
  sockaddr_storage remote{};
  socklen_t remoteLength = sizeof remote;
  const bool connected =
      getpeername(handle, reinterpret_cast<sockaddr*>(&remote), &remoteLength) == 0;

  m_hSocket = handle;
  m_nFamily = 0;
  m_bFresh = false;
  m_bound.reset();
  ParkedTls parked = TakeParkedTls(handle);
  EnableTls(parked.serverName);
  m_tls = std::move(parked.session);
  StartWatching();
  if (listening) {
    m_watcher->StartListening();
  } else if (connected && m_tls) {
    m_watcher->StartConnectedTls(*m_tls);
  } else if (connected) {
    m_watcher->StartConnected();
  }
  return true;
}

SOCKET CAsyncSocket::Detach() {
  // A connection that is still securing itself cannot be handed over; a
  // secured one leaves its session with the descriptor for Attach.
  if (IsTls() && (!m_tls || !m_watcher || m_watcher->GetMode() != Watcher::Mode::Connected)) {
    SetLastError(WSAEOPNOTSUPP);
    return INVALID_SOCKET;
  }
  StopWatching();
  if (m_tls) ParkTls(m_hSocket, ParkedTls{std::move(m_tls), m_strTlsServer});
  EnableTls(std::string());
  const SOCKET handle = m_hSocket;
  m_hSocket = INVALID_SOCKET;
  m_bFresh = false;
  return handle;
}

int CAsyncSocket::GetLastError() { return t_nLastError; }

std::string CAsyncSocket::GetLastLookupError() { return t_strLookupError; }

bool CAsyncSocket::IsLookupError(int error) {
  return error == WSAHOST_NOT_FOUND || error == WSATRY_AGAIN || error == WSANO_DATA;
}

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
