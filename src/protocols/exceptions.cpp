/*
 * Turns error codes into printable names, and has each exception constructor close the client's
 * sockets while it is built, before any handler catches it.
 */
#include "protocols/exceptions.h"

#include <cstring>

#include "protocols/ftp_client.h"

const char* GetTarnErrorName(int code) {
  static const char* const kNames[] = {
      "TARN_ERROR_ABORT",         "TARN_ERROR_TIMEOUT",  "TARN_ERROR_FILEUNAVAILABLE", "TARN_ERROR_PERMISSIONDENIED",
      "TARN_ERROR_UNKNOWN",       "TARN_ERROR_SHUTDOWN", "TARN_ERROR_NOTREADY",        "TARN_ERROR_USERFAIL",
      "TARN_ERROR_PASSWORDFAIL",  "TARN_ERROR_BINDFAIL", "TARN_ERROR_FILECREATE",      "TARN_ERROR_REFUSED",
  };
  // Code 114 lies past the end of the table and 113 has no entry, so the range check stops at 112.
  if (code == TARN_ERROR_CERTIFICATE) return "TARN_ERROR_CERTIFICATE";
  if (code < TARN_ERROR_ABORT || code > TARN_ERROR_REFUSED) return "Undefined Error!";
  // Code 104, for example, gives index 3, TARN_ERROR_PERMISSIONDENIED.
  return kNames[code - TARN_ERROR_ABORT];
}

CTarnException::CTarnException(int code, CFtpClient* client, bool close) : m_nError(code) {
  if (!close || !client) return;
  client->m_ctrl.Disconnect();
  client->m_httpSocket.CloseSocketAndFile();
}

void CTarnException::GetErrorMessage(char* buffer, std::size_t capacity) const {
  if (!buffer || capacity == 0) return;
  // strncpy leaves no terminator when the name fills the buffer, so the last byte is set to zero.
  std::strncpy(buffer, GetTarnErrorName(m_nError), capacity - 1);
  buffer[capacity - 1] = '\0';
}

CTarnTransferException::CTarnTransferException(int code, CFtpClient* client, bool close)
    : CTarnException(code) {
  if (close && client) client->CloseDataSide();
}

CTarnRedirectException::CTarnRedirectException(CFtpClient* client, const std::string& location, bool close)
    : CTarnException(TARN_ERROR_REDIRECT), m_strLocation(location) {
  if (close && client) client->CloseDataSide();
}
