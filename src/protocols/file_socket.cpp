#include "protocols/file_socket.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "platform/files.h"
#include "protocols/ftp_ctrl_socket.h"
#include "protocols/reply_limits.h"

namespace {

// Reads from the network use blocks much larger than a packet, repeated while
// full blocks arrive, so a fast transfer costs few calls per megabyte.
constexpr std::size_t kBlockSize = 64 * 1024;
// The HTTP reply header is read in blocks of this size and collected across
// them; a header that grows past kMaxReplyTextBytes is not a reply we can use.
constexpr int kHeaderBlock = 1024;

// Characters that file systems or shells handle badly in directory names.
const char kReplacedInDirectories[] = ": ?!@#$%^&*{}[]()|;<>,~\"'";

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// Makes a path component harmless: NUL bytes become "_", and the names that
// would climb or stay put ("..", ".") or name nothing ("") become underscores.
std::string NeutralisedComponent(std::string component) {
  std::replace(component.begin(), component.end(), '\0', '_');
  if (component.empty()) return "_";
  if (component == "." || component == "..") return std::string(component.size(), '_');
  return component;
}

std::string DirectoryComponent(std::string component) {
  for (char& c : component)
    if (std::strchr(kReplacedInDirectories, c) && c != '\0') c = '_';
  return NeutralisedComponent(component);
}

// How often a file is tried when its folders vanish under it.
constexpr int kFolderAttempts = 5;

void CreateDirectoryChain(const std::string& path) {
  if (::mkdir(path.c_str(), 0755) == 0 || errno != ENOENT) return;  // there, or cannot be made
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
    ::mkdir(path.substr(0, slash).c_str(), 0755);
  ::mkdir(path.c_str(), 0755);
}

// The download folder as paths below it begin: "." for none, no trailing "/".
std::string BaseFolder(const std::string& baseDir) {
  std::string path = baseDir.empty() ? std::string(".") : baseDir;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// A link below the download folder is followed only when it is the user's
// own: in a folder others may write to (a shared download folder), a link
// another user planted would lead our writes into any file we may write.
bool MayFollowLink(int folder, const std::string& name) {
  struct stat info {};
  return ::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode) &&
         info.st_uid == ::geteuid();
}

bool IsRefusedLink(int error) { return error == ELOOP || error == ENOTDIR; }

// Opens `name` in `folder` with `flags` without following a link, or through
// one the user owns. -1 with errno set; ELOOP for a link of another user.
int OpenBelow(int folder, const std::string& name, int flags, mode_t mode = 0) {
  const int fd = ::openat(folder, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd >= 0 || !IsRefusedLink(errno)) return fd;
  if (!MayFollowLink(folder, name)) {
    errno = ELOOP;
    return -1;
  }
  return ::openat(folder, name.c_str(), (flags & ~(O_CREAT | O_EXCL)) | O_CLOEXEC);
}

// The folders of `path` below `base` ("base/a/b/name": a, then b), made when
// missing (those made are added to `createdDirs`, outermost first) and
// entered one at a time, so no link is followed but the user's own. The last
// folder's descriptor, or -1 with errno set.
int EnterFolders(const std::string& base, const std::string& path, std::vector<std::string>& createdDirs) {
  int folder = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::size_t start = base.size() + 1;
  for (std::size_t slash = path.find('/', start); folder >= 0 && slash != std::string::npos;
       start = slash + 1, slash = path.find('/', start)) {
    const std::string name = path.substr(start, slash - start);
    // Most folders are there already: entered at once, made only when missing.
    int inner = OpenBelow(folder, name, O_RDONLY | O_DIRECTORY);
    if (inner < 0 && errno == ENOENT) {
      if (::mkdirat(folder, name.c_str(), 0755) == 0) createdDirs.push_back(path.substr(0, slash));
      inner = OpenBelow(folder, name, O_RDONLY | O_DIRECTORY);
    }
    const int failure = errno;
    ::close(folder);
    folder = inner;
    errno = failure;
  }
  return folder;
}

// "Cannot create the local file "/d/a.zip": ..." for a link not followed.
constexpr const char kForeignLinkReason[] = "it runs through a symbolic link that belongs to another user";

// "Cannot write the local file "/d/a.zip": No space left on device".
std::string LocalFileError(const char* action, const std::string& path, int error) {
  return std::string("Cannot ") + action + " the local file \"" + path + "\": " +
         std::generic_category().message(error);
}

std::int64_t CurrentOffset(int fd) { return ::lseek(fd, 0, SEEK_CUR); }

std::atomic<std::int64_t> g_splicedBytes{0};

}  // namespace

