#include "tessella/decoder.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "tessella/memory.h"

namespace tessella {

namespace {

constexpr int kLargestCodeSize = 12;
constexpr int kTableSize = 1 << kLargestCodeSize;
constexpr int kCodeMasks[kLargestCodeSize + 1] = {0,   1,   3,    7,    15,   31,  63,
                                                 127, 255, 511, 1023, 2047, 4095};

static_assert(sizeof(LzwDecoder::stack) == kTableSize);
static_assert(sizeof(LzwDecoder::suffix) == kTableSize);

int StartCodes(LzwDecoder& state, int size) {
  state.code_size = size + 1;
  state.code_mask = kCodeMasks[state.code_size];
  state.code_limit = 1 << state.code_size;
  state.clear_code = 1 << size;
  state.end_code = state.clear_code + 1;
  state.first_free = state.slot = state.clear_code + 2;
  state.bits_left = state.block_bytes_left = 0;
  // The single pixels, copied like any string from the head of the window; the
  // clear and end codes stand for no string.
  for (int code = 0; code < state.clear_code; ++code) {
    state.length[code] = 1;
    state.where[code] = code;
    state.window[code] = static_cast<std::uint8_t>(code);
  }
  state.length[state.clear_code] = state.length[state.end_code] = 0;
  state.where[state.clear_code] = state.where[state.end_code] = -1;
  return 0;
}

void CountBadCode(LzwDecoder& state) {
  // Saturates: a count that wrapped round to 0 would pass a corrupt file as sound.
  if (state.bad_code_count < INT16_MAX) ++state.bad_code_count;
}

// The code state in locals while an image is decoded (the byte pointers of the
// stream and the tables would otherwise force it through memory on every
// access); written back to the decoder's state on every way out.
struct CodeState {
  explicit CodeState(LzwDecoder& state)
      : saved(state),
        clear_code(state.clear_code),
        end_code(state.end_code),
        first_free(state.first_free),
        slot(state.slot),
        code_limit(state.code_limit),
        code_size(state.code_size),
        code_mask(state.code_mask),
        block_bytes_left(state.block_bytes_left),
        bits_left(state.bits_left),
        last_byte(state.last_byte) {}
  ~CodeState() {
    saved.slot = slot;
    saved.code_limit = code_limit;
    saved.code_size = code_size;
    saved.code_mask = code_mask;
    saved.block_bytes_left = block_bytes_left;
    saved.bits_left = bits_left;
    saved.last_byte = static_cast<std::uint8_t>(last_byte);
  }
  CodeState(const CodeState&) = delete;
  CodeState& operator=(const CodeState&) = delete;

  LzwDecoder& saved;
  const int clear_code, end_code, first_free;
  int slot, code_limit, code_size, code_mask;
  int block_bytes_left, bits_left, last_byte;
};

// The next code, least significant bit first across bytes and sub-blocks;
// `end_code` at a zero-length sub-block, InputStream::kEnd at the end of the file.
inline int ReadCode(CodeState& s, InputStream& stream) {
  int c = s.last_byte >> (8 - s.bits_left);
  while (s.code_size > s.bits_left) {
    if (s.block_bytes_left <= 0) {
      s.block_bytes_left = stream.Get();
      if (s.block_bytes_left == InputStream::kEnd) return InputStream::kEnd;
      // A terminator before the end-of-information code ends the data; the
      // bits of an unfinished code are dropped.
      if (s.block_bytes_left == 0) return s.end_code;
    }
    s.last_byte = stream.Get();
    if (s.last_byte == InputStream::kEnd) {
      s.last_byte = 0;
      return InputStream::kEnd;
    }
    c |= s.last_byte << s.bits_left;
    s.bits_left += 8;
    --s.block_bytes_left;
  }
  s.bits_left -= s.code_size;
  return c & s.code_mask;
}

// Reads codes straight from the stream's buffer while the open sub-block has
// at least two more bytes there (a code of up to 12 bits never needs more);
// ReadCode takes over at the edges of sub-blocks and buffers. Bytes are consumed
// exactly as ReadCode would consume them, so the stream and the pending bits are
// the same at every way out.
class FastBits {
 public:
  FastBits(CodeState& s, InputStream& stream) : s_(s), stream_(stream) { Load(); }
  ~FastBits() { Store(); }
  FastBits(const FastBits&) = delete;
  FastBits& operator=(const FastBits&) = delete;

