// Loaded with LD_PRELOAD by the fault tests: makes one operation on the paging
// file (a file whose name starts with "TESSELLA.") fail, as a full disk, a bad
// sector or a file cut short by someone else would. TESSELLA_FAULT names it:
//   create      its creation fails (ENOSPC)
//   write       its first write fails (ENOSPC)
//   read        its first read fails (EIO)
//   short-write its first write stores nothing and returns 0
//   short-read  its first read finds the end of the file (returns 0)
// TESSELLA_FAULT_AFTER=N lets the first N such operations succeed, so that a
// later one fails instead (a read while a cell is encoded, say).
// Everything else passes through untouched.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

int paging_fd = -1;
bool fired = false;
long passed = 0;  // operations of the named kind that were let through

bool Fault(const char* name) {
  const char* fault = std::getenv("TESSELLA_FAULT");
  return fault != nullptr && std::strcmp(fault, name) == 0;
}

bool IsPagingFile(const char* path) {
  const char* slash = std::strrchr(path, '/');
  const char* base = slash ? slash + 1 : path;
  return std::strncmp(base, "TESSELLA.", 9) == 0;
}

template <typename F>
F Next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

int Opened(const char* path, int flags, int fd) {
  if (fd >= 0 && IsPagingFile(path) && (flags & O_CREAT)) paging_fd = fd;
  return fd;
}

long FaultAfter() {
  const char* after = std::getenv("TESSELLA_FAULT_AFTER");
  return after != nullptr ? std::atol(after) : 0;
}

bool FailsNow(int fd, const char* fault) {
  if (fd != paging_fd || fired || !Fault(fault)) return false;
  if (passed < FaultAfter()) {
    ++passed;
    return false;
  }
  fired = true;
  return true;
}

mode_t ModeOf(int flags, va_list args) {
  return (flags & O_CREAT) ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

int OpenAt(const char* symbol, int dirfd, const char* path, int flags, mode_t mode) {
  if ((flags & O_CREAT) && IsPagingFile(path) && Fault("create")) {
    errno = ENOSPC;
    return -1;
  }
  using OpenAtFn = int (*)(int, const char*, int, ...);
  return Opened(path, flags, Next<OpenAtFn>(symbol)(dirfd, path, flags, mode));
}

int Open(const char* symbol, const char* path, int flags, mode_t mode) {
  if ((flags & O_CREAT) && IsPagingFile(path) && Fault("create")) {
    errno = ENOSPC;
    return -1;
  }
  using OpenFn = int (*)(const char*, int, ...);
  return Opened(path, flags, Next<OpenFn>(symbol)(path, flags, mode));
}

ssize_t PWrite(const char* symbol, int fd, const void* bytes, size_t count, off_t at) {
  if (FailsNow(fd, "write")) {
    errno = ENOSPC;
    return -1;
  }
  if (FailsNow(fd, "short-write")) return 0;
  using Fn = ssize_t (*)(int, const void*, size_t, off_t);
  return Next<Fn>(symbol)(fd, bytes, count, at);
}

ssize_t PRead(const char* symbol, int fd, void* bytes, size_t count, off_t at) {
  if (FailsNow(fd, "read")) {
    errno = EIO;
    return -1;
  }
  if (FailsNow(fd, "short-read")) return 0;
  using Fn = ssize_t (*)(int, void*, size_t, off_t);
  return Next<Fn>(symbol)(fd, bytes, count, at);
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeOf(flags, args);
  va_end(args);
  return Open("open", path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeOf(flags, args);
  va_end(args);
  return Open("open64", path, flags, mode);
}

int openat(int dirfd, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeOf(flags, args);
  va_end(args);
  return OpenAt("openat", dirfd, path, flags, mode);
}

int openat64(int dirfd, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeOf(flags, args);
  va_end(args);
  return OpenAt("openat64", dirfd, path, flags, mode);
}

ssize_t pwrite(int fd, const void* bytes, size_t count, off_t at) {
  return PWrite("pwrite", fd, bytes, count, at);
}
ssize_t pwrite64(int fd, const void* bytes, size_t count, off_t at) {
  return PWrite("pwrite64", fd, bytes, count, at);
}
ssize_t pread(int fd, void* bytes, size_t count, off_t at) {
  return PRead("pread", fd, bytes, count, at);
}
ssize_t pread64(int fd, void* bytes, size_t count, off_t at) {
  return PRead("pread64", fd, bytes, count, at);
}

}  // extern "C"
