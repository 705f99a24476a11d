// Faults of the file system that a test cannot cause for real on this
// machine, for a program started with this library in LD_PRELOAD:
//   FERROW_FAULT_FSYNC=1       fsync and fdatasync of a regular file fail
//                              with EIO, as on a failing disk;
//   FERROW_FAULT_NO_TMPFILE=1  open with O_TMPFILE fails with EOPNOTSUPP,
//                              as on a file system without unnamed files.
// Everything else goes to the C library unchanged.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>

namespace {

bool Asked(const char* fault) {
  const char* value = std::getenv(fault);
  return value && value[0] == '1';
}

template <class Function>
Function Next(const char* name) {
  return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

int FailSyncOfRegularFile(int fd, const char* name) {
  struct stat info {};
  if (Asked("FERROW_FAULT_FSYNC") && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    errno = EIO;
    return -1;
  }
  return Next<int (*)(int)>(name)(fd);
}

int OpenUnlessRefused(const char* name, const char* path, int flags, mode_t mode) {
  if ((flags & O_TMPFILE) == O_TMPFILE && Asked("FERROW_FAULT_NO_TMPFILE")) {
    errno = EOPNOTSUPP;
    return -1;
  }
  return Next<int (*)(const char*, int, ...)>(name)(path, flags, mode);
}

mode_t ModeArgument(int flags, va_list args) {
  const bool hasMode = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
  return hasMode ? static_cast<mode_t>(va_arg(args, unsigned)) : 0;
}

}  // namespace

extern "C" {

int fsync(int fd) { return FailSyncOfRegularFile(fd, "fsync"); }
int fdatasync(int fd) { return FailSyncOfRegularFile(fd, "fdatasync"); }

int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeArgument(flags, args);
  va_end(args);
  return OpenUnlessRefused("open", path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeArgument(flags, args);
  va_end(args);
  return OpenUnlessRefused("open64", path, flags, mode);
}

}  // extern "C"