  // The next code of `code_size` bits (`code_mask` to match).
  int Next(int code_size, int code_mask) {
    if (end_ - p_ < 2) return Slow(code_size, code_mask);
    // Up to two bytes are looked at, only those the code needs are consumed.
    const int consumed = (code_size - nbits_ + 7) >> 3;
    pending_ |= (unsigned{p_[0]} | unsigned{p_[1]} << 8) << nbits_;
    p_ += consumed;
    nbits_ += 8 * consumed - code_size;
    const int c = static_cast<int>(pending_) & code_mask;
    pending_ = (pending_ >> code_size) & ((1u << nbits_) - 1);
    return c;
  }

 private:
  int Slow(int code_size, int code_mask) {
    s_.code_size = code_size;
    s_.code_mask = code_mask;
    Store();
    const int c = ReadCode(s_, stream_);
    Load();
    return c;
  }
  void Load() {
    p_ = stream_.next();
    loaded_at_ = p_;
    navail_at_load_ = s_.block_bytes_left;
    const std::ptrdiff_t in_buffer = stream_.limit() - p_;
    end_ = p_ + (s_.block_bytes_left < in_buffer ? s_.block_bytes_left : in_buffer);
    if (end_ < p_) end_ = p_;
    nbits_ = s_.bits_left;
    // A terminator in the middle of a code ends the data with the bits of the
    // unfinished code still counted (possibly more than a byte); no code is
    // read after that, so none of them are kept.
    pending_ = nbits_ <= 8 ? static_cast<unsigned>(s_.last_byte >> (8 - nbits_)) : 0u;
  }
  void Store() {
    const std::ptrdiff_t consumed = p_ - stream_.next();
    s_.block_bytes_left = navail_at_load_ - static_cast<int>(p_ - loaded_at_);
    if (consumed > 0) {
      s_.last_byte = p_[-1];  // the last byte read holds the pending bits at its top
      stream_.Advance(static_cast<std::size_t>(consumed));
    }
    s_.bits_left = nbits_;
  }

  CodeState& s_;
  InputStream& stream_;
  const std::uint8_t* p_ = nullptr;
  const std::uint8_t* end_ = nullptr;
  // The open sub-block's count is worked out from these when it is needed.
  const std::uint8_t* loaded_at_ = nullptr;
  int navail_at_load_ = 0;
  int nbits_ = 0;
  unsigned pending_ = 0;
};

// Copies `count` (at least 1) pixels forward, 16 at a time: up to 15 bytes past
// the end of `to` are overwritten, and `from` must end at or before `to` (what
// it reads past its end is only ever written past the end of `to`).
inline void CopyRun(std::uint8_t* to, const std::uint8_t* from, int count) {
  std::uint8_t piece[16];
  for (;;) {
    std::memcpy(piece, from, sizeof piece);
    std::memcpy(to, piece, sizeof piece);
    if (count <= 16) return;
    std::memcpy(piece, from + 16, sizeof piece);
    std::memcpy(to + 16, piece, sizeof piece);
    if (count <= 32) return;
    to += 32;
    from += 32;
    count -= 32;
  }
}

// A new entry `slot`: the string of `previous_code` followed by `pixel`, which is where the
// previous code's output (at `previous`) runs into this one's. Its copy-table
// entry is kept only when `previous_code` lies below it and is itself sound: a chain that
// points upward, into entries an earlier image or stream left behind, is
// expanded the long way, through prefix and suffix, exactly as they say.
inline void AddEntry(LzwDecoder& state, int slot, int previous_code, std::uint8_t pixel, int previous) {
  state.suffix[slot] = pixel;
  state.prefix[slot] = static_cast<std::uint16_t>(previous_code);
  const int length = previous_code < slot ? state.length[previous_code] : 0;
  state.length[slot] = static_cast<std::uint16_t>(length == 0 ? 0 : length + 1);
  state.where[slot] = length == 0 ? -1 : previous;
}

// The output of one image: every string is written to the window first, where
// later codes copy from it, and moves on into the line buffer, which reaches
// the sink whenever it is full. Lines thus reach the sink right after the code
// that completes them, as if the pixels had gone into the line one by one.
class Output {
 public:
  // Room after the write position for the longest string and a run's overrun.
  static constexpr int kRoom = kTableSize + 32;
  // Recent output kept when the window is full, so that most strings still lie in it.
  static constexpr int kKeep = LzwDecoder::kWindow / 2;

