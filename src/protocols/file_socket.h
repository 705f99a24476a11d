#pragma once
// One TCP connection bound to one local file: the FTP data connection (what
// arrives is written to the file; for an upload the file is read and sent) and
// the HTTP connection (request out, reply header parsed, body into the file).
// The socket's notifications move the bytes while the owning thread pumps its
// events; the client only watches the counters and flags below.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/asyncsocket.h"
#include "platform/rate_limiter.h"
#include "platform/splice_pipe.h"
#include "protocols/http_reply.h"

class CFileSocket : public CAsyncSocket {
 public:
  CFileSocket();
  ~CFileSocket() override;  // closes the file, then the socket

  // Creates the directories of `relPath` under `baseDir` and opens the file
  // for writing without truncating it. Components that could leave `baseDir`
  // ("..", ".", empty names, NUL bytes) are neutralised, so nothing is ever
  // created outside it, and a symbolic link below `baseDir` is followed only
  // when it is the user's own (not one planted in a shared folder). The file
  // is locked (flock) while open: a file another writer has open is refused.
  // On failure the folders made for it are removed. Resets the counters.
  bool OpenForWrite(const std::string& baseDir, const std::string& relPath);
  // Where OpenForWrite puts `relPath` under `baseDir`: always below it, with
  // names that would climb, stay put or name nothing made harmless.
  static std::string BuildLocalPath(const std::string& baseDir, const std::string& relPath);
  // Takes an empty file that the caller made and removes (a listing's
  // temporary file), open for writing at `fd`, as OpenForWrite would.
  void OpenTemporary(int fd, const std::string& path);
  // Writes one segment of a file that another socket holds open (and
  // locked) at `fileFd`: from `start` on, through a descriptor of its own
  // (so each segment has its own offset), never cutting or removing the file.
  // A reply must be the 206 of exactly that range.
  bool OpenSegment(int fileFd, const std::string& path, std::int64_t start);
  // The partial file's size tells nothing of what it holds (its segments
  // are recorded elsewhere): the request asks from byte 0, and the file is
  // neither continued at its end nor cut unless the reply is a whole 200.
  void TreatAsEmpty();
  // After the file was fetched in segments through other descriptors: it
  // ends at `end` and got `fetched` bytes. Complete: closed as a finished
  // file, cut at `end`; otherwise left whole for the segments to resume.
  void EndSegmented(std::int64_t end, std::int64_t fetched, bool complete);
  const std::string& FilePath() const { return m_strFilePath; }
  // Opens an existing regular file for an upload. Nothing is ever created; a
  // missing file, a folder, a FIFO or a device is refused (FileError says why).
  bool OpenForRead(const std::string& fileName);
  // The open file could not be written (a full disk): it was closed, cut at
  // the last byte written, and what arrives after is dropped.
  bool FileFailed() const { return m_bFileFailed; }
  // Why the file could not be opened or written, naming it, with the
  // system's reason: "Cannot write the local file "/d/a.zip": No space left
  // on device". Empty while nothing failed since the last open.
  const std::string& FileError() const { return m_strFileError; }
  // Sends file blocks until the socket would block; the send notifications
  // carry on from there (and never start before it: the data connection may
  // be made well before the server takes the file, or be secured first).
  void StartUpload();

  // Receives (or takes `data`) and writes to the file; repeats while full
  // blocks arrive, or with `drain` until the peer closed or an error. Returns
  // 0 or a Windows Sockets error (WSAEWOULDBLOCK: nothing more for now).
  int WriteData(const char* data, int length, bool drain);
  // Drains what is left and closes the file, marking it complete.
  // WSAEWOULDBLOCK: data still pending, the file stays open; call again.
  int FinishTransfer();
  // Closes the file, cut at the last byte written by this transfer. A file
  // whose fate was not decided yet (no ResumeAtEnd/StartOver) is left whole.
  // A file that OpenForWrite made and that got no byte of a transfer that did
  // not finish is removed, with the folders made for it.
  void CloseFile();
  void CloseSocketAndFile();
  // After the file was closed: the bytes of the last transfer were not the
  // file's. It is cut back to where that transfer began.
  void DiscardTransferred();

  // The two fates of an existing partial file once the peer answered:
  // continue after its last byte, or empty it and start from byte 0.
  void ResumeAtEnd();
  void StartOver();

  // Clears the per-connection flags before the socket is created or accepted.
  void PrepareConnection();

  // Bytes beyond `maxBytes` (counted from the file's start) are not written
  // and not even received: past the limit the socket stops reading and
  // OverSizeLimit() holds. -1: no limit. Kept across opens until changed.
  void SetSizeLimit(std::int64_t maxBytes) { m_nSizeLimit = maxBytes; }
  bool OverSizeLimit() const { return m_bOverSizeLimit; }

