#pragma once
// The transfer engine's client object: FTP control connection, PORT data
// transfers and the HTTP fetch, driven from one thread. Every operation blocks
// its calling thread until done while keeping that thread's events flowing
// (the sockets move their bytes in their notifications), and fails by raising
// one of the exceptions of exceptions.h.
//
// The caller owns the abort flag and the progress counters; the client reads
// the flag and writes the counters only under the caller's mutex, so another
// thread can stop any operation by setting the flag under that mutex: the
// operation raises TARN_ERROR_ABORT at the next pass of its wait.
#include <cstdint>
#include <functional>
#include <string>

#include "platform/asyncsocket.h"
#include "platform/mutex.h"
#include "platform/types.h"
#include "protocols/exceptions.h"
#include "protocols/file_socket.h"
#include "protocols/ftp_ctrl_socket.h"
#include "protocols/listing.h"

class CLogTarget;
class CMessageTarget;

// Sent synchronously to the progress target during a file transfer:
// wParam = bytes per second, lParam = bytes of the file so far (resume offset
// included).
constexpr UINT WM_FTP_PROGRESS = WM_USER + 40;  // 1064

class CFtpClient {
 public:
  // Time-outs of 30 s and no outputs: SetOutputs must come before any operation.
  CFtpClient();
  // `timeoutSeconds` becomes all four time-outs (the transfer worker passes 60).
  CFtpClient(bool* pAbort, std::int32_t* pSpeed, std::int64_t* pBytes, CMutex* pMutex, int timeoutSeconds);
  virtual ~CFtpClient();  // DisconnectAll; files are closed, cut at their last byte

  CFtpClient(const CFtpClient&) = delete;
  CFtpClient& operator=(const CFtpClient&) = delete;

  void SetOutputs(bool* pAbort, std::int32_t* pSpeed, std::int64_t* pBytes, CMutex* pMutex, int timeoutSeconds);
  // Sets the four limits separately (whole seconds; a wait fails after more
  // than the limit has passed).
  void SetTimeouts(int connectSeconds, int replySeconds, int idleSeconds, int closeSeconds);

  // The caller's counter of the whole size of the file in transfer (resume
  // offset included), written with the other counters under the caller's
  // mutex: -1 while it is not known (an HTTP reply without Content-Length, an
  // FTP server that does not name the size in its transfer reply).
  void SetSizeOutput(std::int64_t* pSize) { m_pSize = pSize; }

  // Log targets of the control connection (either may be null). With both set,
  // replies go to the second one only; commands and status lines to both.
  void SetLog(CLogTarget* log) { m_ctrl.SetLog(log); }
  void SetLog2(CLogTarget* log) { m_ctrl.SetLog2(log); }

  // FTP control connection.
  bool FtpConnect(const std::string& host, const std::string& user, const std::string& password, int port);
  bool SetTypeImage();
  bool ChangeDir(const std::string& dir);
  std::string GetCurrentDir();
  // Hand-over of a logged-in control connection between threads: detach on
  // one, attach on the other (which then receives its notifications).
  SOCKET DetachControl();
  bool AttachControl(SOCKET handle);
  void DisconnectAll();

  // FTP data transfers (active mode). Local paths are relative to `baseDir`
  // and never leave it. `notifyWnd` (may be null) receives WM_FTP_PROGRESS.
  bool Retrieve(const std::string& localPath, const std::string& remotePath, const std::string& baseDir,
                CMessageTarget* notifyWnd);
  void Store(const std::string& localFile, const std::string& remoteName, CMessageTarget* notifyWnd);
  // The listing travels through a temporary file of the calling thread in the
  // program's private folder (CPrivateTempDir), removed when the listing
  // ends; `baseDir` is no longer used for it.
  bool List(const std::string& baseDir, bool longList);
  bool NextEntry(CFtpEntry& entry, const std::string& pattern);
  std::string GetEntryName() const { return m_strEntry; }

  // Why the last transfer failed on its local file (TARN_ERROR_FILECREATE):
  // the file's name and the system's reason, as CFileSocket::FileError
  // words it. Empty when it did not.
  std::string GetFileError() const { return m_strFileError; }

  // HTTP: one GET per connection. HttpGet returns true when the file is whole,
  // false when the local file could not be opened; a redirect raises
  // CTarnRedirectException with the Location value.
  bool ConnectHttp(const std::string& host, int port);
  bool HttpGet(const std::string& localPath, const std::string& requestPath, const std::string& baseDir);

 private:
  friend class CTarnException;
  friend class CTarnTransferException;
  friend class CTarnRedirectException;

  // How a failed step raises: the exception class and whether it closes.
  enum class Raise { kControl, kControlKeepOpen, kTransfer };
  [[noreturn]] void Fail(Raise how, int code);

  // The wait loop: pauses up to `pauseMs` at a time (returning early once
  // `done` holds), then checks the limit and the abort flag. Returns when
  // `done` holds after a pass; raises 102 or 101 as `how` says.
  void WaitUntil(const std::function<bool()>& done, int limitSeconds, Raise how, int pauseMs = 100);
  int WaitForReply(Raise how);
  bool AbortRequested();
  // Ends the attempt at once when the server sent a reply line without end.
  void CheckControlConnection(Raise how);
  // Ends the transfer at once when `socket` could not write its file.
  void CheckLocalFile(const CFileSocket& socket, Raise how);
  [[noreturn]] void FailOnLocalFile(const CFileSocket& socket, Raise how);
  void CheckAbort(Raise how);
  void StoreProgress(const CFileSocket& socket, std::int64_t startSeconds);
  void SendProgress(const CFileSocket& socket, std::int64_t startSeconds);
  void DiscardQueuedReplies();
  void LogStatus(const std::string& text) { m_ctrl.LogStatus(text); }

  void SetupPort();
  // Waits for the server's data connection and takes it into m_dataSocket. A
  // connection from any other address is closed and logged, and the wait
  // goes on. false when the listening socket failed.
  bool AcceptDataConnection();
  bool AcceptIfFrom(const std::string& server);
  void ResumeLocalFile();
  int SendRetrAndWait(const std::string& path);
  bool ReceiveData();
  void SendData(const std::string& localFile);
  void CloseDataSide();
  void OpenListingFile(std::string& path);
  void ReadListingFile(const std::string& fileName);

  void WaitForHttpStatus();
  void HandleHttpStatus();
  void ReceiveHttpBody();
  void FinishHttpFile();

  std::string m_strHost;
  CMessageTarget* m_hNotifyWnd = nullptr;
  bool m_bLongList = false;
  std::int64_t* m_pBytes = nullptr;
  std::int64_t* m_pSize = nullptr;
  // The size the FTP server named for the current download, or -1.
  std::int64_t m_nExpectedSize = -1;
  CFileSocket m_dataSocket;
  int m_nReplyTimeout = 30;
  int m_nCloseTimeout = 30;
  int m_nIdleTimeout = 30;
  int m_nConnectTimeout = 30;
  std::int32_t* m_pSpeed = nullptr;
  CFileSocket m_httpSocket;
  std::string m_strHttpHost;
  int m_nHttpPort = 80;
  CMutex* m_hMutex = nullptr;
  bool* m_pAbort = nullptr;
  std::string m_strEntry;
  // The listing text, and where the part not yet consumed begins.
  std::string m_strListing;
  std::size_t m_nListingPos = 0;
  std::string m_strFileError;
  CFtpCtrlSocket m_listenSocket;
  CFtpCtrlSocket m_ctrl;
};
