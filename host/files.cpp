#include "host/files.h"

#include <sys/stat.h>

#include <cerrno>

#include "host/names.h"

namespace host {

std::FILE* OpenForReading(const std::string& name) {
  std::FILE* file = std::fopen(ResolveExisting(name).c_str(), "rb");
  if (file == nullptr) return nullptr;
  // Checked on the open file itself, so nothing can swap the name in between.
  struct stat info;
  const bool known = ::fstat(::fileno(file), &info) == 0;
  if (!known || S_ISDIR(info.st_mode)) {
    const int error = known ? EISDIR : errno;
    std::fclose(file);
    errno = error;
    return nullptr;
  }
  return file;
}

namespace {

constexpr std::size_t kOutputBuffer = 64 * 1024;

// errno as a failed stdio call left it; some failures leave it unset.
bool FailWithErrno(int error) {
  errno = error != 0 ? error : EIO;
  return false;
}

}  // namespace

OutputFile::~OutputFile() {
  if (file_ != nullptr) std::fclose(file_);
}

bool OutputFile::Create(const std::string& name) {
  if (file_ != nullptr) {
    std::fclose(file_);
    file_ = nullptr;
  }
  file_ = std::fopen(ResolveForCreate(name).c_str(), "wb");
  if (file_ == nullptr) return false;
  if (!buffer_) buffer_ = std::make_unique<char[]>(kOutputBuffer);
  std::setvbuf(file_, buffer_.get(), _IOFBF, kOutputBuffer);
  return true;
}

bool OutputFile::Write(const void* bytes, std::size_t count) {
  if (file_ == nullptr) return FailWithErrno(EBADF);
  if (std::ferror(file_)) return FailWithErrno(EIO);  // an earlier write already lost bytes
  if (count == 0) return true;
  errno = 0;
  if (std::fwrite(bytes, 1, count, file_) != count) return FailWithErrno(errno);
  return true;
}

bool OutputFile::Flush() {
  if (file_ == nullptr) return FailWithErrno(EBADF);
  if (std::ferror(file_)) return FailWithErrno(EIO);
  errno = 0;
  if (std::fflush(file_) != 0) return FailWithErrno(errno);
  return true;
}

bool OutputFile::Close() {
  if (file_ == nullptr) return true;
  std::FILE* file = file_;
  file_ = nullptr;
  errno = 0;
  const bool had_error = std::ferror(file) != 0;
  const bool flushed = std::fflush(file) == 0;
  const int flush_error = errno;
  errno = 0;
  const bool closed = std::fclose(file) == 0;
  const int close_error = errno;
  if (!flushed) return FailWithErrno(flush_error);
  if (had_error) return FailWithErrno(EIO);
  if (!closed) return FailWithErrno(close_error);
  return true;
}

}  // namespace host