// Not zeroed: a small file would spend more on clearing it than on its bytes.
CFileSocket::CFileSocket() : m_buffer(new char[kBlockSize]) {}

CFileSocket::~CFileSocket() {
  CloseFile();
  Close();
}

void CFileSocket::ResetForWrite() {
  CloseFile();
  m_nTransferred = 0;
  m_nPosition = 0;
  m_bUpload = false;
  m_bComplete = false;
  m_bAlreadyWhole = false;
  m_bFileFailed = false;
  m_strFileError.clear();
  m_createdDirs.clear();
  m_bOverSizeLimit = false;
  m_bSpliceRefused = false;
  m_bSegment = false;
}

bool CFileSocket::OpenForWrite(const std::string& baseDir, const std::string& relPath) {
  ResetForWrite();
  const std::string base = BaseFolder(baseDir);
  CreateDirectoryChain(base);
  m_strFilePath = BuildLocalPath(baseDir, relPath);
  // Another worker of the same site whose attempt failed removes the empty
  // folders it made, which may be the ones this path runs through: make them
  // again and retry.
  for (int attempt = 0; attempt < kFolderAttempts && !m_bFileOpen; ++attempt) {
    if (m_strFilePath.size() >= PATH_MAX) {
      errno = ENAMETOOLONG;
      break;
    }
    OpenFileBelow(base);
    if (!m_bFileOpen && errno != ENOENT) break;
  }
  if (!m_bFileOpen) {
    const int failure = errno;
    m_strFileError = failure == ELOOP ? "Cannot create the local file \"" + m_strFilePath + "\": " + kForeignLinkReason
                                      : LocalFileError("create", m_strFilePath, failure);
    RemoveCreatedFolders();
    return false;
  }
  // No two writers, in one process or two, ever write the same file.
  if (::flock(m_hFile, LOCK_EX | LOCK_NB) != 0) {
    m_strFileError = "Cannot write the local file \"" + m_strFilePath + "\": another download is writing it";
    ::close(m_hFile);
    m_hFile = -1;
    m_bFileOpen = false;
    return false;
  }
  struct stat info {};
  ::fstat(m_hFile, &info);
  m_nExistingSize = info.st_size;
  // An empty file has no fate to decide: writing starts at byte 0 either way.
  m_bPositioned = m_nExistingSize == 0;
  return true;
}

void CFileSocket::OpenFileBelow(const std::string& base) {
  const int folder = EnterFolders(base, m_strFilePath, m_createdDirs);
  if (folder < 0) return;
  const std::string name = m_strFilePath.substr(m_strFilePath.rfind('/') + 1);
  m_hFile = OpenBelow(folder, name, O_WRONLY | O_CREAT | O_EXCL, 0644);
  m_bFileCreated = m_hFile >= 0;
  if (m_hFile < 0 && errno == EEXIST) m_hFile = OpenBelow(folder, name, O_WRONLY);
  const int failure = errno;
  ::close(folder);
  errno = failure;
  m_bFileOpen = m_hFile >= 0;
}

