#pragma once
// One TLS client session (OpenSSL) over a connected non-blocking socket
// descriptor: the handshake, reading and writing, all without blocking. The
// server's certificate is verified against the system's trust store (OpenSSL's
// default paths, so SSL_CERT_FILE and SSL_CERT_DIR apply) and against the
// server's name, which is also sent as SNI; an IP address is checked against
// the certificate's IP entries and is not sent. The trust store is read once
// per process, at the first session.
//
// The socket is written with MSG_NOSIGNAL: a peer that is gone gives an
// error, never SIGPIPE.
#include <memory>
#include <string>

struct ssl_st;
struct ssl_session_st;

// What a later connection to the same server needs to resume a session
// (FTP data connections resume their control connection's). Shared, as
// several connections may resume from one.
using TlsResumeTicket = std::shared_ptr<ssl_session_st>;

// Failures of a TLS connection, reported by the asynchronous socket as socket
// errors (OnConnect, OnClose, GetLastError).
constexpr int TLS_ERROR_HANDSHAKE = 20001;    // no secure connection could be set up
constexpr int TLS_ERROR_CERTIFICATE = 20002;  // the server's certificate was not accepted
constexpr int TLS_ERROR_TRUNCATED = 20003;    // the peer closed without ending TLS: data may be missing

class CTlsSession {
 public:
  enum class Status {
    kDone,       // the step succeeded (Read/Write: `count` bytes)
    kWantRead,   // call again once the socket is readable
    kWantWrite,  // call again once the socket is writable
    kClosed,     // the peer ended the session properly
    kTruncated,  // the peer closed the connection without ending the session
    kFailed,     // see FailureCode and FailureText
  };

  // `serverName`: a host name or an IP address (IPv6 with or without brackets).
  // With `resume`, the session offers to resume that earlier one; the
  // certificate is verified either way.
  CTlsSession(int fd, const std::string& serverName, const TlsResumeTicket& resume = nullptr);
  ~CTlsSession();
  CTlsSession(const CTlsSession&) = delete;
  CTlsSession& operator=(const CTlsSession&) = delete;

  // false when OpenSSL could not set the session up (FailureText says why).
  bool IsValid() const { return m_ssl != nullptr; }

  Status Handshake();
  Status Read(void* buffer, int length, int& count);
  // Whether application data is waiting, without taking it: kDone when it is.
  Status Peek();
  Status Write(const void* buffer, int length, int& count);
  // Bytes the session holds, or the peer's end it has seen, that the socket
  // no longer shows as readable.
  bool HasPending() const;
  // The last Read or Peek needs the socket to be writable before it can go on.
  bool ReadWantsWrite() const { return m_bReadWantsWrite; }
  // Sends the end of the session (once, without waiting for the peer's).
  void Shutdown();

  // After the handshake: what resumes this session, or null when the server
  // gave nothing resumable.
  TlsResumeTicket ResumeTicket() const;

  // After kFailed: TLS_ERROR_CERTIFICATE or TLS_ERROR_HANDSHAKE, and the reason
  // ("certificate verify failed: self-signed certificate").
  int FailureCode() const { return m_nFailure; }
  const std::string& FailureText() const { return m_strFailure; }

 private:
  Status Outcome(int result, bool reading);
  void NoteFailure();

  ssl_st* m_ssl = nullptr;
  bool m_bHandshakeDone = false;
  bool m_bShutdownSent = false;
  bool m_bReadWantsWrite = false;
  bool m_bPeerEnded = false;
  int m_nFailure = 0;
  std::string m_strFailure;
};

// Frees what OpenSSL keeps for the calling thread (its error queue, its random
// generators). OpenSSL frees it when the system thread exits, which may come
// after the process's last waiter has moved on; threads that may have used TLS
// call this before they end. Harmless in a thread that never did.
void ReleaseThreadTlsState();

// The host without the brackets of an IPv6 literal ("[::1]" gives "::1").
std::string WithoutBrackets(const std::string& host);
