#pragma once
// Every failure of the transfer engine travels as one of these exceptions,
// carrying a numeric code. Raising with `close` set puts the client into a
// known state: CTarnException closes the control connection and the HTTP
// socket (with its file); the transfer and redirect exceptions close only the
// FTP data side (listening socket, data socket and its file), so the client
// stays logged in.
#include <cstddef>
#include <string>

class CFtpClient;

constexpr int TARN_ERROR_ABORT = 101;
constexpr int TARN_ERROR_TIMEOUT = 102;
constexpr int TARN_ERROR_FILEUNAVAILABLE = 103;
constexpr int TARN_ERROR_PERMISSIONDENIED = 104;
constexpr int TARN_ERROR_UNKNOWN = 105;
constexpr int TARN_ERROR_SHUTDOWN = 106;
constexpr int TARN_ERROR_NOTREADY = 107;
constexpr int TARN_ERROR_USERFAIL = 108;
constexpr int TARN_ERROR_PASSWORDFAIL = 109;
constexpr int TARN_ERROR_BINDFAIL = 110;
constexpr int TARN_ERROR_FILECREATE = 111;
constexpr int TARN_ERROR_REFUSED = 112;
constexpr int TARN_ERROR_REDIRECT = 113;  // has no name of its own
// The server's TLS certificate was not accepted (not trusted, not for this
// host, expired): the connection is never used, with or without TLS.
constexpr int TARN_ERROR_CERTIFICATE = 114;

// The name of a code ("TARN_ERROR_FILEUNAVAILABLE", "TARN_ERROR_CERTIFICATE"),
// or "Undefined Error!" for a code without one (113, -1, anything else).
const char* GetTarnErrorName(int code);

class CTarnException {
 public:
  CTarnException() = default;  // code -1
  CTarnException(int code, CFtpClient* client, bool close);
  virtual ~CTarnException() = default;

  int GetErrorCode() const { return m_nError; }
  // Copies the code's name into `buffer`, at most `capacity` characters
  // including the terminating zero.
  void GetErrorMessage(char* buffer, std::size_t capacity) const;
  std::string GetErrorMessage() const { return GetTarnErrorName(m_nError); }

  int m_nError = -1;

 protected:
  // For the derived classes, which close other connections than this one does.
  explicit CTarnException(int code) : m_nError(code) {}
};

class CTarnTransferException : public CTarnException {
 public:
  CTarnTransferException(int code, CFtpClient* client, bool close);
};

class CTarnRedirectException : public CTarnException {
 public:
  // The code is always TARN_ERROR_REDIRECT. `location` is the target exactly as
  // the server sent it; ResolveRedirect (redirect.h) makes it absolute.
  CTarnRedirectException(CFtpClient* client, const std::string& location, bool close);

  std::string m_strLocation;
};