std::string CFileSocket::BuildLocalPath(const std::string& baseDir, const std::string& relPath) {
  std::string path = BaseFolder(baseDir);
  std::size_t start = 0;
  for (std::size_t i = 0; i < relPath.size(); ++i) {
    if (!IsSeparator(relPath[i])) continue;
    const std::string component = relPath.substr(start, i - start);
    start = i + 1;
    if (component.empty()) continue;  // a leading or doubled separator names nothing
    path += "/" + DirectoryComponent(component);
  }
  return path + "/" + NeutralisedComponent(relPath.substr(start));
}

void CFileSocket::OpenTemporary(int fd, const std::string& path) {
  ResetForWrite();
  m_hFile = fd;
  m_bFileOpen = true;
  m_bFileCreated = false;
  m_strFilePath = path;
  m_nExistingSize = 0;
  m_bPositioned = true;
}

bool CFileSocket::OpenSegment(int fileFd, const std::string& path, std::int64_t start) {
  ResetForWrite();
  m_strFilePath = path;
  // The open file itself, not its name: nothing can be swapped in between.
  const std::string self = "/proc/self/fd/" + std::to_string(fileFd);
  m_hFile = ::open(self.c_str(), O_WRONLY | O_CLOEXEC);
  if (m_hFile < 0 || ::lseek(m_hFile, start, SEEK_SET) != start) {
    m_strFileError = LocalFileError("write", path, errno);
    if (m_hFile >= 0) ::close(m_hFile);
    m_hFile = -1;
    return false;
  }
  m_bFileOpen = true;
  m_bFileCreated = false;
  m_bSegment = true;
  m_bPositioned = false;  // never cut: the file's end is not this segment's
  m_nExistingSize = start;
  m_nPosition = start;
  return true;
}

void CFileSocket::TreatAsEmpty() {
  m_nExistingSize = 0;
  m_bPositioned = false;
}

void CFileSocket::EndSegmented(std::int64_t end, std::int64_t fetched, bool complete) {
  if (!m_bFileOpen) return;
  m_nTransferred = fetched;
  m_nPosition = end;
  if (complete) {
    ::lseek(m_hFile, end, SEEK_SET);
    m_bPositioned = true;
    m_bComplete = true;
  } else {
    m_bPositioned = false;
  }
  CloseFile();
}

