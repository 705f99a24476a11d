#include "platform/private_temp.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include "platform/thread.h"

namespace {

std::string Reason(int error) { return std::generic_category().message(error); }

std::string DefaultParent() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/') return runtime;
  return QDir::tempPath().toStdString();
}

// The thread id that ends a thread file's name: the upper-case hexadecimal
// digits after a lower-case prefix. 0 when the name is not of that form.
unsigned long ThreadIdOf(const std::string& name) {
  std::size_t digits = name.size();
  while (digits > 0 && std::isxdigit(static_cast<unsigned char>(name[digits - 1])) &&
         !std::islower(static_cast<unsigned char>(name[digits - 1])))
    --digits;
  if (digits == 0 || digits == name.size() || name.size() - digits > 16) return 0;
  for (std::size_t i = 0; i < digits; ++i)
    if (!std::islower(static_cast<unsigned char>(name[i]))) return 0;
  return std::strtoul(name.c_str() + digits, nullptr, 16);
}

// Signal 0 reaches any thread id while the thread exists, whoever owns it.
bool ThreadRuns(unsigned long id) { return ::kill(static_cast<pid_t>(id), 0) == 0 || errno == EPERM; }

}  // namespace

CPrivateTempDir::CPrivateTempDir(const std::string& parent)
    : m_path(parent + "/ferrow-" + std::to_string(::geteuid())) {}

CPrivateTempDir& CPrivateTempDir::ForProgram() {
  static CPrivateTempDir folder(DefaultParent());
  static std::once_flag cleaned;
  std::call_once(cleaned, [] { folder.RemoveStaleFiles(); });
  return folder;
}

// The folder, made when missing, opened without following a link, and
// checked to be the user's own with no rights for anyone else.
int CPrivateTempDir::OpenFolder(std::string& error) const {
  if (::mkdir(m_path.c_str(), 0700) != 0 && errno != EEXIST) {
    error = "Cannot create the temporary folder \"" + m_path + "\": " + Reason(errno);
    return -1;
  }
  const int folder = ::open(m_path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder < 0) {
    const bool notAFolder = errno == ELOOP || errno == ENOTDIR;
    error = "The temporary folder \"" + m_path + "\" " +
            (notAFolder ? std::string("is a link or a file, not a folder") : "cannot be opened: " + Reason(errno));
    return -1;
  }
  struct stat info {};
  if (::fstat(folder, &info) != 0 || info.st_uid != ::geteuid()) {
    error = "The temporary folder \"" + m_path + "\" belongs to another user";
    ::close(folder);
    return -1;
  }
  if ((info.st_mode & 077) != 0 && ::fchmod(folder, 0700) != 0) {
    error = "Cannot make the temporary folder \"" + m_path + "\" private: " + Reason(errno);
    ::close(folder);
    return -1;
  }
  return folder;
}

int CPrivateTempDir::CreateThreadFile(const std::string& prefix, std::string& path, std::string& error) const {
  const int folder = OpenFolder(error);
  if (folder < 0) return -1;
  char name[64];
  std::snprintf(name, sizeof name, "%s%lX", prefix.c_str(), CurrentThreadId());
  path = m_path + "/" + name;
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int file = ::openat(folder, name, flags, 0600);
  if (file < 0 && errno == EEXIST) {
    // A file of a killed thread whose id this one now has, or something
    // planted: the name is removed (a link itself, not what it points to).
    ::unlinkat(folder, name, 0);
    file = ::openat(folder, name, flags, 0600);
  }
  if (file < 0) error = "Cannot create the temporary file \"" + path + "\": " + Reason(errno);
  ::close(folder);
  return file;
}

bool CPrivateTempDir::EnsureFolder(std::string& error) const {
  const int folder = OpenFolder(error);
  if (folder < 0) return false;
  ::close(folder);
  return true;
}

int CPrivateTempDir::OpenSharedFile(const std::string& name, std::string& path, std::string& error) const {
  const int folder = OpenFolder(error);
  if (folder < 0) return -1;
  path = m_path + "/" + name;
  const int file = ::openat(folder, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (file < 0) error = "Cannot open the file \"" + path + "\": " + Reason(errno);
  ::close(folder);
  return file;
}

void CPrivateTempDir::RemoveStaleFiles() const {
  std::string ignored;
  const int folder = OpenFolder(ignored);
  if (folder < 0) return;
  DIR* entries = ::fdopendir(::dup(folder));
  if (entries) {
    while (const dirent* entry = ::readdir(entries)) {
      const unsigned long thread = ThreadIdOf(entry->d_name);
      if (thread != 0 && !ThreadRuns(thread)) ::unlinkat(folder, entry->d_name, 0);
    }
    ::closedir(entries);
  }
  ::close(folder);
}
