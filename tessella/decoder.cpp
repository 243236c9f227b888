#include "tessella/decoder.h"

#include <cstddef>
#include <cstdint>

namespace {

constexpr int kLargestCodeSize = 12;
constexpr int kTableSize = 1 << kLargestCodeSize;
constexpr int code_mask[kLargestCodeSize + 1] = {0,   1,   3,    7,    15,   31,  63,
                                                 127, 255, 511, 1023, 2047, 4095};

static_assert(sizeof(LzwDecoder::stack) == kTableSize);
static_assert(sizeof(LzwDecoder::suffix) == kTableSize);

int init_exp(LzwDecoder& state, int size) {
  state.curr_size = size + 1;
  state.curr_mask = code_mask[state.curr_size];
  state.top_slot = 1 << state.curr_size;
  state.clear = 1 << size;
  state.ending = state.clear + 1;
  state.newcodes = state.slot = state.clear + 2;
  state.nbits_left = state.navail_bytes = 0;
  return 0;
}

void CountBadCode(LzwDecoder& state) {
  // Saturates: a count that wrapped round to 0 would pass a corrupt file as sound.
  if (state.bad_code_count < INT16_MAX) ++state.bad_code_count;
}

// The line buffer of one image, given back on every way out of the decoder.
class LineBuffer {
 public:
  LineBuffer(host::Heap& heap, std::size_t bytes)
      : heap_(heap),
        bytes_(bytes),
        data_(static_cast<std::uint8_t*>(heap.Allocate(host::MemoryKind::Near, bytes))) {}
  ~LineBuffer() { heap_.Release(host::MemoryKind::Near, data_, bytes_); }
  LineBuffer(const LineBuffer&) = delete;
  LineBuffer& operator=(const LineBuffer&) = delete;
  std::uint8_t* data() const { return data_; }

 private:
  host::Heap& heap_;
  std::size_t bytes_;
  std::uint8_t* data_;
};

// The code state in locals while an image is decoded (the byte pointers of the
// stream and the tables would otherwise force it through memory on every
// access); written back to the decoder's state on every way out.
struct CodeState {
  explicit CodeState(LzwDecoder& state)
      : saved(state),
        clear(state.clear),
        ending(state.ending),
        newcodes(state.newcodes),
        slot(state.slot),
        top_slot(state.top_slot),
        curr_size(state.curr_size),
        curr_mask(state.curr_mask),
        navail_bytes(state.navail_bytes),
        nbits_left(state.nbits_left),
        b1(state.b1) {}
  ~CodeState() {
    saved.slot = slot;
    saved.top_slot = top_slot;
    saved.curr_size = curr_size;
    saved.curr_mask = curr_mask;
    saved.navail_bytes = navail_bytes;
    saved.nbits_left = nbits_left;
    saved.b1 = static_cast<std::uint8_t>(b1);
  }
  CodeState(const CodeState&) = delete;
  CodeState& operator=(const CodeState&) = delete;

  LzwDecoder& saved;
  const int clear, ending, newcodes;
  int slot, top_slot, curr_size, curr_mask;
  int navail_bytes, nbits_left, b1;
};

// The next code, least significant bit first across bytes and sub-blocks;
// `ending` at a zero-length sub-block, InputStream::kEnd at the end of the file.
inline int ReadCode(CodeState& s, InputStream& stream) {
  int c = s.b1 >> (8 - s.nbits_left);
  while (s.curr_size > s.nbits_left) {
    if (s.navail_bytes <= 0) {
      s.navail_bytes = stream.Get();
      if (s.navail_bytes == InputStream::kEnd) return InputStream::kEnd;
      // A terminator before the end-of-information code ends the data; the
      // bits of an unfinished code are dropped.
      if (s.navail_bytes == 0) return s.ending;
    }
    s.b1 = stream.Get();
    if (s.b1 == InputStream::kEnd) {
      s.b1 = 0;
      return InputStream::kEnd;
    }
    c |= s.b1 << s.nbits_left;
    s.nbits_left += 8;
    --s.navail_bytes;
  }
  s.nbits_left -= s.curr_size;
  return c & s.curr_mask;
}

}  // namespace