bool CFileSocket::OpenForRead(const std::string& fileName) {
  CloseFile();
  m_bEndOfInput = false;
  m_bUploadStarted = false;
  m_bComplete = false;
  m_nTransferred = 0;
  m_nPosition = 0;
  m_bFileCreated = false;
  m_bFileFailed = false;
  m_strFilePath = fileName;
  // Never created, and opened without waiting: a FIFO without a writer
  // must not hang the thread before it is found to be no regular file.
  m_hFile = ::open(fileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (m_hFile < 0) {
    m_strFileError = LocalFileError("open", fileName, errno);
    return false;
  }
  struct stat info {};
  const bool statFailed = ::fstat(m_hFile, &info) != 0;
  if (statFailed || !S_ISREG(info.st_mode)) {
    const int reason = statFailed ? errno : S_ISDIR(info.st_mode) ? EISDIR : 0;
    ::close(m_hFile);
    m_hFile = -1;
    m_strFileError = reason != 0 ? LocalFileError("upload", fileName, reason)
                                 : "Cannot upload the local file \"" + fileName + "\": not a regular file";
    return false;
  }
  ::fcntl(m_hFile, F_SETFL, ::fcntl(m_hFile, F_GETFL) & ~O_NONBLOCK);
  m_bFileOpen = true;
  m_strFileError.clear();
  m_nExistingSize = info.st_size;
  m_bUpload = true;
  return true;
}

void CFileSocket::ResumeAtEnd() {
  if (!m_bFileOpen) return;
  // Where the file ended when it was opened; from 0 for one TreatAsEmpty made
  // so, whose bytes then land where they belong.
  ::lseek(m_hFile, m_nExistingSize, SEEK_SET);
  m_nPosition = m_nExistingSize;
  m_bPositioned = true;
}

void CFileSocket::StartOver() {
  if (!m_bFileOpen) return;
  if (m_nExistingSize != 0 && ::ftruncate(m_hFile, 0) != 0) {
    FailFile("write", errno);
    return;
  }
  ::lseek(m_hFile, 0, SEEK_SET);
  m_bPositioned = true;
}

void CFileSocket::CloseFile() {
  if (!m_bFileOpen) return;
  // Cut the file at the last byte written, so a later resume continues from a
  // consistent size; a partial file whose fate was never decided stays whole.
  if (!m_bUpload && m_bPositioned) (void)::ftruncate(m_hFile, CurrentOffset(m_hFile));
  ::close(m_hFile);
  m_hFile = -1;
  m_bFileOpen = false;
  if (m_bFileCreated && !m_bComplete && m_nTransferred == 0) RemoveUnusedFile();
  m_bFileCreated = false;
}

void CFileSocket::RemoveUnusedFile() {
  ::unlink(m_strFilePath.c_str());
  RemoveCreatedFolders();
}

void CFileSocket::RemoveCreatedFolders() {
  // Innermost first; a folder that holds anything else by now stays.
  for (auto dir = m_createdDirs.rbegin(); dir != m_createdDirs.rend() && ::rmdir(dir->c_str()) == 0; ++dir) {
  }
}

void CFileSocket::DiscardTransferred() {
  const std::int64_t start = m_nPosition - m_nTransferred;
  const int fd = ::open(m_strFilePath.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  // Only while no other writer has it.
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) (void)::ftruncate(fd, std::max<std::int64_t>(start, 0));
  ::close(fd);
  m_nTransferred = 0;
  m_nPosition = start;
}

void CFileSocket::CloseSocketAndFile() {
  Close();
  CloseFile();
}

void CFileSocket::PrepareConnection() {
  EnableTls(std::string());  // plain until a caller asks for TLS
  m_bConnected = false;
  m_bConnectFailed = false;
  m_nConnectError = 0;
  m_bPeerClosed = false;
  m_nCloseError = 0;
  m_bActivity = false;
  m_bEndOfInput = false;
  m_bUploadStarted = false;
  m_bHttp = false;
  m_bHeaderPending = false;
  m_nStatus = -1;
  m_nContentLength = -1;
  m_bSpliceRefused = false;
}

bool CFileSocket::WriteToFile(const char* data, std::size_t length) {
  if (m_nSizeLimit >= 0 && m_nPosition + static_cast<std::int64_t>(length) > m_nSizeLimit) {
    m_bOverSizeLimit = true;
    length = static_cast<std::size_t>(std::max<std::int64_t>(0, m_nSizeLimit - m_nPosition));
  }
  m_nPosition += static_cast<std::int64_t>(length);
  if (!m_bFileOpen) return true;
  std::size_t written = 0;
  const int error = WriteAll(m_hFile, data, length, written);
  m_nTransferred += static_cast<std::int64_t>(written);
  if (error != 0) FailFile("write", error);
  return error == 0;
}

// Later data is received but no longer written; the client ends the transfer.
void CFileSocket::FailFile(const char* action, int error) {
  m_strFileError = LocalFileError(action, m_strFilePath, error);
  m_bFileFailed = true;
  CloseFile();
}

void CFileSocket::StoreBody(const char* data, std::size_t length) {
  if (m_bDiscardBody || length == 0) return;
  if (m_bHttp && m_reply.bChunked) {
    const bool ok = m_chunks.Feed(data, length, [this](const char* payload, std::size_t n) {
      m_nBodyBytes += static_cast<std::int64_t>(n);
      return WriteToFile(payload, n);
    });
    if (!ok && m_bFileOpen) m_bProtocolError = true;
    return;
  }
  if (m_bHttp && m_nContentLength >= 0)  // bytes past the announced length are not the file's
    length = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(length),
                                                             m_nContentLength - m_nBodyBytes));
  m_nBodyBytes += static_cast<std::int64_t>(length);
  WriteToFile(data, length);
}

