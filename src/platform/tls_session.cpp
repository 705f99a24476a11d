/*
 * Wraps one OpenSSL client session around a non-blocking socket descriptor. A process-wide client
 * context and a custom BIO method are each built once and shared by every session; the BIO sends
 * and receives on the descriptor itself. The constructor binds an SSL object to the descriptor, or
 * leaves it null with a failure code and text when setup fails. Callers repeat Handshake until
 * kDone, and only then use Read, Peek and Write. Each of these maps OpenSSL's result to a Status
 * through Outcome, and NoteFailure records why a session failed.
 */
#include "platform/tls_session.h"

#include <arpa/inet.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>

namespace {

// Large enough for several records at once: with read-ahead one receive
// takes what the socket holds, not one record's header and then its body.
constexpr long kReadBufferBytes = 64 * 1024 + 1024;

// The constructor stores the descriptor in the BIO's data pointer, and this casts it back.
int DescriptorOf(BIO* bio) { return static_cast<int>(reinterpret_cast<std::intptr_t>(BIO_get_data(bio))); }

bool IsTransient(int errnoValue) { return errnoValue == EAGAIN || errnoValue == EWOULDBLOCK || errnoValue == EINTR; }

// Retry flags are cleared first so a real error is not taken for "try again"; only EAGAIN,
// EWOULDBLOCK or EINTR make SSL_get_error answer WANT_WRITE.
int SocketWrite(BIO* bio, const char* data, int length) {
  BIO_clear_retry_flags(bio);
  const ssize_t sent = ::send(DescriptorOf(bio), data, static_cast<std::size_t>(length), MSG_NOSIGNAL);
  if (sent < 0 && IsTransient(errno)) BIO_set_retry_write(bio);
  return static_cast<int>(sent);
}

// A recv result of 0 (the peer closed) reaches Outcome as SSL_ERROR_SYSCALL with result 0, which
// is read as a truncated session.
int SocketRead(BIO* bio, char* data, int length) {
  BIO_clear_retry_flags(bio);
  const ssize_t received = ::recv(DescriptorOf(bio), data, static_cast<std::size_t>(length), 0);
  if (received < 0 && IsTransient(errno)) BIO_set_retry_read(bio);
  return static_cast<int>(received);
}

// Only flush, which OpenSSL issues after writing, reports success; every other command answers 0.
long SocketControl(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

// OpenSSL refuses to read or write through a BIO not marked initialised.
int SocketCreate(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

// The socket BIO of OpenSSL writes with write(), which raises SIGPIPE when
// the peer is gone; this one sends with MSG_NOSIGNAL.
BIO_METHOD* SocketMethod() {
  // Built on first use under C++'s thread-safe static initialisation; null on failure, which the
  // constructor checks.
  static BIO_METHOD* const method = [] {
    BIO_METHOD* created = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "ferrow socket");
    if (!created) return created;
    BIO_meth_set_write(created, SocketWrite);
    BIO_meth_set_read(created, SocketRead);
    BIO_meth_set_ctrl(created, SocketControl);
    BIO_meth_set_create(created, SocketCreate);
    return created;
  }();
  return method;
}

SSL_CTX* ClientContext() {
  // Partial writes let SSL_write return fewer bytes than asked. A moving write buffer lets a write
  // that got kWantWrite be retried from another address. Read-ahead fills the enlarged buffer in
  // one receive.
  static SSL_CTX* const context = [] {
    SSL_CTX* created = SSL_CTX_new(TLS_client_method());
    if (!created) return created;
    SSL_CTX_set_min_proto_version(created, TLS1_2_VERSION);
    SSL_CTX_set_verify(created, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_default_verify_paths(created);
    SSL_CTX_set_mode(created, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    SSL_CTX_set_options(created, SSL_OP_NO_RENEGOTIATION);
    SSL_CTX_set_read_ahead(created, 1);
    SSL_CTX_set_default_read_buffer_len(created, kReadBufferBytes);
    return created;
  }();
  return context;
}

// 16 bytes holds either an IPv4 or an IPv6 address.
bool IsIpAddress(const std::string& host) {
  unsigned char address[16];
  return inet_pton(AF_INET, host.c_str(), address) == 1 || inet_pton(AF_INET6, host.c_str(), address) == 1;
}

// With nothing in OpenSSL's error queue, the failure came from the connection itself.
std::string OpenSslReason() {
  const unsigned long error = ERR_peek_last_error();
  if (error == 0) return "the connection was reset";
  char text[256];
  ERR_error_string_n(error, text, sizeof text);
  return text;
}

}  // namespace

std::string WithoutBrackets(const std::string& host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

CTlsSession::CTlsSession(int fd, const std::string& serverName, const TlsResumeTicket& resume) {
  const std::string name = WithoutBrackets(serverName);
  SSL_CTX* context = ClientContext();
  BIO_METHOD* method = SocketMethod();
  if (!context || !method || name.empty()) {
    m_nFailure = TLS_ERROR_HANDSHAKE;
    m_strFailure = name.empty() ? "no server name to verify" : "TLS is not available: " + OpenSslReason();
    return;
  }
  m_ssl = SSL_new(context);
  BIO* bio = m_ssl ? BIO_new(method) : nullptr;
  bool configured = bio != nullptr;
  // An IP address is matched against the certificate's IP entries and is not sent as SNI.
  if (configured && IsIpAddress(name)) {
    configured = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(m_ssl), name.c_str()) == 1;
  } else if (configured) {
    SSL_set_hostflags(m_ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    configured = SSL_set_tlsext_host_name(m_ssl, name.c_str()) == 1 && SSL_set1_host(m_ssl, name.c_str()) == 1;
  }
  if (!configured) {
    m_nFailure = TLS_ERROR_HANDSHAKE;
    m_strFailure = "cannot set up TLS for " + name + ": " + OpenSslReason();
    // The BIO is not yet owned by the SSL object, so it is freed here by hand.
    if (bio) BIO_free(bio);
    SSL_free(m_ssl);
    m_ssl = nullptr;
    ERR_clear_error();
    return;
  }
  if (resume) SSL_set_session(m_ssl, resume.get());
  BIO_set_data(bio, reinterpret_cast<void*>(static_cast<std::intptr_t>(fd)));
  // One BIO serves both directions; from here the SSL object owns it and SSL_free releases it.
  SSL_set_bio(m_ssl, bio, bio);
  SSL_set_connect_state(m_ssl);
}

CTlsSession::~CTlsSession() {
  if (m_ssl) SSL_free(m_ssl);
  ERR_clear_error();
}

CTlsSession::Status CTlsSession::Handshake() {
  if (!m_ssl) return Status::kFailed;
  // SSL_get_error consults this thread's error queue, so stale entries would misclassify this
  // call.
  ERR_clear_error();
  const int result = SSL_do_handshake(m_ssl);
  if (result == 1) {
    // Verification is demanded, so a session without a verified certificate
    // cannot get here; checked all the same, as nothing may pass unverified.
    if (SSL_get_verify_result(m_ssl) != X509_V_OK || !SSL_get0_peer_certificate(m_ssl)) {
      NoteFailure();
      return Status::kFailed;
    }
    m_bHandshakeDone = true;
    return Status::kDone;
  }
  const Status status = Outcome(result, false);
  // During the handshake, a proper close and a cut connection are both failures.
  if (status == Status::kClosed || status == Status::kTruncated) {
    m_nFailure = TLS_ERROR_HANDSHAKE;
    m_strFailure = "the server closed the connection during the TLS handshake";
    return Status::kFailed;
  }
  return status;
}

CTlsSession::Status CTlsSession::Read(void* buffer, int length, int& count) {
  count = 0;
  if (!m_bHandshakeDone) return Status::kFailed;
  ERR_clear_error();
  // Reset on each call so ReadWantsWrite describes only the latest read.
  m_bReadWantsWrite = false;
  const int result = SSL_read(m_ssl, buffer, length);
  if (result > 0) {
    count = result;
    return Status::kDone;
  }
  return Outcome(result, true);
}

CTlsSession::Status CTlsSession::Peek() {
  if (!m_bHandshakeDone) return Status::kFailed;
  ERR_clear_error();
  m_bReadWantsWrite = false;
  char byte;
  // Peeking one byte leaves it in the session for the next Read.
  const int result = SSL_peek(m_ssl, &byte, 1);
  return result > 0 ? Status::kDone : Outcome(result, true);
}

CTlsSession::Status CTlsSession::Write(const void* buffer, int length, int& count) {
  count = 0;
  if (!m_bHandshakeDone) return Status::kFailed;
  ERR_clear_error();
  const int result = SSL_write(m_ssl, buffer, length);
  if (result > 0) {
    count = result;
    return Status::kDone;
  }
  return Outcome(result, false);
}

// A seen end counts as pending so that the caller reads again and gets kClosed or kTruncated.
bool CTlsSession::HasPending() const { return m_bHandshakeDone && (m_bPeerEnded || SSL_has_pending(m_ssl) == 1); }

void CTlsSession::Shutdown() {
  if (!m_bHandshakeDone || m_bShutdownSent) return;
  m_bShutdownSent = true;
  ERR_clear_error();
  // The result is ignored because the peer's reply is not awaited.
  SSL_shutdown(m_ssl);
  ERR_clear_error();
}

CTlsSession::Status CTlsSession::Outcome(int result, bool reading) {
  switch (SSL_get_error(m_ssl, result)) {
    case SSL_ERROR_WANT_READ:
      return Status::kWantRead;
    case SSL_ERROR_WANT_WRITE:
      m_bReadWantsWrite = reading;
      return Status::kWantWrite;
    case SSL_ERROR_ZERO_RETURN:
      m_bPeerEnded = true;
      return Status::kClosed;
    case SSL_ERROR_SYSCALL:
      // The connection ended without the session's end: cut short.
      if (ERR_peek_error() == 0 && (result == 0 || errno == 0)) {
        m_bPeerEnded = true;
        return Status::kTruncated;
      }
      break;
    case SSL_ERROR_SSL:
      // Some OpenSSL versions report the same unexpected EOF as an SSL error with this reason.
      if (ERR_GET_REASON(ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
        ERR_clear_error();
        m_bPeerEnded = true;
        return Status::kTruncated;
      }
      break;
    default:
      break;
  }
  NoteFailure();
  return Status::kFailed;
}

void CTlsSession::NoteFailure() {
  const long verified = SSL_get_verify_result(m_ssl);
  // Before the handshake completes, a failed verification explains the failure better than the
  // generic reason.
  if (!m_bHandshakeDone && verified != X509_V_OK) {
    m_nFailure = TLS_ERROR_CERTIFICATE;
    m_strFailure = std::string("certificate verify failed: ") + X509_verify_cert_error_string(verified);
  } else {
    m_nFailure = TLS_ERROR_HANDSHAKE;
    m_strFailure = OpenSslReason();
  }
  ERR_clear_error();
}

TlsResumeTicket CTlsSession::ResumeTicket() const {
  if (!m_bHandshakeDone) return nullptr;
  SSL_SESSION* session = SSL_get1_session(m_ssl);
  // SSL_get1_session added a reference, so a session that cannot be resumed is released at once;
  // otherwise the deleter drops that reference when the last ticket holder goes.
  if (session && SSL_SESSION_is_resumable(session) != 1) {
    SSL_SESSION_free(session);
    session = nullptr;
  }
  return session ? TlsResumeTicket(session, SSL_SESSION_free) : nullptr;
}

void ReleaseThreadTlsState() { OPENSSL_thread_stop(); }