  // HTTP. SendRequest sends "GET path HTTP/1.1", "Host: host" (the Host
  // field's value, HttpHostField) and, when
  // resumeFrom is not 0, the line "range:bytes= N-". false, with nothing sent,
  // when the path or host holds CR, LF or NUL.
  // With `alwaysRange` the range line goes out even from byte 0, to learn
  // whether the server sends parts (206) at all.
  bool SendRequest(const std::string& path, const std::string& host, std::int64_t resumeFrom,
                   bool alwaysRange = false);
  int GetStatus() const { return m_nStatus; }
  // The final reply's header as received (status line and fields, each line
  // with its line end), once it is complete; "" before.
  std::string GetReplyHeader() const { return m_bHeaderPending ? std::string() : m_strHeader; }
  // The request sent by the last SendRequest, its lines as they went out.
  const std::string& GetRequestText() const { return m_strRequest; }
  void SendText(const std::string& text);
  // The body has ended by its own framing (Content-Length reached or the last
  // chunk seen); false while more may come or the end is the peer's close.
  bool BodyComplete() const;
  // An HTTP reply that cannot be a valid reply (oversized or malformed header,
  // broken chunk framing).
  bool HttpProtocolError() const { return m_bProtocolError; }
  // HTTP payload bytes taken from the reply (chunk framing excluded).
  std::int64_t BodyBytes() const { return m_nBodyBytes; }

  // On Linux a plain connection's bytes go from the socket to the file
  // through a kernel pipe, never through our buffer; TLS, chunked bodies and
  // files or sockets that refuse it take the buffered path. FERROW_SPLICE=0 in
  // the environment makes every transfer buffered (tests run both paths).
  static bool SpliceEnabled();
  // Bytes this process moved by splice so far, over all connections.
  static std::int64_t SplicedBytes();

  // Downloads and uploads draw from the program's rate limit (see
  // CRateLimiter); with none set they run as fast as they can. How long this
  // socket was held back by it, in all.
  std::int64_t HeldBackMs() const { return m_rateGate.HeldBackMs(); }

  std::string m_strLocation;
  bool m_bEndOfInput = false;
  bool m_bUpload = false;
  bool m_bUploadStarted = false;
  std::int64_t m_nContentLength = -1;
  std::int64_t m_nExistingSize = 0;
  bool m_bConnectFailed = false;
  // The reason the connect notification gave (a socket or TLS_ERROR_* number).
  int m_nConnectError = 0;
  bool m_bConnected = false;
  bool m_bHeaderPending = false;
  bool m_bHttp = false;
  int m_nStatus = -1;
  std::int64_t m_nPosition = 0;
  std::int64_t m_nTransferred = 0;
  bool m_bPeerClosed = false;
  // The reason the close notification gave: 0 for a proper end,
  // TLS_ERROR_TRUNCATED when a TLS peer closed without ending the session.
  int m_nCloseError = 0;
  bool m_bActivity = false;
  bool m_bComplete = false;
  int m_hFile = -1;
  bool m_bFileOpen = false;

  // HTTP reply details beyond the status.
  CHttpReplyHeader m_reply;
  // A 416 to a range request whose total matches the local file: it is whole.
  bool m_bAlreadyWhole = false;

 protected:
  void OnConnect(int errorCode) override;
  void OnClose(int errorCode) override;
  void OnReceive(int errorCode) override;
  void OnSend(int errorCode) override;

 private:
  bool ReadReplyHeader();
  void TakeReplyHeader(const std::string& rest);
  void DecideResume();
  void StoreBody(const char* data, std::size_t length);
  bool WriteToFile(const char* data, std::size_t length);
  int ReceiveBlock(int& requested);
  static std::size_t GrantedLength(std::size_t length, std::int64_t allowed);
  int CountedAgainstLimit(int moved);
  int HoldBack(int waitMs, int& requested);
  std::size_t SpliceableLength();
  int SpliceBlock(int length);
  void SendFileBlocks();
  void ResetForWrite();
  void RemoveUnusedFile();
  void FailFile(const char* action, int error);

  std::unique_ptr<char[]> m_buffer;       // kBlockSize bytes
  std::string m_strFilePath;              // the open file's full name
  bool m_bFileCreated = false;            // OpenForWrite made it: it was not there before
  void OpenFileBelow(const std::string& base);
  void RemoveCreatedFolders();
  std::vector<std::string> m_createdDirs;  // the folders OpenForWrite made for it, outermost first
  bool m_bFileFailed = false;
  std::string m_strFileError;
  std::string m_strHeader;      // reply header bytes collected so far
  std::string m_strRequest;
  bool m_bRangeRequested = false;
  bool m_bDiscardBody = false;  // reply is not a body for the file
  bool m_bPositioned = false;   // the partial file's fate was decided
  bool m_bProtocolError = false;
  std::int64_t m_nSizeLimit = -1;
  bool m_bOverSizeLimit = false;
  std::int64_t m_nBodyBytes = 0;  // HTTP payload bytes taken from the reply
  CChunkedDecoder m_chunks;
  CSplicePipe m_pipe;
  CRateGate m_rateGate;
  bool m_bSpliceRefused = false;  // this connection or file took no splice: buffered from now on
  bool m_bSegment = false;        // OpenSegment: one part of a file another socket owns
};