int CFileSocket::WriteData(const char* data, int length, bool drain) {
  if (data) {
    StoreBody(data, static_cast<std::size_t>(length));
    return 0;
  }
  int received;
  int requested;
  do {
    if (m_bOverSizeLimit) return 0;  // what is left stays unread in the socket
    received = ReceiveBlock(requested);
  } while ((received > 0 && drain) || received == requested);
  return received == SOCKET_ERROR ? GetLastError() : 0;
}

// One block from the socket into the file: spliced where it can be, else
// through our buffer, never more than the rate limit grants. As Receive;
// `requested` is the block's size.
int CFileSocket::ReceiveBlock(int& requested) {
  int waitMs = 0;
  const std::int64_t allowed = IsOpen() ? m_rateGate.Allow(waitMs) : CRateGate::kUnlimited;
  if (allowed == 0) return HoldBack(waitMs, requested);
  requested = static_cast<int>(GrantedLength(SpliceableLength(), allowed));
  if (requested > 0) {
    const int moved = SpliceBlock(requested);
    if (moved != SOCKET_ERROR || GetLastError() != WSAEOPNOTSUPP) return CountedAgainstLimit(moved);
    m_bSpliceRefused = true;
  }
  requested = static_cast<int>(GrantedLength(kBlockSize, allowed));
  const int received = Receive(m_buffer.get(), requested);
  if (received > 0) StoreBody(m_buffer.get(), static_cast<std::size_t>(received));
  return CountedAgainstLimit(received);
}

std::size_t CFileSocket::GrantedLength(std::size_t length, std::int64_t allowed) {
  return allowed == CRateGate::kUnlimited ? length : std::min<std::size_t>(length, static_cast<std::size_t>(allowed));
}

int CFileSocket::CountedAgainstLimit(int moved) {
  m_rateGate.Used(std::max(moved, 0));
  return moved;
}

// The rate limit has no bytes for this connection yet: what arrived stays in
// the socket (the peer slows down as its window fills) and the next receive
// notification comes once the limit has some.
int CFileSocket::HoldBack(int waitMs, int& requested) {
  requested = 1;  // not a full block: a caller's loop ends here
  ReceiveLater(waitMs);
  SetLastError(WSAEWOULDBLOCK);
  return SOCKET_ERROR;
}

bool CFileSocket::SpliceEnabled() {
  static const bool enabled = [] {
    const char* setting = std::getenv("FERROW_SPLICE");
    return !(setting && std::string(setting) == "0");
  }();
  return enabled;
}

std::int64_t CFileSocket::SplicedBytes() { return g_splicedBytes.load(); }

// How much may be spliced now: 0 where the bytes need our eyes (TLS, the
// reply header, chunk framing, a body that is dropped) or must stop at a
// limit already reached, which the buffered path then deals with as ever.
std::size_t CFileSocket::SpliceableLength() {
  if (!SpliceEnabled() || m_bSpliceRefused || IsTls() || !m_bFileOpen || m_bDiscardBody) return 0;
  if (m_bHttp && (m_bHeaderPending || m_reply.bChunked)) return 0;
  if (!m_pipe.Open()) return 0;
  std::int64_t length = static_cast<std::int64_t>(m_pipe.Capacity());
  if (m_bHttp && m_nContentLength >= 0) length = std::min(length, m_nContentLength - m_nBodyBytes);
  if (m_nSizeLimit >= 0) length = std::min(length, m_nSizeLimit - m_nPosition);
  return static_cast<std::size_t>(std::max<std::int64_t>(0, length));
}

