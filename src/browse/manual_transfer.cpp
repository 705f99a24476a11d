/*
 * Runs one manual download or upload with the File Transfer dialog on the remote pane's client.
 * The client, abort flag and mutex are held by reference, so the dialog's abort button and the
 * pane's Disconnect act on the same flag. Download and Upload only choose the client call; Run
 * does the shared setup and cleanup.
 */
#include "browse/manual_transfer.h"

#include "engine/failure_words.h"
#include "protocols/exceptions.h"
#include "protocols/ftp_client.h"
#include "protocols/log_target.h"

CManualTransfer::CManualTransfer(CFtpClient& client, bool& abort, CMutex& mutex, QWidget* dialogParent)
    : m_client(client), m_bAbort(abort), m_hMutex(mutex), m_dlgTransfer(dialogParent) {}

bool CManualTransfer::Download(const std::string& name, const std::string& localDir, std::uint64_t total) {
  // The local file takes the remote name, inside localDir.
  return Run("Download", name, total, [&](CMessageTarget* progress) {
    m_client.Retrieve(name, name, localDir, progress);
  });
}

bool CManualTransfer::Upload(const std::string& localPath, const std::string& remoteName, std::uint64_t total) {
  return Run("Upload", remoteName, total, [&](CMessageTarget* progress) {
    m_client.Store(localPath, remoteName, progress);
  });
}

// The dialog's fields are filled before Open. The abort flag is cleared after every transfer,
// whether it succeeded or failed, so that an aborted transfer does not also cancel the next one.
// Returns false only when the client raised an error.
bool CManualTransfer::Run(const std::string& what, const std::string& fileName, std::uint64_t total,
                          const std::function<void(CMessageTarget*)>& transfer) {
  m_dlgTransfer.m_strFileName = QString::fromStdString(fileName);
  m_dlgTransfer.m_nTotal = total;
  m_dlgTransfer.m_pbAbort = &m_bAbort;
  m_dlgTransfer.m_pAbortMutex = &m_hMutex;
  m_dlgTransfer.Open();
  bool done = true;
  try {
    transfer(&m_dlgTransfer);
  } catch (const CTarnException& error) {
    done = false;
    if (m_pLog) {
      const std::string why = FailureLogLine(FailureDetailOf(error.GetErrorCode(), m_client));
      m_pLog->LogStatus(what + " of \"" + fileName + "\" failed: " + why);
    }
    // The server still answers the transfer it was in; the next command must
    // not take that answer for its own. Closes the connection when it cannot.
    m_client.FinishAbortedTransfer();
  }
  m_dlgTransfer.Close();
  ClearAbort();
  return done;
}

void CManualTransfer::ClearAbort() { LockedWrite(m_hMutex, m_bAbort, false); }
