#pragma once
// A non-blocking IPv4 TCP socket (a plain POSIX descriptor) whose readiness is
// watched by QSocketNotifiers of the thread that created or attached it. The
// notifications follow the Windows asynchronous select:
//   OnReceive  while received data is pending (again after each Receive that
//              leaves data behind);
//   OnSend     once after the connection is made, and again after a Send that
//              would have blocked, once the socket can take data;
//   OnConnect  when a Connect in progress has finished (error 0 or the reason);
//   OnAccept   while a connection waits on a listening socket;
//   OnClose    once, when the peer has closed, after all pending data was
//              offered through OnReceive (error 0, or the reason on a reset).
// Notifications are delivered only while the owning thread pumps its events.
// Errors are Windows Sockets numbers (see the WSAE* constants), read with
// GetLastError() right after a failing call, per thread.
#include <cstdint>
#include <memory>
#include <string>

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

  // Creates a non-blocking TCP socket bound to `address`:`port` (any address
  // and an ephemeral port by default) and starts watching it on this thread.
  bool Create(unsigned port = 0, const char* address = nullptr);
  // Starts connecting. A host name is resolved to IPv4. Returns false with
  // WSAEWOULDBLOCK while the connection is in progress (OnConnect follows).
  bool Connect(const std::string& host, unsigned port);
  bool Listen(int backlog = 5);
  // Accepts a waiting connection into `connected` (which must not hold a
  // socket), watched on this thread.
  bool Accept(CAsyncSocket& connected);
  // Byte count (0 when the peer has closed), or SOCKET_ERROR.
  int Receive(void* buffer, int length);
  int Send(const void* buffer, int length);
  bool ShutDown(int how = SD_SEND);
  void Close();
  bool GetSockName(std::string& address, unsigned& port) const;
  bool GetPeerName(std::string& address, unsigned& port) const;
  bool SetSockOpt(int optionName, const void* value, int length, int level = 1 /*SOL_SOCKET*/);

  // Hands the descriptor over: Detach stops watching it here and returns it
  // (the object no longer owns it); Attach adopts a connected descriptor on the
  // calling thread and resumes the notifications there.
  bool Attach(SOCKET handle);
  SOCKET Detach();

  SOCKET GetHandle() const { return m_hSocket; }
  bool IsOpen() const { return m_hSocket != INVALID_SOCKET; }

  // Last error of the calling thread's socket calls.
  static int GetLastError();
  static void SetLastError(int error);
  // Translates an errno value into the matching Windows Sockets number.
  static int ErrorFromErrno(int errnoValue);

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
  std::unique_ptr<Watcher> m_watcher;
};