// The splice counterpart of Receive plus StoreBody: the counters move as
// they would, and a failed write fails the file the same way.
int CFileSocket::SpliceBlock(int length) {
  const int received = ReceiveToPipe(m_pipe.WriteEnd(), length);
  if (received <= 0) return received;
  g_splicedBytes += received;
  m_nPosition += received;
  if (m_bHttp) m_nBodyBytes += received;
  std::size_t written = 0;
  bool refused = false;
  const int error = m_pipe.DrainTo(m_hFile, static_cast<std::size_t>(received), written, refused);
  m_nTransferred += static_cast<std::int64_t>(written);
  if (refused) m_bSpliceRefused = true;
  if (error != 0) FailFile("write", error);
  return received;
}

int CFileSocket::FinishTransfer() {
  if (!m_bFileOpen) return 0;
  if (m_bUpload) {
    CloseFile();
    m_bUpload = false;
    m_bComplete = true;
    return 0;
  }
  const int result = WriteData(nullptr, 0, true);
  if (result == WSAEWOULDBLOCK) return result;
  if (!m_bFileOpen) return result;  // a failed write already closed it
  m_bComplete = true;
  CloseFile();
  return result;
}

bool CFileSocket::BodyComplete() const {
  if (m_reply.bChunked) return m_chunks.Finished();
  return m_nContentLength >= 0 && m_nBodyBytes >= m_nContentLength;
}

void CFileSocket::OnConnect(int errorCode) {
  m_nConnectError = errorCode;
  if (errorCode == 0)
    m_bConnected = true;
  else
    m_bConnectFailed = true;
}

void CFileSocket::OnClose(int errorCode) {
  m_bPeerClosed = true;
  m_nCloseError = errorCode;
  m_bConnected = false;
  // Our side closes at once too. The peer's close would otherwise be
  // acknowledged only when the delayed-acknowledgement timer runs out, some
  // 40 ms later, and a server that waits for that before its final reply
  // (vsftpd closes its data connections lingering) would make every file
  // cost as long.
  ShutDown(SD_SEND);
}

void CFileSocket::OnReceive(int errorCode) {
  if (errorCode != 0 || !m_bFileOpen) return;
  if (m_bHttp && m_bHeaderPending && !ReadReplyHeader()) return;
  WriteData(nullptr, 0, false);
  m_bActivity = true;
}

// Collects the reply header across as many blocks as it takes. true once it is
// taken; false while more of it is still to come.
bool CFileSocket::ReadReplyHeader() {
  char block[kHeaderBlock];
  while (m_bHeaderPending) {
    const std::size_t end = FindHeaderEnd(m_strHeader);
    if (end != std::string::npos) {
      const std::string rest = m_strHeader.substr(end);
      m_strHeader.resize(end);
      TakeReplyHeader(rest);
      continue;
    }
    if (m_strHeader.size() > kMaxReplyTextBytes) {
      m_bProtocolError = true;
      m_bDiscardBody = true;
      m_bHeaderPending = false;
      m_nStatus = 0;
      break;
    }
    const int received = Receive(block, kHeaderBlock);
    if (received <= 0) return false;
    m_bActivity = true;
    m_strHeader.append(block, static_cast<std::size_t>(received));
  }
  return true;
}

// `rest` is what followed the header: the body, or after an interim (1xx)
// reply the next reply, whose header is then read in turn.
void CFileSocket::TakeReplyHeader(const std::string& rest) {
  const bool parsed = ParseHttpReplyHeader(m_strHeader, m_reply);
  if (parsed && m_reply.nStatus >= 100 && m_reply.nStatus <= 199) {
    m_strHeader = rest;
    return;
  }
  m_bHeaderPending = false;
  if (!parsed) {
    m_bProtocolError = true;
    m_bDiscardBody = true;
    m_nStatus = 0;
    return;
  }
  m_nContentLength = m_reply.nContentLength;
  m_strLocation = m_reply.strLocation;
  DecideResume();
  m_nStatus = m_reply.nStatus;
  StoreBody(rest.data(), rest.size());
}

