// The GIF LZW decoder: image data in, whole lines of pixels out.
#pragma once

#include <cstdint>

#include "host/memory.h"
#include "tessella/carry_over.h"
#include "tessella/input_stream.h"
#include "tessella/status.h"

namespace tessella {

// Receives decoded pixels a line at a time (the last line may be partial).
class LineConsumer {
 public:
  virtual ~LineConsumer() = default;
  // A status other than kOk stops the decoder, which passes it on.
  virtual Status TakeLine(const std::uint8_t* pixels, int count) = 0;
};

// The decoder's tables and code state, reused by every image.
struct LzwDecoder {
  int clear_code = 0;
  int end_code = 0;
  int first_free = 0;
  int slot = 0;
  int code_limit = 0;
  int code_size = 0;
  int code_mask = 0;
  int block_bytes_left = 0;
  int bits_left = 0;
  std::uint8_t last_byte = 0;
  std::uint8_t stack[4096] = {};
  std::uint8_t suffix[4096] = {};
  std::uint16_t prefix[4096] = {};
  // Every string an entry stands for was output once already, right where the
  // code before it was expanded: entries keep that place, so a string is copied
  // from the recent output in runs instead of being rebuilt pixel by pixel.
  // `place` holds an entry's length (top 15 bits; 0 where the chain of prefixes
  // is not known to be sound) and where its string starts in `window`, the
  // recent output (low 17 bits; kNowhere once it has left the window). The first
  // kRoots bytes of the window hold the single pixels. One word answers the
  // common case with one load.
  static constexpr int kRoots = 256;
  static constexpr int kWhereBits = 17;
  static constexpr int kWindow = 1 << kWhereBits;
  static constexpr std::uint32_t kNowhere = (1u << kWhereBits) - 1;
  std::uint32_t place[4096] = {};
  std::uint8_t window[kWindow] = {};
  // Codes beyond the next free code in the image decoded last.
  std::int16_t bad_code_count = 0;

  // The entries a file writes for a minimum code size s run from the first free
  // code (1 << s) + 2 to written_end[s]; a chain of prefixes that points upward,
  // beyond the next free code, may read others, which the file before left
  // (`carried`, read at the first such chain).
  CarriedIn carried;
  bool inherited = false;             // every entry is as the file before left it or this file's
  bool points_upward = false;         // an entry of the image in hand has a prefix at or above it
  std::uint16_t written_end[9] = {};  // by minimum code size
};

// Before a file's first image: nothing written yet, the rest from `carried`.
void StartFile(LzwDecoder& state, CarriedIn carried);

// Whether entry `code` is one that the file in hand has not written.
bool InheritedEntry(const LzwDecoder& state, int code);

// What the file decoded last changed of the string table.
void NoteChange(const LzwDecoder& state, CarryOverChange& change);

// Decodes one image's data from `stream` (positioned at the minimum code size
// byte) into lines of `linewidth` pixels (1 to 65535). The line buffer is a near
// request on `heap`. kOk, kEndOfData, kBadCodeSize, kNoLineBuffer, kRunaway,
// kNeedsFileBefore (entries of the file before were to be read, and it is not
// known yet) or the sink's own status; codes beyond the next free code are decoded all the
// same and counted in bad_code_count.
Status DecodeImage(LzwDecoder& state, InputStream& stream, host::Heap& heap, LineConsumer& sink,
                   int linewidth);

}  // namespace tessella
