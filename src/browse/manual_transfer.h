#pragma once
// One manual transfer of the interactive connection: a file down into a local
// folder or up into the current remote folder, with the File Transfer dialog
// showing its progress and offering Abort. It runs on the user-interface
// thread, whose events keep flowing while the client waits. A failure shows
// no message box: the client has logged the exchange, and one more line in
// the log says which file failed and why.
#include <cstdint>
#include <functional>
#include <string>

#include "browse/file_transfer_dlg.h"
#include "platform/mutex.h"

class CFtpClient;
class CLogTarget;
class CMessageTarget;
class QWidget;

class CManualTransfer {
 public:
  // `abort` (read under `mutex`) is the flag the client watches; the
  // dialog's Abort sets it. `dialogParent` owns the dialog.
  CManualTransfer(CFtpClient& client, bool& abort, CMutex& mutex, QWidget* dialogParent);

  void SetLog(CLogTarget* log) { m_pLog = log; }

  // `total` is the file's size as far as known (0: unknown), which the
  // percentage is based on. Each returns whether the file went through. The
  // abort flag is clear afterwards either way: an Abort pressed as the file
  // ended must not stop the next operation. After a transfer that ended
  // early, the server's reply to it has been read (or, when it did not come,
  // the connection closed), so that browsing goes on in step.
  bool Download(const std::string& name, const std::string& localDir, std::uint64_t total);
  bool Upload(const std::string& localPath, const std::string& remoteName, std::uint64_t total);

  CFileTransferDlg& Dialog() { return m_dlgTransfer; }

 private:
  bool Run(const std::string& what, const std::string& fileName, std::uint64_t total,
           const std::function<void(CMessageTarget*)>& transfer);
  void ClearAbort();

  CFtpClient& m_client;
  bool& m_bAbort;
  CMutex& m_hMutex;
  CLogTarget* m_pLog = nullptr;
  CFileTransferDlg m_dlgTransfer;
};