// What the reply means for a partial local file. Only a 206 continues it and
// only a 200 to a range request starts it over; any other reply leaves it as
// it is, except a 416 whose total shows the local file is not the remote one.
void CFileSocket::DecideResume() {
  const int status = m_reply.nStatus;
  m_bDiscardBody = status != 200 && status != 206;
  if (m_bSegment) {
    // Only the part asked for may land at this segment's offset.
    const bool ours = status == 206 && m_reply.nRangeFirst == m_nExistingSize;
    if (!ours) m_bDiscardBody = true;
    if (status == 206 && !ours) m_bProtocolError = true;
    return;
  }
  if (status == 206) {
    if (m_bRangeRequested && m_reply.nRangeFirst >= 0 && m_reply.nRangeFirst != m_nExistingSize) {
      m_bProtocolError = true;  // not the part we asked for
      m_bDiscardBody = true;
      return;
    }
    ResumeAtEnd();
  } else if (status == 200) {
    StartOver();
  } else if (status == 416 && m_bRangeRequested) {
    if (m_reply.nRangeTotal < 0 || m_reply.nRangeTotal == m_nExistingSize)
      m_bAlreadyWhole = true;
    else
      StartOver();
  }
}

bool CFileSocket::SendRequest(const std::string& path, const std::string& host, std::int64_t resumeFrom,
                              bool alwaysRange) {
  if (!IsSafeArgument(path) || !IsSafeArgument(host)) return false;
  m_bHttp = true;
  m_bHeaderPending = true;
  m_nStatus = -1;
  m_nContentLength = -1;
  m_strHeader.clear();
  m_strLocation.clear();
  m_reply = CHttpReplyHeader();
  m_chunks.Reset();
  m_nBodyBytes = 0;
  m_bDiscardBody = false;
  m_bProtocolError = false;
  m_bRangeRequested = resumeFrom != 0 || alwaysRange;
  m_strRequest = "GET " + EscapeRequestPath(path) + " HTTP/1.1\r\n";
  m_strRequest += "Host: " + host + "\r\n";
  if (m_bRangeRequested) m_strRequest += "range:bytes= " + std::to_string(resumeFrom) + "-\r\n";
  SendText(m_strRequest + "\r\n");
  return true;
}

void CFileSocket::SendText(const std::string& text) { Send(text.data(), static_cast<int>(text.size())); }

void CFileSocket::StartUpload() {
  m_bUploadStarted = true;
  if (m_bUpload && !m_bEndOfInput && m_bFileOpen) SendFileBlocks();
}

void CFileSocket::OnSend(int errorCode) {
  if (errorCode != 0 || !m_bUpload || !m_bUploadStarted || m_bEndOfInput || !m_bFileOpen) return;
  SendFileBlocks();
}

// Streams the file until the socket would block. Whatever the socket did not
// take is read again at the next send notification.
void CFileSocket::SendFileBlocks() {
  for (;;) {
    int waitMs = 0;
    const std::int64_t allowed = m_rateGate.Allow(waitMs);
    if (allowed == 0) {
      SendLater(waitMs);
      return;
    }
    const ssize_t read = ::read(m_hFile, m_buffer.get(), GrantedLength(kBlockSize, allowed));
    if (read <= 0) {
      m_rateGate.Used(0);
      m_bEndOfInput = true;
      m_bComplete = read == 0;
      return;
    }
    const int sent = CountedAgainstLimit(Send(m_buffer.get(), static_cast<int>(read)));
    if (sent == SOCKET_ERROR) {
      if (GetLastError() == WSAEWOULDBLOCK) {
        ::lseek(m_hFile, -read, SEEK_CUR);
      } else {
        m_bEndOfInput = true;
        m_bComplete = false;
      }
      return;
    }
    if (sent < read) ::lseek(m_hFile, sent - read, SEEK_CUR);
    m_nTransferred += sent;
    m_nPosition += sent;
  }
}
