// A buffered byte stream over an input file (or, for tests, over bytes in memory),
// read one byte at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>

namespace tessella {

class InputStream {
 public:
  static constexpr int kEnd = -1;

  explicit InputStream(std::FILE* file);                   // does not own the file
  explicit InputStream(std::span<const std::uint8_t> bytes);  // bytes outlive the stream
  InputStream(const InputStream&) = delete;
  InputStream& operator=(const InputStream&) = delete;

  // The next byte, or kEnd at the end of the file or on a read error.
  int Get() { return next_ < limit_ ? *next_++ : Refill(); }
  // The next byte, where a byte past the end counts as 0xFF.
  std::uint8_t Byte() { return static_cast<std::uint8_t>(Get()); }
  // A little-endian 16-bit number; a missing byte counts as 0xFF.
  std::uint16_t Word() {
    const unsigned low = Byte();
    return static_cast<std::uint16_t>(low | (Byte() << 8));
  }
  // Passes over up to `count` bytes; false when the end came first.
  bool Skip(std::size_t count);

  // The unread bytes in the buffer, for readers that take bytes in bulk.
  const std::uint8_t* next() const { return next_; }
  const std::uint8_t* limit() const { return limit_; }
  void Advance(std::size_t count) { next_ += count; }
  // Refills an empty buffer; false at the end of the file, on a read error or
  // once the run is to stop now (host::StopNow).
  bool Fill();

 private:
  int Refill();

  std::FILE* file_ = nullptr;
  const std::uint8_t* next_ = nullptr;
  const std::uint8_t* limit_ = nullptr;
  std::uint8_t buffer_[1 << 16];
};

}  // namespace tessella
