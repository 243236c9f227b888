#include "tessella/input_stream.h"

#include "host/break_key.h"

namespace tessella {

InputStream::InputStream(std::FILE* file) : file_(file), next_(buffer_), limit_(buffer_) {}

InputStream::InputStream(std::span<const std::uint8_t> bytes)
    : next_(bytes.data()), limit_(bytes.data() + bytes.size()) {}

bool InputStream::Fill() {
  // Bytes in memory have no more to give once they are read.
  // A break that gives up the file in hand ends its bytes here.
  if (file_ == nullptr || host::StopNow()) return false;
  const std::size_t got = std::fread(buffer_, 1, sizeof buffer_, file_);
  next_ = buffer_;
  limit_ = buffer_ + got;
  return got > 0;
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
