/*
 * Turns a failure code and what the FTP client last heard into words for the user and into a log
 * line. FailureDetailOf copies the client's reply text, HTTP status line and connect, TLS and file
 * errors into a CFailureDetail. FailureWords chooses words by the code and, where the server
 * refused, adds its reply. FailureLogLine puts the engine's error name after those words.
 */
#include "engine/failure_words.h"

#include "protocols/exceptions.h"
#include "protocols/ftp_client.h"

namespace {

// Only an FTP refusal (4xx or 5xx) explains a failure; an earlier positive
// reply ("150 Opening ...") says nothing about it.
bool IsRefusal(const std::string& reply) { return !reply.empty() && (reply[0] == '4' || reply[0] == '5'); }

// "HTTP/1.1 404 Not Found" -> "404 Not Found".
std::string WithoutProtocol(const std::string& statusLine) {
  const std::size_t space = statusLine.find(' ');
  // Only the first space is cut, so the whole reason phrase stays. A line with no space, an empty
  // one included, comes back whole.
  return space == std::string::npos ? statusLine : statusLine.substr(space + 1);
}

// The words, with the server's own reply after them when it refused: an
// HTTP refusal's status says all ("404 Not Found").
std::string WithReply(const std::string& words, const CFailureDetail& failure) {
  const std::string httpStatus = WithoutProtocol(failure.httpStatus);
  if (IsRefusal(httpStatus)) return httpStatus;
  // With ftpReply "530 Login incorrect." and words "Login incorrect", the result is "Login
  // incorrect (530 Login incorrect.)".
  if (IsRefusal(failure.ftpReply)) return words + " (" + failure.ftpReply + ")";
  return words;
}

bool HasRefusal(const CFailureDetail& failure) {
  return IsRefusal(WithoutProtocol(failure.httpStatus)) || IsRefusal(failure.ftpReply);
}

// The client says "Certificate of HOST:PORT not accepted: REASON".
std::string CertificateWords(const std::string& tlsError) {
  const std::string marker = "not accepted: ";
  const std::size_t at = tlsError.find(marker);
  // Without the marker the whole TLS error is taken as the reason; an empty tlsError gives
  // "Certificate not trusted: no reason given".
  const std::string reason = at == std::string::npos ? tlsError : tlsError.substr(at + marker.size());
  return "Certificate not trusted: " + (reason.empty() ? std::string("no reason given") : reason);
}

}  // namespace

CFailureDetail FailureDetailOf(int code, const CFtpClient& client) {
  CFailureDetail failure;
  failure.code = code;
  failure.ftpReply = client.GetReplyText();
  failure.httpStatus = client.GetHttpStatusLine();
  failure.connectError = client.GetConnectError();
  failure.tlsError = client.GetTlsError();
  failure.fileError = client.GetFileError();
  return failure;
}

std::string FailureWords(const CFailureDetail& failure) {
  switch (failure.code) {
    case TARN_ERROR_ABORT:
      return "Stopped";
    case TARN_ERROR_TIMEOUT:
      return "No answer in time (timed out)";
    case TARN_ERROR_REFUSED:
      return "Connection refused";
    case TARN_ERROR_PASSWORDFAIL:
      return WithReply("Login incorrect", failure);
    case TARN_ERROR_USERFAIL:
      return WithReply("User name refused", failure);
    case TARN_ERROR_FILEUNAVAILABLE:
      // Without a refusal the file may also have ended early, so the words do not claim that it is
      // missing.
      return HasRefusal(failure) ? WithReply("No such file", failure) : "File not available or cut short";
    case TARN_ERROR_PERMISSIONDENIED:
      return WithReply("Permission denied", failure);
    case TARN_ERROR_SHUTDOWN:
      return WithReply("Server closed the connection", failure);
    case TARN_ERROR_BINDFAIL:
      return "No local port for the data connection";
    case TARN_ERROR_FILECREATE:
      // The client's own file error, when it has one, replaces the generic words.
      return failure.fileError.empty() ? "Cannot write the local file" : failure.fileError;
    case TARN_ERROR_CERTIFICATE:
      return CertificateWords(failure.tlsError);
    case TARN_ERROR_NOTREADY:
      // For a server that is not ready, a TLS error comes before a connect error, and either comes
      // before the server's reply.
      if (!failure.tlsError.empty()) return failure.tlsError;
      if (!failure.connectError.empty()) return failure.connectError;
      return WithReply("Server not ready", failure);
    case TARN_ERROR_REDIRECT:
      return "Redirect not followed";
    case TARN_ERROR_UNKNOWN:
      if (!failure.connectError.empty()) return failure.connectError;
      return WithReply("Transfer failed", failure);
    default:
      return WithReply("Transfer failed", failure);
  }
}

std::string FailureLogLine(const CFailureDetail& failure) {
  const char* name = GetTarnErrorName(failure.code);
  // A redirect is logged with the word "redirect" instead of its engine name: "Redirect not
  // followed (redirect)".
  return FailureWords(failure) + " (" + (failure.code == TARN_ERROR_REDIRECT ? "redirect" : name) + ")";
}
