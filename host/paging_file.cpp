#include "host/paging_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "host/names.h"
#include "host/process.h"
#include "host/random_name.h"

namespace host {

namespace {

constexpr mode_t kPrivate = S_IRUSR | S_IWUSR;

// Creates `path` and removes its name at once, with the signals that clean up
// held back in between: none of them can end the run while the name exists.
int CreateAndUnlink(const std::string& path) {
  int fd = -1;
  int error = 0;
  {
    const TerminationSignalsHeld held;
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kPrivate);
    error = errno;
    if (fd >= 0) ::unlink(path.c_str());
  }
  errno = error;
  return fd;
}

}  // namespace

const char* TemporaryDirectory() {
  for (const char* variable : {"TEMP", "TMPDIR"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') return value;
  }
  return "/tmp";
}

PagingFile::~PagingFile() {
  if (fd_ < 0) return;
  const int saved = errno;
  ::close(fd_);
  errno = saved;
}

bool PagingFile::Create(const std::string& name) {
  if (fd_ >= 0) {
    errno = EBUSY;
    return false;
  }
  const std::string path = ResolveForCreate(name);
  fd_ = CreateAndUnlink(path);
  return fd_ >= 0;
}

bool PagingFile::CreateUnpredictable(const std::string& directory, std::string& name) {
  for (int attempt = 0; attempt < kRandomNameTries; ++attempt) {
    name = directory + "TESSELLA." + RandomPart();
    if (Create(name) || errno != EEXIST) return IsOpen();
  }
  return false;
}

bool PagingFile::WriteAt(std::int64_t position, const void* bytes, std::size_t count) {
  if (fd_ < 0) {
    errno = EBADF;
    return false;
  }
  const char* from = static_cast<const char*>(bytes);
  while (count > 0) {
    const ssize_t written = ::pwrite(fd_, from, count, static_cast<off_t>(position));
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return false;
    if (written == 0) {
      errno = EIO;
      return false;
    }
    from += written;
    count -= static_cast<std::size_t>(written);
    position += written;
  }
  return true;
}

bool PagingFile::ReadAt(std::int64_t position, void* bytes, std::size_t count) {
  if (fd_ < 0) {
    errno = EBADF;
    return false;
  }
  char* to = static_cast<char*>(bytes);
  while (count > 0) {
    const ssize_t got = ::pread(fd_, to, count, static_cast<off_t>(position));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) {  // end of file: the bytes asked for were never written
      errno = EIO;
      return false;
    }
    to += got;
    count -= static_cast<std::size_t>(got);
    position += got;
  }
  return true;
}

bool PagingFile::CloseAndRemove() {
  if (fd_ < 0) return true;
  const int fd = fd_;
  fd_ = -1;
  // On Linux the descriptor is gone even when close reports EINTR.
  return ::close(fd) == 0 || errno == EINTR;
}

}  // namespace host
