#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QRandomGenerator>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace {

constexpr int kMaxLinkHops = 40;  // as the kernel allows before ELOOP
constexpr int kTempNameAttempts = 100;
constexpr mode_t kPrivateMode = 0600;

// The mode a rewritten file keeps: its owner's rights as they were (a file
// made read-only stays so), nobody else's.
mode_t PrivateModeOf(const struct stat& previous) { return previous.st_mode & kPrivateMode; }

void SetError(std::string* error, const QString& text) {
  if (error) *error = text.toStdString();
}

bool Fail(std::string* error, int errorNumber) {
  if (error) *error = std::generic_category().message(errorNumber);
  return false;
}

const char* KindOf(mode_t mode) {
  switch (mode & S_IFMT) {
    case S_IFDIR: return "a directory";
    case S_IFIFO: return "a FIFO";
    case S_IFCHR: return "a character device";
    case S_IFBLK: return "a block device";
    case S_IFSOCK: return "a socket";
    default: return "a special file";
  }
}

// A list file is a regular file. Anything else is refused before it is
// opened: reading a FIFO would wait for a writer, and a save would replace a
// device node or a FIFO with a regular file.
bool CheckRegular(const struct stat& info, std::string* error) {
  if (S_ISREG(info.st_mode)) return true;
  if (error) *error = std::string("it is ") + KindOf(info.st_mode) + ", not a regular file";
  return false;
}

// The file a save replaces: `path` itself or, when it is a symbolic link, the
// end of its chain of links, so that the link stays a link. A link that points
// nowhere names the file to create.
bool ResolveLinks(const std::string& path, std::filesystem::path* target, std::string* error) {
  std::filesystem::path current(path);
  std::error_code status;
  for (int hops = 0; std::filesystem::is_symlink(current, status); ++hops) {
    if (hops == kMaxLinkHops) return Fail(error, ELOOP);
    const std::filesystem::path link = std::filesystem::read_symlink(current, status);
    if (status) return Fail(error, status.value());
    current = link.is_absolute() ? link : current.parent_path() / link;
  }
  *target = current;
  return true;
}

std::string TempNameBeside(const std::filesystem::path& target) {
  char suffix[24];
  std::snprintf(suffix, sizeof suffix, ".%08x.tmp", QRandomGenerator::global()->generate());
  return target.string() + suffix;
}

std::filesystem::path FolderOf(const std::filesystem::path& file) {
  return file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
}

// A new, empty file beside `target`, opened for writing; -1 with errno set
// when none can be created. Where the file system allows, the file has no name
// yet (O_TMPFILE; *tempPath stays empty), so a process killed while writing it
// leaves nothing behind; NameTemp gives it one just before the rename.
// Private (0600): a list file may hold passwords. An existing file's stricter
// mode is copied over it later.
int CreateTempBeside(const std::filesystem::path& target, std::string* tempPath) {
  tempPath->clear();
  const int unnamed = ::open(FolderOf(target).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, kPrivateMode);
  if (unnamed >= 0) return unnamed;
  for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
    *tempPath = TempNameBeside(target);
    const int fd = ::open(tempPath->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kPrivateMode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

// Gives an unnamed temporary file a name beside `target`; 0 or the error number.
int NameTemp(int fd, const std::filesystem::path& target, std::string* tempPath) {
  if (!tempPath->empty()) return 0;  // named from the start
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
    *tempPath = TempNameBeside(target);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, tempPath->c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
    if (errno != EEXIST) break;
  }
  const int failure = errno;
  tempPath->clear();
  return failure;
}

// Writes, syncs, names and closes the temporary file `fd`, checking each step
// (a full disk may show in any of them); 0 or the error number of the first
// step that failed. The descriptor is closed in every case.
int WriteSyncClose(int fd, const std::string& contents, const struct stat* previous,
                   const std::filesystem::path& target, std::string* tempPath) {
  int failure = previous && ::fchmod(fd, PrivateModeOf(*previous)) != 0 ? errno : 0;
  std::size_t written = 0;
  if (failure == 0) failure = WriteAll(fd, contents.data(), contents.size(), written);
  if (failure == 0 && ::fsync(fd) != 0) failure = errno;
  if (failure == 0) failure = NameTemp(fd, target, tempPath);
  if (::close(fd) != 0 && failure == 0) failure = errno;
  return failure;
}

// After the rename: asks for the folder entry on disk too. The new file is in
// place by then, so a failure here has nothing left to undo and is not reported.
void SyncFolderOf(const std::filesystem::path& file) {
  const int fd = ::open(FolderOf(file).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

bool ReadWholeFile(const std::string& path, std::string* contents, std::string* error) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return Fail(error, errno);
  if (!CheckRegular(info, error)) return false;
  QFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::ReadOnly)) {
    SetError(error, file.errorString());
    return false;
  }
  const QByteArray bytes = file.readAll();
  if (file.error() != QFileDevice::NoError) {
    SetError(error, file.errorString());
    return false;
  }
  *contents = bytes.toStdString();
  return true;
}

// Written by hand rather than with QSaveFile: QSaveFile keeps a small file's
// bytes in its write buffer until commit, and when writing them out then fails
// (a full disk) it still renames the empty temporary file over the target and
// reports success; it also ignores a failed fsync.
bool WriteFileAtomically(const std::string& path, const std::string& contents, std::string* error) {
  std::filesystem::path target;
  if (!ResolveLinks(path, &target, error)) return false;
  struct stat previous {};
  const bool existed = ::stat(target.c_str(), &previous) == 0;
  if (!existed && errno != ENOENT) return Fail(error, errno);
  if (existed && !CheckRegular(previous, error)) return false;

  std::string tempPath;
  const int fd = CreateTempBeside(target, &tempPath);
  if (fd < 0) return Fail(error, errno);
  int failure = WriteSyncClose(fd, contents, existed ? &previous : nullptr, target, &tempPath);
  if (failure == 0 && ::rename(tempPath.c_str(), target.c_str()) != 0) failure = errno;
  if (failure != 0) {
    if (!tempPath.empty()) ::unlink(tempPath.c_str());
    return Fail(error, failure);
  }
  SyncFolderOf(target);
  return true;
}

bool EnsureFileExists(const std::string& path, std::string* error) {
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) return CheckRegular(info, error);
  if (errno != ENOENT) return Fail(error, errno);
  // Through a link that points nowhere, this creates the link's target.
  // O_NONBLOCK: a FIFO made here meanwhile fails the open instead of holding it.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, kPrivateMode);
  if (fd < 0) return Fail(error, errno);
  const bool regular = ::fstat(fd, &info) == 0 && CheckRegular(info, error);
  ::close(fd);
  return regular;
}

int WriteAll(int fd, const char* data, std::size_t length, std::size_t& written) {
  written = 0;
  while (written < length) {
    const ssize_t n = ::write(fd, data + written, length - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    written += static_cast<std::size_t>(n);
  }
  return 0;
}