  Output(LzwDecoder& state, const CodeState& codes, std::uint8_t* buf, int linewidth,
         LineConsumer& sink)
      : state_(state),
        codes_(codes),
        window_(state.window),
        buf_(buf),
        linewidth_(linewidth),
        sink_(sink) {}

  std::uint8_t* Here() { return window_ + at_; }
  int at() const { return at_; }
  const std::uint8_t* At(int place) const { return window_ + place; }
  // `count` pixels were written at Here(): on into the line, and a full line out.
  // `slot` is the table's next free code.
  Status Wrote(int count, int slot) {
    previous = at_;
    at_ += count;
    const bool full = at_ > LzwDecoder::kWindow - kRoom;
    // Before a slide, everything goes into the line: a line can be wider than
    // what the slide keeps.
    if (at_ - moved_ >= bufcnt_ || full) {
      const Status status = Drain();
      if (status != Status::kOk) return status;
    }
    if (full) Slide(slot);
    return Status::kOk;
  }
  Status Finish() {
    const Status status = Drain();
    if (status != Status::kOk) return status;
    return bufcnt_ != linewidth_ ? sink_.TakeLine(buf_, linewidth_ - bufcnt_) : Status::kOk;
  }
  // Where the output of the latest code starts.
  int previous = LzwDecoder::kRoots;

 private:
  // Everything written but not yet moved goes into the line, full lines out.
  Status Drain() {
    while (at_ > moved_) {
      const int waiting = at_ - moved_;
      const int piece = waiting < bufcnt_ ? waiting : bufcnt_;
      std::memcpy(buf_ + (linewidth_ - bufcnt_), window_ + moved_, static_cast<std::size_t>(piece));
      moved_ += piece;
      bufcnt_ -= piece;
      if (bufcnt_ == 0) {
        bufcnt_ = linewidth_;
        const Status status = sink_.TakeLine(buf_, linewidth_);
        if (status != Status::kOk) return status;
      }
    }
    return Status::kOk;
  }
  // Moves the recent output to the front of the window (after the single
  // pixels); entries whose strings fall out of it are copied the long way.
  void Slide(int slot) {
    const int shift = at_ - kKeep - LzwDecoder::kRoots;
    std::memmove(window_ + LzwDecoder::kRoots, window_ + at_ - kKeep, kKeep);
    for (int code = codes_.first_free; code < slot; ++code) {
      const int moved = state_.where[code] - shift;
      state_.where[code] = moved < LzwDecoder::kRoots ? -1 : moved;
    }
    at_ -= shift;
    moved_ -= shift;
    previous -= shift;
  }

