#include "host/files.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "host/names.h"
#include "host/process.h"
#include "host/temp_registry.h"

namespace host {

const char* ErrorText(int error_number) {
  switch (error_number) {
    case kNotRegularFile: return "not a regular file";
    case kOutputOfThisRun: return "is an output file of this run";
    default: return std::strerror(error_number);
  }
}

void FileIds::Add(const struct stat& info) {
  const std::unique_lock lock(mutex_);
  ids_.emplace(info.st_dev, info.st_ino);
}

bool FileIds::Contains(const struct stat& info) const {
  const std::shared_lock lock(mutex_);
  return ids_.contains({info.st_dev, info.st_ino});
}

bool FileIds::Contains(int fd) const {
  struct stat info;
  return ::fstat(fd, &info) == 0 && Contains(info);
}

namespace {

// Closes `fd`, sets errno to `error` and returns null.
std::FILE* RefuseOpen(int fd, int error) {
  ::close(fd);
  errno = error;
  return nullptr;
}

}  // namespace

std::FILE* OpenForReading(const std::string& name, const FileIds* refused) {
  const int fd = ::open(ResolveExisting(name).c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  // Checked on the open descriptor itself, so nothing can swap the name in between.
  struct stat info;
  if (::fstat(fd, &info) != 0) return RefuseOpen(fd, errno);
  if (S_ISDIR(info.st_mode)) return RefuseOpen(fd, EISDIR);
  if (!S_ISREG(info.st_mode)) return RefuseOpen(fd, kNotRegularFile);
  if (refused != nullptr && refused->Contains(info)) return RefuseOpen(fd, kOutputOfThisRun);
  // O_NONBLOCK only kept the open from waiting on a FIFO; the reads of a
  // regular file never wait on it, so it stays set (two system calls a file).
  std::FILE* file = ::fdopen(fd, "rb");
  if (file == nullptr) return RefuseOpen(fd, errno);
  return file;
}

namespace {

constexpr std::size_t kOutputBuffer = 64 * 1024;
// How many temporary names are tried while they are taken.
constexpr int kTemporaryTries = 100;

// errno as a failed stdio call left it; some failures leave it unset.
bool FailWithErrno(int error) {
  errno = error != 0 ? error : EIO;
  return false;
}

// A name no other process can guess: 16 letters and digits from the system's
// random source (the clock and the process number when that fails).
std::string RandomPart() {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[16];
  if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    unsigned long long seed = static_cast<unsigned long long>(now.tv_nsec) ^
                              (static_cast<unsigned long long>(::getpid()) << 32);
    for (unsigned char& b : bytes) b = static_cast<unsigned char>(seed = seed * 6364136223846793005ull + 1, seed >> 56);
  }
  std::string part;
  for (const unsigned char b : bytes) part.push_back(kAlphabet[b % (sizeof kAlphabet - 1)]);
  return part;
}

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// A new file in `directory` named ".tessella-" and a random part; -1 with errno set.
int CreateTemporary(const std::string& directory, std::string& path) {
  for (int attempt = 0; attempt < kTemporaryTries; ++attempt) {
    path = directory + ".tessella-" + RandomPart();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          S_IRUSR | S_IWUSR);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

mode_t UsualMode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return static_cast<mode_t>(0666 & ~mask);
}

}  // namespace

OutputFile::~OutputFile() { Discard(); }

bool OutputFile::Create(const std::string& name) {
  Discard();
  final_ = ResolveForCreate(name);
  int fd = -1;
  struct stat existing;
  const bool exists = ::lstat(final_.c_str(), &existing) == 0;
  if (exists && S_ISDIR(existing.st_mode)) return FailWithErrno(EISDIR);
  if (exists && S_ISREG(existing.st_mode) && ::access(final_.c_str(), W_OK) != 0) return false;
  if (exists && (S_ISCHR(existing.st_mode) || S_ISFIFO(existing.st_mode))) {
    fd = ::open(final_.c_str(), O_WRONLY | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
  } else {
    const TerminationSignalsHeld held;  // the file and its registration come together
    fd = CreateTemporary(DirectoryOf(final_), temporary_);
    if (fd < 0) return false;
    slot_ = RegisterTemporary(temporary_);
  }
  struct stat info;
  if (::fstat(fd, &info) == 0) created_.Add(info);
  file_ = ::fdopen(fd, "wb");
  if (file_ == nullptr) {
    const int error = errno;
    ::close(fd);
    Discard();
    return FailWithErrno(error);
  }
  if (!buffer_) buffer_ = std::make_unique_for_overwrite<char[]>(kOutputBuffer);
  std::setvbuf(file_, buffer_.get(), _IOFBF, kOutputBuffer);
  buffered_ = 0;
  lost_ = false;
  return true;
}

bool OutputFile::Write(const void* bytes, std::size_t count) {
  if (file_ == nullptr) return FailWithErrno(EBADF);
  if (std::ferror(file_) || lost_) return FailWithErrno(EIO);  // an earlier write already lost bytes
  if (count == 0) return true;
  buffered_ += count;
  errno = 0;
  if (std::fwrite(bytes, 1, count, file_) != count) return FailWithErrno(errno);
  return true;
}

bool OutputFile::Flush() {
  if (file_ == nullptr) return FailWithErrno(EBADF);
  if (std::ferror(file_) || lost_) return FailWithErrno(EIO);
  errno = 0;
  if (std::fflush(file_) != 0) return FailWithErrno(errno);
  buffered_ = 0;
  return true;
}

// The buffer is written out only when a write does not fit beside what it holds.
bool OutputFile::Holds(std::size_t count) const {
  return file_ != nullptr && buffered_ + count <= kOutputBuffer;
}

bool OutputFile::WriteThrough(const Part* parts, std::size_t count) {
  constexpr std::size_t kMostParts = 8;
  if (count > kMostParts) return FailWithErrno(EINVAL);
  if (!Flush()) return false;
  iovec left[kMostParts];
  std::size_t first = 0;
  for (std::size_t i = 0; i < count; ++i) {
    left[i] = {const_cast<void*>(parts[i].bytes), parts[i].count};
  }
  while (first < count) {
    if (left[first].iov_len == 0) {
      ++first;
      continue;
    }
    const ssize_t written = ::writev(::fileno(file_), left + first, static_cast<int>(count - first));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      lost_ = true;
      return FailWithErrno(written < 0 ? errno : EIO);
    }
    auto done = static_cast<std::size_t>(written);
    while (done > 0) {  // a short write: on from where it stopped
      const std::size_t step = std::min(done, left[first].iov_len);
      left[first].iov_base = static_cast<char*>(left[first].iov_base) + step;
      left[first].iov_len -= step;
      done -= step;
      if (left[first].iov_len == 0) ++first;
    }
  }
  return true;
}

bool OutputFile::Close() {
  if (file_ == nullptr) return true;
  std::FILE* file = file_;
  file_ = nullptr;
  errno = 0;
  const bool had_error = std::ferror(file) != 0 || lost_;
  const bool flushed = std::fflush(file) == 0;
  const int flush_error = errno;
  const bool moded = temporary_.empty() || ::fchmod(::fileno(file), UsualMode()) == 0;
  const int mode_error = errno;
  errno = 0;
  const bool closed = std::fclose(file) == 0;
  const int close_error = errno;
  int error = 0;
  if (!flushed) {
    error = flush_error != 0 ? flush_error : EIO;
  } else if (had_error) {
    error = EIO;
  } else if (!closed) {
    error = close_error != 0 ? close_error : EIO;
  } else if (!moded) {
    error = mode_error;
  } else if (!temporary_.empty() && ::rename(temporary_.c_str(), final_.c_str()) != 0) {
    error = errno;
  }
  if (error != 0 && !temporary_.empty()) ::unlink(temporary_.c_str());
  Forget();
  if (error != 0) return FailWithErrno(error);
  return true;
}

bool OutputFile::Discard() {
  if (file_ != nullptr) {
    std::fclose(file_);
    file_ = nullptr;
  }
  const bool removed = temporary_.empty() || ::unlink(temporary_.c_str()) == 0 || errno == ENOENT;
  Forget();
  return removed;
}

void OutputFile::Forget() {
  UnregisterTemporary(slot_);
  slot_ = -1;
  temporary_.clear();
}

}  // namespace host
