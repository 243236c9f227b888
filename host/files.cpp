/*
 * Opens regular files for reading, and writes output so that a name gets its new content only once
 * that is complete. Create opens a temporary beside the final name, Write, WriteThrough and Flush
 * fill it, and Close renames it into place; Discard, which the destructor also runs, removes it
 * instead. Existing character devices and FIFOs are written directly. Device and inode of an
 * opened output are recorded, and OpenForReading refuses a file found in the set it is given.
 */
#include "host/files.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "host/names.h"
#include "host/process.h"
#include "host/random_name.h"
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
  // Device and inode name the file itself, so a hard link or another spelling of its path matches
  // too.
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
  // Set after the close, which may change errno itself.
  errno = error;
  return nullptr;
}

}  // namespace

std::FILE* OpenForReading(const std::string& name, const FileIds* refused, LastComponent last) {
  if (name.size() > kPathLimit) {
    errno = ENAMETOOLONG;
    return nullptr;
  }
  bool short_of_descriptors = false;
  const std::string resolved = last == LastComponent::kAnyCase ? ResolveExisting(name, &short_of_descriptors)
                                                               : ResolveForCreate(name, &short_of_descriptors);
  // The name may be there in another case: no reason to tell about the file.
  if (short_of_descriptors) {
    errno = EMFILE;
    return nullptr;
  }
  const int fd = ::open(resolved.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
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

// errno as a failed stdio call left it; some failures leave it unset.
bool FailWithErrno(int error) {
  errno = error != 0 ? error : EIO;
  return false;
}

// The directory part of `path` with its '/', and the name after it.
std::pair<std::string, std::string> SplitPath(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {std::string(), path};
  return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

// A new file in the directory open as `directory_fd` named ".tessella-" and a
// random part; -1 with errno set.
int CreateTemporary(int directory_fd, std::string& name) {
  for (int attempt = 0; attempt < kRandomNameTries; ++attempt) {
    name = ".tessella-" + RandomPart();
    // O_EXCL refuses a name already there, even a link, and the loop tries another; the mode stays
    // owner-only until Close.
    const int fd = ::openat(directory_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            S_IRUSR | S_IWUSR);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

mode_t UsualMode() {
  // umask tells the mask only by replacing it, so it is put back at once; a mask of 022 gives
  // 0644.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return static_cast<mode_t>(0666 & ~mask);
}

// Whether the process may override the sticky directories' rule (CAP_FOWNER).
bool OverridesOwnership() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  return (data[CAP_TO_INDEX(CAP_FOWNER)].effective & CAP_TO_MASK(CAP_FOWNER)) != 0;
}

}  // namespace

bool MayReplace(int directory_fd, const struct stat& directory, const char* name, const struct stat& file) {
  const uid_t user = ::geteuid();
  // In a sticky directory only the file's owner, the directory's owner or a holder of CAP_FOWNER
  // may replace a file. The capability is asked for last, sparing the system call when ownership
  // settles it.
  const bool sticky_refuses = (directory.st_mode & S_ISVTX) != 0 && file.st_uid != user &&
                              directory.st_uid != user && !OverridesOwnership();
  struct statx attributes {};
  constexpr std::uint64_t kFixed = STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND;
  // The mask keeps only attributes the file system reports on. A failed statx counts as not fixed,
  // which leaves any refusal to the rename itself.
  const bool fixed = ::statx(directory_fd, name, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &attributes) == 0 &&
                     (attributes.stx_attributes & attributes.stx_attributes_mask & kFixed) != 0;
  if (!sticky_refuses && !fixed) return true;
  errno = EPERM;
  return false;
}

OutputFile::~OutputFile() { Discard(); }

bool OutputFile::Create(const std::string& name) {
  Discard();
  bool short_of_descriptors = false;
  final_ = ResolveForCreate(name, &short_of_descriptors);
  if (short_of_descriptors) return Fail(EMFILE);
  auto [directory, base] = SplitPath(final_);
  final_name_ = std::move(base);
  // Later steps go through this descriptor, so a directory renamed meanwhile still gets the
  // temporary and the final file together.
  directory_fd_ = ::open(directory.empty() ? "." : directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  struct stat folder;
  if (directory_fd_ < 0 || ::fstat(directory_fd_, &folder) != 0) return Fail(errno);
  int fd = -1;
  struct stat existing;
  const bool exists = ::fstatat(directory_fd_, final_name_.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
  if (exists && S_ISDIR(existing.st_mode)) return Fail(EISDIR);
  // A rename needs write permission on the directory, not on the old file, so a read-only file is
  // refused explicitly.
  if (exists && S_ISREG(existing.st_mode) && ::faccessat(directory_fd_, final_name_.c_str(), W_OK, 0) != 0) {
    return Fail(errno);
  }
  // A rename would put a regular file in place of the device or FIFO. temporary_ stays empty here,
  // which tells Close and Discard that there is nothing to rename or unlink.
  if (exists && (S_ISCHR(existing.st_mode) || S_ISFIFO(existing.st_mode))) {
    fd = ::openat(directory_fd_, final_name_.c_str(), O_WRONLY | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return Fail(errno);
  } else {
    // A name that the finished file could not be renamed over fails now, before the work.
    if (exists && !MayReplace(directory_fd_, folder, final_name_.c_str(), existing)) return Fail(errno);
    const TerminationSignalsHeld held;  // the file and its registration come together
    fd = CreateTemporary(directory_fd_, temporary_name_);
    if (fd < 0) return Fail(errno);
    temporary_ = directory + temporary_name_;
    slot_ = RegisterTemporary(directory_fd_, temporary_name_);
    NoteOwnChange(directory_fd_, folder, {});
  }
  struct stat info;
  // The rename in Close keeps the inode, so this entry still matches under the final name.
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

// Does not unlink, so it serves Create only while no temporary exists. The error comes by value
// and survives the close in Forget.
bool OutputFile::Fail(int error) {
  Forget();
  return FailWithErrno(error);
}

bool OutputFile::Write(const void* bytes, std::size_t count) {
  if (file_ == nullptr) return FailWithErrno(EBADF);
  if (std::ferror(file_) || lost_) return FailWithErrno(EIO);  // an earlier write already lost bytes
  if (count == 0) return true;
  // Counts all bytes since the last Flush, also those stdio has already passed on: after 60000 and
  // 10000 bytes it is 70000, above 65536, so Holds stays false until a Flush.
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
  // What stdio still buffers must reach the descriptor first, or the parts written past it would
  // come out ahead of earlier bytes.
  if (!Flush()) return false;
  iovec left[kMostParts];
  std::size_t first = 0;
  for (std::size_t i = 0; i < count; ++i) {
    left[i] = {const_cast<void*>(parts[i].bytes), parts[i].count};
  }
  while (first < count) {
    // Empty parts are skipped, so a writev that returns 0 made no progress and is taken as a
    // failure below.
    if (left[first].iov_len == 0) {
      ++first;
      continue;
    }
    const ssize_t written = ::writev(::fileno(file_), left + first, static_cast<int>(count - first));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      // stdio knows nothing of a failed writev and ferror stays clear; this flag makes later
      // writes and Close fail.
      lost_ = true;
      return FailWithErrno(written < 0 ? errno : EIO);
    }
    auto done = static_cast<std::size_t>(written);
    while (done > 0) {  // a short write: on from where it stopped
      // With parts of 100 and 50 bytes and 120 written, the first step takes 100 and moves on, the
      // next takes 20 and leaves 30 bytes of the second part.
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
  // Cleared first, so that a later Discard cannot close the stream again and a second Close
  // returns true.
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
  // One cause is reported, and the rename is reached only when nothing failed, so a file with lost
  // bytes does not replace the old one.
  if (!flushed) {
    error = flush_error != 0 ? flush_error : EIO;
  } else if (had_error) {
    error = EIO;
  } else if (!closed) {
    error = close_error != 0 ? close_error : EIO;
  } else if (!moded) {
    error = mode_error;
  } else if (!temporary_.empty()) {
    struct stat folder {};
    ::fstat(directory_fd_, &folder);
    if (::renameat(directory_fd_, temporary_name_.c_str(), directory_fd_, final_name_.c_str()) != 0) {
      error = errno;
    } else {
      NoteOwnChange(directory_fd_, folder, final_name_);
    }
  }
  if (error != 0 && !temporary_.empty()) ::unlinkat(directory_fd_, temporary_name_.c_str(), 0);
  Forget();
  if (error != 0) return FailWithErrno(error);
  return true;
}

bool OutputFile::Discard() {
  if (file_ != nullptr) {
    std::fclose(file_);
    file_ = nullptr;
  }
  bool removed = true;
  if (!temporary_.empty()) {
    struct stat folder {};
    ::fstat(directory_fd_, &folder);
    removed = ::unlinkat(directory_fd_, temporary_name_.c_str(), 0) == 0 || errno == ENOENT;
    if (removed) NoteOwnChange(directory_fd_, folder, {});
  }
  const int error = errno;
  Forget();
  errno = error;
  return removed;
}

void OutputFile::Forget() {
  // Before the close below, since the registration names the directory by this descriptor, whose
  // number could be reused once closed. slot_ may be -1 here, when nothing was registered.
  UnregisterTemporary(slot_);
  slot_ = -1;
  temporary_.clear();
  temporary_name_.clear();
  if (directory_fd_ >= 0) ::close(directory_fd_);
  directory_fd_ = -1;
}

}  // namespace host
