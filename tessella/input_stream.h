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
  // The same bytes as `source` from its byte `offset` on, read independently of
  // it: a file through its descriptor (pread), so that both can be read at once
  // on different threads.
  InputStream(const InputStream& source, std::int64_t offset);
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

  // Where the next byte lies, counted from the start of the stream.
  std::int64_t Position() const { return origin_ + (next_ - buffer_start_); }
  // Reads on from byte `offset` (at most what is there); the buffer is filled
  // from the start again, in the same pieces as a first reading.
  void Seek(std::int64_t offset);

 private:
  int Refill();

  std::FILE* file_ = nullptr;
  const std::uint8_t* next_ = nullptr;
  const std::uint8_t* limit_ = nullptr;
  int descriptor_ = -1;  // a stream read with pread: the file's descriptor
  // The bytes of a stream in memory, or the buffer: the byte at buffer_start_
  // is byte origin_ of the stream.
  std::span<const std::uint8_t> bytes_;
  const std::uint8_t* buffer_start_ = nullptr;
  std::int64_t origin_ = 0;
  std::int64_t file_start_ = 0;  // the file's offset of the stream's byte 0
  std::uint8_t buffer_[1 << 16];
};

}  // namespace tessella