int decoder(LzwDecoder& state, InputStream& stream, host::Heap& heap, LineConsumer& sink,
            int linewidth) {
  const int size = stream.Get();
  if (size == InputStream::kEnd) return kDecodeEnd;
  if (size < 2 || size > 8) return kDecodeBadCodeSize;
  init_exp(state, size);
  // A line of no pixels cannot be held (the reader never asks for one).
  if (linewidth < 1) return kDecodeNoMemory;

  LineBuffer line_buffer(heap, static_cast<std::size_t>(linewidth) + 1);
  std::uint8_t* const buf = line_buffer.data();
  if (buf == nullptr) return kDecodeNoMemory;
  std::uint8_t* next_pixel = buf;
  int bufcnt = linewidth;

  CodeState s(state);
  std::uint8_t* const stack_base = state.stack;
  std::uint8_t* const stack_end = state.stack + kTableSize;
  std::uint8_t* const suffix = state.suffix;
  std::uint16_t* const prefix = state.prefix;
  int oc = 0;
  int fc = -1;  // -1: the first-code state, no previous code

  for (;;) {
    const int c = ReadCode(s, stream);
    if (c == InputStream::kEnd) return kDecodeEnd;  // the partial line is dropped
    if (c == s.ending) break;
    if (c == s.clear) {
      s.curr_size = size + 1;
      s.curr_mask = code_mask[s.curr_size];
      s.slot = s.newcodes;
      s.top_slot = 1 << s.curr_size;
      oc = 0;
      fc = -1;
      continue;
    }

    // The string is built backwards, from the end of the stack, so that it lies
    // in memory first pixel first.
    std::uint8_t* sp = stack_end;
    if (fc < 0) {
      // A valid stream starts every table with a single pixel; anything else
      // has no previous string to build on and is passed over.
      if (c >= s.clear) {
        CountBadCode(state);
        continue;
      }
      *--sp = static_cast<std::uint8_t>(c);
      fc = oc = c;
    } else {
      int code = c;
      if (code >= s.slot) {
        // code == slot is defined by this very use: the previous string plus
        // its own first pixel. A code beyond it is corrupt and expanded alike.
        if (code > s.slot) CountBadCode(state);
        code = oc;
        *--sp = static_cast<std::uint8_t>(fc);
      }
      // A corrupt stream can link entries into loops or overlong chains.
      while (code >= s.newcodes) {
        if (sp == stack_base) return kDecodeRunaway;
        *--sp = suffix[code];
        code = prefix[code];
      }
      if (sp == stack_base) return kDecodeRunaway;
      *--sp = static_cast<std::uint8_t>(code);

      if (s.slot < s.top_slot) {
        suffix[s.slot] = static_cast<std::uint8_t>(code);
        fc = code;
        prefix[s.slot] = static_cast<std::uint16_t>(oc);
        ++s.slot;
        oc = c;
        if (s.slot >= s.top_slot && s.curr_size < kLargestCodeSize) {
          s.top_slot <<= 1;
          ++s.curr_size;
          s.curr_mask = code_mask[s.curr_size];
        }
      }
      // Otherwise the table is full: codes stay 12 bits wide, no entry is
      // added, until a clear code.
    }

    int count = static_cast<int>(stack_end - sp);
    while (count > 0) {
      const int piece = count < bufcnt ? count : bufcnt;
      for (int i = 0; i < piece; ++i) next_pixel[i] = sp[i];
      next_pixel += piece;
      sp += piece;
      count -= piece;
      bufcnt -= piece;
      if (bufcnt == 0) {
        const int status = sink.out_line(buf, linewidth);
        if (status < 0) return status;
        next_pixel = buf;
        bufcnt = linewidth;
      }
    }
  }

  if (bufcnt != linewidth) return sink.out_line(buf, linewidth - bufcnt);
  return kDecodeOk;
}
