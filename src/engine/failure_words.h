#pragma once
// Why a transfer failed, in words a person reads: "Connection refused",
// "Login incorrect (530 Login incorrect.)", "404 Not Found". The engine's
// error name is for the logs only, and only after the words.
#include <string>

class CFtpClient;

// What is known of one failure: its code and what the client had heard.
struct CFailureDetail {
  int code = -1;
  // The first line of the FTP server's last reply, "550 No such file.".
  std::string ftpReply;
  // The status line of the HTTP reply, "HTTP/1.1 404 Not Found".
  std::string httpStatus;
  // "Host not found: NAME (...)" when the name did not resolve.
  std::string connectError;
  // Why a TLS connection was refused (the client's words).
  std::string tlsError;
  // Why the local file could not be written.
  std::string fileError;
};

// The detail of the failure `code` that `client` just raised.
CFailureDetail FailureDetailOf(int code, const CFtpClient& client);

// The words for the user: never the bare error name.
std::string FailureWords(const CFailureDetail& failure);

// A log line: the words, then the engine's error name in parentheses.
std::string FailureLogLine(const CFailureDetail& failure);
