#pragma once
// A non-blocking TCP socket (a plain POSIX descriptor, IPv4 or IPv6) whose
// readiness is watched by QSocketNotifiers of the thread that created or
// attached it, optionally carrying TLS. The notifications follow the Windows
// asynchronous select:
//   OnReceive  while received data is pending (again after each Receive that
//              leaves data behind);
//   OnSend     once after the connection is made (connected, accepted or
//              attached), and again after a Send that would have blocked, once
//              the socket can take data;
//   OnConnect  when a Connect in progress has finished (error 0 or the reason);
//   OnAccept   while a connection waits on a listening socket;
//   OnClose    once, when the peer has closed, after all pending data was
//              offered through OnReceive (error 0, or the reason on a reset).
// Notifications are delivered only while the owning thread pumps its events,
// and never after Close, Detach or destruction. A socket is used, closed and
// destroyed on its owning thread; a handler may close or delete its own object.
// Errors are Windows Sockets numbers (see the WSAE* constants), read with
// GetLastError() right after a failing call, per thread; a TLS connection adds
// the TLS_ERROR_* numbers of tls_session.h.
//
// With EnableTls before Connect, the connection is secured before anything
// else happens on it: OnConnect comes once the TLS handshake is done and the
// server's certificate verified (or with TLS_ERROR_CERTIFICATE or
// TLS_ERROR_HANDSHAKE, and GetTlsError saying why); Receive and Send then
// carry the plain bytes, and every notification keeps its meaning.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/tls_session.h"

using SOCKET = int;
constexpr SOCKET INVALID_SOCKET = -1;
constexpr int SOCKET_ERROR = -1;

constexpr int WSAEINTR = 10004;
constexpr int WSAEBADF = 10009;
constexpr int WSAEACCES = 10013;
constexpr int WSAEFAULT = 10014;
constexpr int WSAEINVAL = 10022;
constexpr int WSAEMFILE = 10024;
constexpr int WSAEWOULDBLOCK = 10035;
constexpr int WSAEINPROGRESS = 10036;
constexpr int WSAEALREADY = 10037;
constexpr int WSAENOTSOCK = 10038;
constexpr int WSAEMSGSIZE = 10040;
constexpr int WSAEOPNOTSUPP = 10045;
constexpr int WSAEAFNOSUPPORT = 10047;
constexpr int WSAEADDRINUSE = 10048;
constexpr int WSAEADDRNOTAVAIL = 10049;
constexpr int WSAENETDOWN = 10050;
constexpr int WSAENETUNREACH = 10051;
constexpr int WSAENETRESET = 10052;
constexpr int WSAECONNABORTED = 10053;
constexpr int WSAECONNRESET = 10054;
constexpr int WSAENOBUFS = 10055;
constexpr int WSAEISCONN = 10056;
constexpr int WSAENOTCONN = 10057;
constexpr int WSAESHUTDOWN = 10058;
constexpr int WSAETIMEDOUT = 10060;
constexpr int WSAECONNREFUSED = 10061;
constexpr int WSAEHOSTDOWN = 10064;
constexpr int WSAEHOSTUNREACH = 10065;
constexpr int WSAHOST_NOT_FOUND = 11001;
constexpr int WSATRY_AGAIN = 11002;
constexpr int WSANO_DATA = 11004;

// ShutDown directions.
constexpr int SD_RECEIVE = 0;
constexpr int SD_SEND = 1;
constexpr int SD_BOTH = 2;

class CAsyncSocket {
 public:
  CAsyncSocket();
  virtual ~CAsyncSocket();  // closes the socket

  CAsyncSocket(const CAsyncSocket&) = delete;
  CAsyncSocket& operator=(const CAsyncSocket&) = delete;

