// The GIF LZW encoder: rows pulled one at a time, data sub-blocks written as they fill.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "host/memory.h"
#include "tessella/memory.h"
#include "tessella/status.h"

namespace tessella {

class RowSource {
 public:
  virtual ~RowSource() = default;
  // The next row of width pixels, or null when there is none.
  virtual const std::uint8_t* NextRow() = 0;
};

class BlockWriter {
 public:
  virtual ~BlockWriter() = default;
  // False when fewer than `count` bytes were written.
  virtual bool WriteBlock(const std::uint8_t* bytes, std::size_t count) = 0;
};

// The probe steps of the string table: the first 256 odd primes, 3 to 1621.
extern const std::array<std::uint16_t, 256> kProbeSteps;

// The string table and the bit packer, reused by every image.
struct Encoder {
  // The string table, one word a slot: the stored string's prefix code and last
  // pixel in the low 20 bits (prefix << 8 | suffix), the code given to it XOR
  // that pixel in the top 12 (a free slot is 0), so that one load answers a
  // probe and gives the next prefix either way. Cleared when a stream starts,
  // so left uninitialised here: a worker's table costs no pages until its
  // first cell.
  std::uint32_t slots[8192];
  int prefix_code = 0;
  bool has_prefix = false;  // a string is in hand: prefix_code is its code
  std::uint32_t bit_buffer = 0;
  int bit_count = 0;
  std::uint8_t* block = nullptr;
  int block_fill = 0;
  std::uint8_t initial_code_size = 0;
  std::uint8_t code_size = 0;
  std::uint16_t clear_code = 0;
  std::uint16_t end_code = 0;
  std::uint16_t next_code = 0;
  std::uint16_t next_limit = 0;
  std::uint16_t image_width = 0;
  bool stream_pending = false;
  bool short_strings = false;  // the last row's strings were short: no branch on their ends
};

// Encodes height rows of width pixels of `bits_per_pixel` bits (1 to 8). The 256-byte block
// is a near request on `heap`. kOk, kNoRow, kNoBlockMemory or kShortWrite.
Status Encode(Encoder& encoder, int bits_per_pixel, int width, int height, RowSource& rows,
              BlockWriter& out, host::Heap& heap);

// One code stream whose rows come in several runs, as a whole sheet's image is
// coded one row of cells at a time: the bytes are those of one Encode over all
// the rows. The 256-byte block is held from Begin to End (or destruction),
// since a sub-block may be part filled between runs.
class StreamEncoder {
 public:
  StreamEncoder(Encoder& encoder, host::Heap& heap) : encoder_(encoder), heap_(heap) {}
  ~StreamEncoder() { encoder_.block = nullptr; }
  StreamEncoder(const StreamEncoder&) = delete;
  StreamEncoder& operator=(const StreamEncoder&) = delete;

  // A new stream of rows of width pixels of `bits_per_pixel` bits: kOk or kNoBlockMemory.
  Status Begin(int bits_per_pixel, int width);
  // `height` more rows: kOk, kNoRow or kShortWrite.
  Status Continue(int height, RowSource& rows, BlockWriter& out);
  // The last codes and sub-block: kOk or kShortWrite.
  Status End(BlockWriter& out);

 private:
  Encoder& encoder_;
  host::Heap& heap_;
  std::optional<NearBlock> block_;
};

}  // namespace tessella