  LzwDecoder& state_;
  const CodeState& codes_;  // the table's extent while the image is decoded
  std::uint8_t* const window_;
  std::uint8_t* const buf_;
  const int linewidth_;
  LineConsumer& sink_;
  int at_ = LzwDecoder::kRoots;  // the next pixel's place in the window
  int moved_ = LzwDecoder::kRoots;
  int bufcnt_ = linewidth_;      // places left in the line
};

}  // namespace

Status DecodeImage(LzwDecoder& state, InputStream& stream, host::Heap& heap, LineConsumer& sink,
                   int linewidth) {
  state.bad_code_count = 0;
  const int size = stream.Get();
  if (size == InputStream::kEnd) return Status::kEndOfData;
  if (size < 2 || size > 8) return Status::kBadCodeSize;
  StartCodes(state, size);
  // A line of no pixels cannot be held (the reader never asks for one).
  if (linewidth < 1) return Status::kNoLineBuffer;

  // The line buffer is given back on every way out of the decoder.
  const NearBlock line_buffer(heap, static_cast<std::size_t>(linewidth) + 1);
  if (line_buffer.data() == nullptr) return Status::kNoLineBuffer;
  CodeState s(state);
  Output out(state, s, line_buffer.data(), linewidth, sink);
  FastBits bits(s, stream);  // declared after s: gives its bits back to s first
  std::uint8_t* const stack_base = state.stack;
  std::uint8_t* const stack_end = state.stack + kTableSize;
  std::uint8_t* const suffix = state.suffix;
  std::uint16_t* const prefix = state.prefix;
  int previous_code = 0;
  int first_pixel = -1;  // -1: the first-code state, no previous code
  // The table's extent and the code width in locals while the codes run,
  // given back to the decoder's state on every way out.
  int slot = s.slot, code_limit = s.code_limit, code_size = s.code_size, code_mask = s.code_mask;
  struct GiveBack {
    CodeState& s;
    const int &slot, &code_limit, &code_size, &code_mask;
    ~GiveBack() {
      s.slot = slot;
      s.code_limit = code_limit;
      s.code_size = code_size;
      s.code_mask = code_mask;
    }
  } give_back{s, slot, code_limit, code_size, code_mask};

  // In locals: a byte stored into the window might alias the copies in `s`.
  const int clear_code = s.clear_code, end_code = s.end_code, first_free = s.first_free;
  for (;;) {
    const int c = bits.Next(code_size, code_mask);
    if (c == InputStream::kEnd) return Status::kEndOfData;  // the partial line is dropped
    if (c == end_code) break;
    if (c == clear_code) {
      code_size = size + 1;
      code_mask = kCodeMasks[code_size];
      slot = first_free;
      code_limit = 1 << code_size;
      previous_code = 0;
      first_pixel = -1;
      continue;
    }

    if (first_pixel < 0) {
      // A valid stream starts every table with a single pixel; anything else
      // has no previous string to build on and is passed over.
      if (c >= clear_code) {
        CountBadCode(state);
        continue;
      }
      first_pixel = previous_code = c;
      *out.Here() = static_cast<std::uint8_t>(c);
      const Status status = out.Wrote(1, slot);
      if (status != Status::kOk) return status;
      continue;
    }

    // The entry made by this code: the previous string and the first pixel of
    // this one. The table stops growing when full, until a clear code.
    const auto add_entry = [&](int pixel) {
      if (slot >= code_limit) return;
      AddEntry(state, slot, previous_code, static_cast<std::uint8_t>(pixel), out.previous);
      first_pixel = pixel;
      ++slot;
      previous_code = c;
      if (slot >= code_limit && code_size < kLargestCodeSize) {
        code_limit <<= 1;
        ++code_size;
        code_mask = kCodeMasks[code_size];
      }
    };

    int written = 0;
    if (c < slot && state.where[c] >= 0) {
      // A sound entry whose string is still in the window (or a single pixel).
      const std::uint8_t* from = out.At(state.where[c]);
      written = state.length[c];
      add_entry(*from);
      CopyRun(out.Here(), from, written);
    } else if (c == slot && previous_code < slot && state.length[previous_code] != 0) {
      // Defined by this very use: the previous output once more, and its own
      // first pixel after it.
      const int previous = out.previous;
      written = out.at() - previous;
      add_entry(first_pixel);
      CopyRun(out.Here(), out.At(previous), written);
      out.Here()[written++] = static_cast<std::uint8_t>(first_pixel);
    } else {
      // Anything else is expanded through prefix and suffix onto the stack,
      // backwards from its end, so that it lies in memory first pixel first.
      std::uint8_t* sp = stack_end;
      int code = c;
      if (code >= slot) {
        // A code beyond the next free code is corrupt; it is expanded like one
        // that is defined by its own use.
        if (code > slot) CountBadCode(state);
        code = previous_code;
        *--sp = static_cast<std::uint8_t>(first_pixel);
      }
      // A corrupt stream can link entries into loops or overlong chains.
      while (code >= first_free) {
        if (sp == stack_base) return Status::kRunaway;
        *--sp = suffix[code];
        code = prefix[code];
      }
      if (sp == stack_base) return Status::kRunaway;
      *--sp = static_cast<std::uint8_t>(code);
      add_entry(code);
      written = static_cast<int>(stack_end - sp);
      std::memcpy(out.Here(), sp, static_cast<std::size_t>(written));
    }
    const Status status = out.Wrote(written, slot);
    if (status != Status::kOk) return status;
  }
  return out.Finish();
}

}  // namespace tessella