  // Creates a non-blocking TCP socket bound to `address`:`port` (any IPv4
  // address and an ephemeral port by default) and starts watching it on this
  // thread. An IPv6 address (with or without brackets) gives an IPv6 socket.
  bool Create(unsigned port = 0, const char* address = nullptr);
  // Starts connecting. `host` is a name, an IPv4 address, or an IPv6 address
  // with or without brackets. A name is resolved to all its IPv4 and IPv6
  // addresses (WSAHOST_NOT_FOUND when it has none), tried in the order the
  // system gives them until one connects; the socket takes the family of the
  // address it tries (one created bound to a given address keeps to its
  // family). As on Windows it returns false with WSAEWOULDBLOCK whenever the
  // attempt was started, even if it already ended: OnConnect always reports
  // the outcome (0, or the last address's WSAECONNREFUSED, ...).
  bool Connect(const std::string& host, unsigned port);
  // Makes the next Connect a TLS connection to `serverName` (the name the
  // certificate must bear, sent as SNI; an IP address is checked against the
  // certificate's addresses); an empty name makes it a plain one. With
  // `resume` the handshake offers to resume that session. TLS connections are
  // handed over (Detach, Attach) with their session.
  void EnableTls(const std::string& serverName, const TlsResumeTicket& resume = nullptr);
  // Secures a connection that is made (plain so far): the handshake starts at
  // once, and OnConnect reports its end as after a Connect with EnableTls
  // (OnReceive and OnSend wait for it). false when the socket is not a plain
  // connected one, or the session cannot be set up (GetTlsError says why).
  bool StartTls(const std::string& serverName, const TlsResumeTicket& resume = nullptr);
  // The next connection (connected or accepted) is to be secured by StartTls
  // later: until then it carries nothing, neither way (Receive and Send fail
  // with WSAENOTCONN), so no byte ever passes in clear text.
  void ExpectTls(const std::string& serverName);
  // After the handshake: what resumes this connection's session (null when
  // nothing can).
  TlsResumeTicket GetTlsResumeTicket() const;
  bool IsTls() const { return !m_strTlsServer.empty(); }
  // Why the last TLS connection failed: "certificate verify failed: ...".
  const std::string& GetTlsError() const { return m_strTlsError; }
  // Listens (with SO_REUSEADDR set); OnAccept follows for each connection.
  bool Listen(int backlog = 5);
  // Accepts a waiting connection into `connected` (which must not hold a
  // socket), watched on this thread.
  bool Accept(CAsyncSocket& connected);
  // Byte count (0 when the peer has closed), or SOCKET_ERROR (WSAEWOULDBLOCK
  // when nothing is pending). Each call re-enables OnReceive.
  int Receive(void* buffer, int length);
  // As Receive, but the bytes go into the pipe `pipeFd` (which must have room
  // for `length`) without passing through our memory (Linux splice).
  // WSAEOPNOTSUPP, with nothing taken, where that cannot be done (a TLS
  // connection, a system without splice): use Receive.
  int ReceiveToPipe(int pipeFd, int length);
  // Byte count (possibly short), or SOCKET_ERROR: WSAEWOULDBLOCK arms OnSend;
  // WSAECONNRESET when the peer is gone, WSAESHUTDOWN after ShutDown(SD_SEND).
  int Send(const void* buffer, int length);
  // For a socket that leaves pending data unread (or has nothing to send) for
  // now: OnReceive (or OnSend) comes again after `milliseconds`, as it would
  // after a Receive (or a Send that would block). While one such call waits,
  // a later one changes nothing.
  void ReceiveLater(int milliseconds);
  void SendLater(int milliseconds);
  bool ShutDown(int how = SD_SEND);
  // Safe to call on a closed socket; pending notifications are dropped.
  void Close();
  bool GetSockName(std::string& address, unsigned& port) const;
  bool GetPeerName(std::string& address, unsigned& port) const;
  // Level and option are the system's numbers (<sys/socket.h>: SO_LINGER with a
  // struct linger, SO_REUSEADDR, SO_SNDBUF, ...).
  bool SetSockOpt(int optionName, const void* value, int length, int level = 1 /*SOL_SOCKET*/);

  // Hands the descriptor over: Detach stops watching it here and returns it
  // (the object no longer owns it); Attach adopts a descriptor on the calling
  // thread and resumes the notifications there, as if freshly selected: data
  // that arrived meanwhile is offered, a peer that closed meanwhile gives
  // OnClose after it, and a connected socket gets one OnSend. A secured TLS
  // connection travels with its session (held for the descriptor between
  // the two calls, on any thread), and Attach goes on with it.
  bool Attach(SOCKET handle);
  // INVALID_SOCKET, with the socket unchanged, for a TLS connection whose
  // handshake has not ended (or that ExpectTls reserved).
  SOCKET Detach();
  // The name a TLS connection's certificate is checked for; empty when plain.
  const std::string& GetTlsServerName() const { return m_strTlsServer; }

  SOCKET GetHandle() const { return m_hSocket; }
  bool IsOpen() const { return m_hSocket != INVALID_SOCKET; }

  // Last error of the calling thread's socket calls.
  static int GetLastError();
  static void SetLastError(int error);
  // The resolver's message for the calling thread's last failed lookup of a
  // name ("Name or service not known"), which Connect and Create report as
  // WSAHOST_NOT_FOUND, WSATRY_AGAIN or WSANO_DATA (IsLookupError).
  static std::string GetLastLookupError();
  static bool IsLookupError(int error);
  // Translates an errno value into the matching Windows Sockets number.
  static int ErrorFromErrno(int errnoValue);

  // A socket address of either family (internal to the socket).
  struct Address;

 protected:
  virtual void OnReceive(int errorCode) {}
  virtual void OnSend(int errorCode) {}
  virtual void OnConnect(int errorCode) {}
  virtual void OnAccept(int errorCode) {}
  virtual void OnClose(int errorCode) {}

  SOCKET m_hSocket = INVALID_SOCKET;

 private:
  class Watcher;
  friend class Watcher;
  void StartWatching();
  void StopWatching();
  void AdoptConnected(SOCKET handle);
  // Connecting, address after address: starts the next attempt (true), or
  // false with `error` once none is left to start.
  bool StartNextAttempt(int& error);
  bool PrepareDescriptorFor(int family, int& error);
  // The end of one attempt, from the watcher: the next address after a
  // failure, the TLS handshake after a success, or OnConnect.
  void AttemptEnded(int error);
  void StartHandshake();
  void HandshakeEnded(int error);
  int ReceiveTls(void* buffer, int length);
  int SendTls(const void* buffer, int length);
  void EndTls();

  std::unique_ptr<Watcher> m_watcher;
  bool m_bSendShutDown = false;
  // The descriptor has not tried to connect yet (it may serve the first address).
  bool m_bFresh = false;
  int m_nFamily = 0;
  // Create was given an address: every descriptor is bound to it.
  std::unique_ptr<Address> m_bound;
  std::vector<Address> m_targets;
  std::size_t m_nNextTarget = 0;
  std::string m_strTlsServer;
  TlsResumeTicket m_tlsResume;
  bool m_bTlsLater = false;  // ExpectTls: the handshake waits for StartTls
  std::string m_strTlsError;
  std::unique_ptr<CTlsSession> m_tls;
};
