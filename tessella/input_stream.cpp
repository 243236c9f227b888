/*
 * Bytes reach the caller from one window, next_ to limit_, laid over either the caller's memory or
 * buffer_. Fill replaces an exhausted window by fread or, for a stream made from another, by
 * pread. Origin_ moves along with each refill, so Position holds across them.
 */
#include "tessella/input_stream.h"

#include <unistd.h>

#include <algorithm>

#include "host/break_key.h"

namespace tessella {

InputStream::InputStream(std::FILE* file)
    : file_(file), next_(buffer_), limit_(buffer_), buffer_start_(buffer_) {
  // On a pipe ftello gives -1, and the start counts as 0.
  const off_t at = file != nullptr ? ::ftello(file) : 0;
  file_start_ = at > 0 ? at : 0;
}

InputStream::InputStream(std::span<const std::uint8_t> bytes)
    : next_(bytes.data()), limit_(bytes.data() + bytes.size()), bytes_(bytes),
      buffer_start_(bytes.data()) {}

InputStream::InputStream(const InputStream& source, std::int64_t offset)
    : next_(buffer_), limit_(buffer_), buffer_start_(buffer_) {
  if (source.file_ == nullptr && source.descriptor_ < 0) {
    bytes_ = source.bytes_;
    Seek(offset);
    return;
  }
  descriptor_ = source.file_ != nullptr ? fileno(source.file_) : source.descriptor_;
  file_start_ = source.file_start_;
  // The buffer is still empty, so the first Fill adds 0 and preads at file_start_ + offset: 100 +
  // 10 reads from 110.
  origin_ = offset;
}

bool InputStream::Fill() {
  // Bytes in memory have no more to give once they are read.
  // A break that gives up the file in hand ends its bytes here.
  if ((file_ == nullptr && descriptor_ < 0) || host::StopNow()) return false;
  // Must precede the pointer reset below, which loses the old length. At the end of the file that
  // length becomes 0, so repeated calls leave Position unchanged.
  origin_ += limit_ - buffer_start_;  // the bytes of the buffer before, read or not
  std::size_t got = 0;
  if (file_ != nullptr) {
    got = std::fread(buffer_, 1, sizeof buffer_, file_);
  } else {
    // Leaves the descriptor's shared offset alone, so the source's own fread is not disturbed.
    const ssize_t read = ::pread(descriptor_, buffer_, sizeof buffer_, file_start_ + origin_);
    got = read > 0 ? static_cast<std::size_t>(read) : 0;
  }
  next_ = buffer_start_ = buffer_;
  limit_ = buffer_ + got;
  return got > 0;
}

void InputStream::Seek(std::int64_t offset) {
  if (file_ == nullptr && descriptor_ < 0) {
    const std::size_t at = std::min<std::size_t>(static_cast<std::size_t>(offset), bytes_.size());
    buffer_start_ = bytes_.data();
    origin_ = 0;
    next_ = bytes_.data() + at;
    limit_ = bytes_.data() + bytes_.size();
    return;
  }
  origin_ = 0;
  next_ = limit_ = buffer_start_ = buffer_;
  if (file_ != nullptr && ::fseeko(file_, static_cast<off_t>(file_start_), SEEK_SET) != 0) return;
  // Reads forward from the start instead of jumping, which keeps the buffer boundaries of a first
  // reading.
  Skip(static_cast<std::size_t>(offset));
}

int InputStream::Refill() { return Fill() ? *next_++ : kEnd; }

bool InputStream::Skip(std::size_t count) {
  while (count > 0) {
    if (next_ == limit_ && !Fill()) return false;
    const std::size_t here = static_cast<std::size_t>(limit_ - next_);
    const std::size_t step = here < count ? here : count;
    next_ += step;
    count -= step;
  }
  return true;
}

}  // namespace tessella
