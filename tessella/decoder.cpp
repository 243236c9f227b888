#include "tessella/decoder.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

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
  // The single pixels, copied like any string from the head of the window; the
  // clear and end codes stand for no string.
  for (int code = 0; code < state.clear; ++code) {
    state.length[code] = 1;
    state.where[code] = code;
    state.window[code] = static_cast<std::uint8_t>(code);
  }
  state.length[state.clear] = state.length[state.ending] = 0;
  state.where[state.clear] = state.where[state.ending] = -1;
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

  // The next code of `curr_size` bits (`curr_mask` to match).
  int Next(int curr_size, int curr_mask) {
    if (end_ - p_ < 2) return Slow(curr_size, curr_mask);
    // Up to two bytes are looked at, only those the code needs are consumed.
    const int consumed = (curr_size - nbits_ + 7) >> 3;
    pending_ |= (unsigned{p_[0]} | unsigned{p_[1]} << 8) << nbits_;
    p_ += consumed;
    nbits_ += 8 * consumed - curr_size;
    const int c = static_cast<int>(pending_) & curr_mask;
    pending_ = (pending_ >> curr_size) & ((1u << nbits_) - 1);
    return c;
  }

 private:
  int Slow(int curr_size, int curr_mask) {
    s_.curr_size = curr_size;
    s_.curr_mask = curr_mask;
    Store();
    const int c = ReadCode(s_, stream_);
    Load();
    return c;
  }
  void Load() {
    p_ = stream_.next();
    loaded_at_ = p_;
    navail_at_load_ = s_.navail_bytes;
    const std::ptrdiff_t in_buffer = stream_.limit() - p_;
    end_ = p_ + (s_.navail_bytes < in_buffer ? s_.navail_bytes : in_buffer);
    if (end_ < p_) end_ = p_;
    nbits_ = s_.nbits_left;
    // A terminator in the middle of a code ends the data with the bits of the
    // unfinished code still counted (possibly more than a byte); no code is
    // read after that, so none of them are kept.
    pending_ = nbits_ <= 8 ? static_cast<unsigned>(s_.b1 >> (8 - nbits_)) : 0u;
  }
  void Store() {
    const std::ptrdiff_t consumed = p_ - stream_.next();
    s_.navail_bytes = navail_at_load_ - static_cast<int>(p_ - loaded_at_);
    if (consumed > 0) {
      s_.b1 = p_[-1];  // the last byte read holds the pending bits at its top
      stream_.Advance(static_cast<std::size_t>(consumed));
    }
    s_.nbits_left = nbits_;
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

// A new entry `slot`: the string of `oc` followed by `pixel`, which is where the
// previous code's output (at `previous`) runs into this one's. Its copy-table
// entry is kept only when `oc` lies below it and is itself sound: a chain that
// points upward, into entries an earlier image or stream left behind, is
// expanded the long way, through prefix and suffix, exactly as they say.
inline void AddEntry(LzwDecoder& state, int slot, int oc, std::uint8_t pixel, int previous) {
  state.suffix[slot] = pixel;
  state.prefix[slot] = static_cast<std::uint16_t>(oc);
  const int length = oc < slot ? state.length[oc] : 0;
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
  int Wrote(int count, int slot) {
    previous = at_;
    at_ += count;
    const bool full = at_ > LzwDecoder::kWindow - kRoom;
    // Before a slide, everything goes into the line: a line can be wider than
    // what the slide keeps.
    if (at_ - moved_ >= bufcnt_ || full) {
      const int status = Drain();
      if (status < 0) return status;
    }
    if (full) Slide(slot);
    return 0;
  }
  int Finish() {
    const int status = Drain();
    if (status < 0) return status;
    return bufcnt_ != linewidth_ ? sink_.out_line(buf_, linewidth_ - bufcnt_) : 0;
  }
  // Where the output of the latest code starts.
  int previous = LzwDecoder::kRoots;

 private:
  // Everything written but not yet moved goes into the line, full lines out.
  int Drain() {
    while (at_ > moved_) {
      const int waiting = at_ - moved_;
      const int piece = waiting < bufcnt_ ? waiting : bufcnt_;
      std::memcpy(buf_ + (linewidth_ - bufcnt_), window_ + moved_, static_cast<std::size_t>(piece));
      moved_ += piece;
      bufcnt_ -= piece;
      if (bufcnt_ == 0) {
        bufcnt_ = linewidth_;
        const int status = sink_.out_line(buf_, linewidth_);
        if (status < 0) return status;
      }
    }
    return 0;
  }
  // Moves the recent output to the front of the window (after the single
  // pixels); entries whose strings fall out of it are copied the long way.
  void Slide(int slot) {
    const int shift = at_ - kKeep - LzwDecoder::kRoots;
    std::memmove(window_ + LzwDecoder::kRoots, window_ + at_ - kKeep, kKeep);
    for (int code = codes_.newcodes; code < slot; ++code) {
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

int decoder(LzwDecoder& state, InputStream& stream, host::Heap& heap, LineConsumer& sink,
            int linewidth) {
  const int size = stream.Get();
  if (size == InputStream::kEnd) return kDecodeEnd;
  if (size < 2 || size > 8) return kDecodeBadCodeSize;
  init_exp(state, size);
  // A line of no pixels cannot be held (the reader never asks for one).
  if (linewidth < 1) return kDecodeNoMemory;

  LineBuffer line_buffer(heap, static_cast<std::size_t>(linewidth) + 1);
  if (line_buffer.data() == nullptr) return kDecodeNoMemory;
  CodeState s(state);
  Output out(state, s, line_buffer.data(), linewidth, sink);
  FastBits bits(s, stream);  // declared after s: gives its bits back to s first
  std::uint8_t* const stack_base = state.stack;
  std::uint8_t* const stack_end = state.stack + kTableSize;
  std::uint8_t* const suffix = state.suffix;
  std::uint16_t* const prefix = state.prefix;
  int oc = 0;
  int fc = -1;  // -1: the first-code state, no previous code
  // The table's extent and the code width in locals while the codes run,
  // given back to the decoder's state on every way out.
  int slot = s.slot, top_slot = s.top_slot, curr_size = s.curr_size, curr_mask = s.curr_mask;
  struct GiveBack {
    CodeState& s;
    const int &slot, &top_slot, &curr_size, &curr_mask;
    ~GiveBack() {
      s.slot = slot;
      s.top_slot = top_slot;
      s.curr_size = curr_size;
      s.curr_mask = curr_mask;
    }
  } give_back{s, slot, top_slot, curr_size, curr_mask};

  // In locals: a byte stored into the window might alias the copies in `s`.
  const int clear = s.clear, ending = s.ending, newcodes = s.newcodes;
  for (;;) {
    const int c = bits.Next(curr_size, curr_mask);
    if (c == InputStream::kEnd) return kDecodeEnd;  // the partial line is dropped
    if (c == ending) break;
    if (c == clear) {
      curr_size = size + 1;
      curr_mask = code_mask[curr_size];
      slot = newcodes;
      top_slot = 1 << curr_size;
      oc = 0;
      fc = -1;
      continue;
    }

    if (fc < 0) {
      // A valid stream starts every table with a single pixel; anything else
      // has no previous string to build on and is passed over.
      if (c >= clear) {
        CountBadCode(state);
        continue;
      }
      fc = oc = c;
      *out.Here() = static_cast<std::uint8_t>(c);
      const int status = out.Wrote(1, slot);
      if (status < 0) return status;
      continue;
    }

    // The entry made by this code: the previous string and the first pixel of
    // this one. The table stops growing when full, until a clear code.
    const auto add_entry = [&](int pixel) {
      if (slot >= top_slot) return;
      AddEntry(state, slot, oc, static_cast<std::uint8_t>(pixel), out.previous);
      fc = pixel;
      ++slot;
      oc = c;
      if (slot >= top_slot && curr_size < kLargestCodeSize) {
        top_slot <<= 1;
        ++curr_size;
        curr_mask = code_mask[curr_size];
      }
    };

    int written = 0;
    if (c < slot && state.where[c] >= 0) {
      // A sound entry whose string is still in the window (or a single pixel).
      const std::uint8_t* from = out.At(state.where[c]);
      written = state.length[c];
      add_entry(*from);
      CopyRun(out.Here(), from, written);
    } else if (c == slot && oc < slot && state.length[oc] != 0) {
      // Defined by this very use: the previous output once more, and its own
      // first pixel after it.
      const int previous = out.previous;
      written = out.at() - previous;
      add_entry(fc);
      CopyRun(out.Here(), out.At(previous), written);
      out.Here()[written++] = static_cast<std::uint8_t>(fc);
    } else {
      // Anything else is expanded through prefix and suffix onto the stack,
      // backwards from its end, so that it lies in memory first pixel first.
      std::uint8_t* sp = stack_end;
      int code = c;
      if (code >= slot) {
        // A code beyond the next free code is corrupt; it is expanded like one
        // that is defined by its own use.
        if (code > slot) CountBadCode(state);
        code = oc;
        *--sp = static_cast<std::uint8_t>(fc);
      }
      // A corrupt stream can link entries into loops or overlong chains.
      while (code >= newcodes) {
        if (sp == stack_base) return kDecodeRunaway;
        *--sp = suffix[code];
        code = prefix[code];
      }
      if (sp == stack_base) return kDecodeRunaway;
      *--sp = static_cast<std::uint8_t>(code);
      add_entry(code);
      written = static_cast<int>(stack_end - sp);
      std::memcpy(out.Here(), sp, static_cast<std::size_t>(written));
    }
    const int status = out.Wrote(written, slot);
    if (status < 0) return status;
  }
  return out.Finish();
}
