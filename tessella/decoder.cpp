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

// An entry's string: its length and where it starts in the window.
constexpr std::uint32_t PlaceOf(int length, std::uint32_t where) {
  return static_cast<std::uint32_t>(length) << LzwDecoder::kWhereBits | where;
}
constexpr int LengthAt(std::uint32_t place) {
  return static_cast<int>(place >> LzwDecoder::kWhereBits);
}
constexpr std::uint32_t WhereAt(std::uint32_t place) { return place & LzwDecoder::kNowhere; }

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
    state.place[code] = PlaceOf(1, code);
    state.window[code] = static_cast<std::uint8_t>(code);
  }
  state.place[state.clear_code] = state.place[state.end_code] = PlaceOf(0, LzwDecoder::kNowhere);
  state.points_upward = false;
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
// bytes there, eight at a time into a 64-bit word, so that most codes cost a
// mask and a shift; ReadCode takes over at the edges of sub-blocks and buffers.
// Bytes are consumed exactly as ReadCode would consume them: the whole bytes
// still in the word go back to the stream, so the stream and the pending bits
// are the same at every way out.
class FastBits {
 public:
  FastBits(CodeState& s, InputStream& stream) : s_(s), stream_(stream) { Load(); }
  ~FastBits() { Store(); }
  FastBits(const FastBits&) = delete;
  FastBits& operator=(const FastBits&) = delete;

  // The next code of `code_size` bits (`code_mask` to match).
  int Next(int code_size, int code_mask) {
    if (nbits_ < code_size && !Refill(code_size)) return Slow(code_size, code_mask);
    const int c = static_cast<int>(pending_) & code_mask;
    pending_ >>= code_size;
    nbits_ -= code_size;
    return c;
  }

 private:
  // At least `code_size` bits in the word; false when the open sub-block or
  // the buffer has no more bytes for them here.
  bool Refill(int code_size) {
    if (end_ - p_ >= 8) {
      // Eight bytes go in, but only the whole ones count as read: the bits of
      // a byte above `nbits_` are that same byte's and are put in again at
      // the next refill, in the same place.
      std::uint64_t word;
      std::memcpy(&word, p_, sizeof word);
      pending_ |= word << nbits_;
      p_ += (63 - nbits_) >> 3;
      nbits_ |= 56;
      return true;
    }
    while (nbits_ < code_size && p_ < end_) {
      pending_ |= std::uint64_t{*p_++} << nbits_;
      nbits_ += 8;
    }
    return nbits_ >= code_size;
  }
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
    pending_ = nbits_ <= 8 ? std::uint64_t{static_cast<std::uint8_t>(s_.last_byte)} >> (8 - nbits_)
                           : 0u;
  }
  void Store() {
    // Whole bytes left in the word are unread (only bytes read since Load can
    // be whole in it; the bits counted at Load are less than a byte, but for
    // the unfinished code at a terminator).
    std::ptrdiff_t unread = nbits_ >> 3;
    if (unread > p_ - loaded_at_) unread = p_ - loaded_at_;
    const std::uint8_t* const read_to = p_ - unread;
    const std::ptrdiff_t consumed = read_to - stream_.next();
    s_.block_bytes_left = navail_at_load_ - static_cast<int>(read_to - loaded_at_);
    if (consumed > 0) {
      s_.last_byte = read_to[-1];  // the last byte read holds the pending bits at its top
      stream_.Advance(static_cast<std::size_t>(consumed));
    }
    s_.bits_left = nbits_ - 8 * static_cast<int>(unread);
  }

  CodeState& s_;
  InputStream& stream_;
  const std::uint8_t* p_ = nullptr;
  const std::uint8_t* end_ = nullptr;
  // The open sub-block's count is worked out from these when it is needed.
  const std::uint8_t* loaded_at_ = nullptr;
  int navail_at_load_ = 0;
  int nbits_ = 0;
  std::uint64_t pending_ = 0;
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
  if (previous_code >= slot) state.points_upward = true;
  const int length = previous_code < slot ? LengthAt(state.place[previous_code]) : 0;
  state.place[slot] = length == 0 ? PlaceOf(0, LzwDecoder::kNowhere)
                                  : PlaceOf(length + 1, static_cast<std::uint32_t>(previous));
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
  static constexpr int kKeep = LzwDecoder::kWindow / 4;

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
    return at_ < due_ ? Status::kOk : Due(slot);
  }
  Status Finish() {
    const Status status = Drain();
    if (status != Status::kOk) return status;
    return bufcnt_ != linewidth_ ? sink_.TakeLine(buf_, linewidth_ - bufcnt_) : Status::kOk;
  }
  // Where the output of the latest code starts.
  int previous = LzwDecoder::kRoots;

 private:
  // The line is full or the window is: one test a code finds either.
  Status Due(int slot) {
    const bool full = at_ > kFull;
    // Before a slide, everything goes into the line: a line can be wider than
    // what the slide keeps.
    const Status status = Drain();
    if (status != Status::kOk) return status;
    if (full) Slide(slot);
    const int line_ends = moved_ + bufcnt_;
    due_ = line_ends < kFull + 1 ? line_ends : kFull + 1;
    return Status::kOk;
  }
  // Everything written but not yet moved goes into the line, full lines out.
  Status Drain() {
    while (at_ > moved_) {
      const int waiting = at_ - moved_;
      if (bufcnt_ == linewidth_ && waiting >= linewidth_) {
        // A whole line lies in the window: it goes out from there, uncopied.
        const std::uint8_t* const line = window_ + moved_;
        moved_ += linewidth_;
        const Status status = sink_.TakeLine(line, linewidth_);
        if (status != Status::kOk) return status;
        continue;
      }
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
    // Without branches, so that the loop runs several entries at a time.
    const auto gone_below = static_cast<std::uint32_t>(shift + LzwDecoder::kRoots);
    for (int code = codes_.first_free; code < slot; ++code) {
      const std::uint32_t place = state_.place[code];
      const std::uint32_t where = WhereAt(place);
      const bool gone = where == LzwDecoder::kNowhere || where < gone_below;
      state_.place[code] = (place & ~LzwDecoder::kNowhere) |
                           (gone ? LzwDecoder::kNowhere : where - static_cast<std::uint32_t>(shift));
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
  // The window is full once the write position passes this.
  static constexpr int kFull = LzwDecoder::kWindow - kRoom;
  // A string's start and length fit their fields of an entry's place.
  static_assert(kFull + kTableSize + 1 < static_cast<int>(LzwDecoder::kNowhere));
  static_assert(kTableSize + 1 < 1 << (32 - LzwDecoder::kWhereBits));
  // The place whose writing fills the line or the window.
  int due_ = LzwDecoder::kRoots + linewidth_ < kFull + 1 ? LzwDecoder::kRoots + linewidth_ : kFull + 1;
};

// The entries of code size `size` written up to `slot`.
void NoteWritten(LzwDecoder& state, int size, int slot) {
  if (slot > state.written_end[size]) state.written_end[size] = static_cast<std::uint16_t>(slot);
}

// Before a chain of prefixes is followed that may leave the entries of this image.
void Inherit(LzwDecoder& state, int size, int slot) {
  NoteWritten(state, size, slot);
  state.inherited = true;
  state.inheritance->Inherit(state);
}

}  // namespace

bool InheritedEntry(const LzwDecoder& state, int code) {
  for (int size = 2; size <= 8; ++size) {
    if (code >= (1 << size) + 2 && code < state.written_end[size]) return false;
  }
  return true;
}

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
  struct NoteEnd {  // the entries this image wrote, for a worker's inheritance
    LzwDecoder& state;
    const int size;
    const int& slot;
    ~NoteEnd() {
      if (state.inheritance != nullptr) NoteWritten(state, size, slot);
    }
  } note_end{state, size, slot};

  // In locals: a byte stored into the window might alias the copies in `s`.
  const int clear_code = s.clear_code, end_code = s.end_code, first_free = s.first_free;
  std::uint32_t* const place = state.place;
  // The codes below this may be copied from the window without further
  // tests: `slot` once a table has its first code, 0 before.
  int copyable = 0;
  for (;;) {
    const int c = bits.Next(code_size, code_mask);
    if (static_cast<unsigned>(c) < static_cast<unsigned>(copyable)) {
      // The common case: a sound entry whose string is still in the window
      // (or a single pixel); the same steps as the general case below.
      const std::uint32_t entry = place[c];
      if (WhereAt(entry) != LzwDecoder::kNowhere) {
        const std::uint8_t* from = out.At(static_cast<int>(WhereAt(entry)));
        const int written = LengthAt(entry);
        if (slot < code_limit) {
          const std::uint8_t pixel = *from;
          AddEntry(state, slot, previous_code, pixel, out.previous);
          first_pixel = pixel;
          copyable = ++slot;
          previous_code = c;
          if (slot >= code_limit && code_size < kLargestCodeSize) {
            code_limit <<= 1;
            ++code_size;
            code_mask = kCodeMasks[code_size];
          }
        }
        CopyRun(out.Here(), from, written);
        const Status status = out.Wrote(written, slot);
        if (status != Status::kOk) return status;
        continue;
      }
    }
    if (c == InputStream::kEnd) return Status::kEndOfData;  // the partial line is dropped
    if (c == end_code) break;
    if (c == clear_code) {
      if (state.inheritance != nullptr) NoteWritten(state, size, slot);
      code_size = size + 1;
      code_mask = kCodeMasks[code_size];
      slot = first_free;
      code_limit = 1 << code_size;
      previous_code = 0;
      first_pixel = -1;
      copyable = 0;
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
      copyable = slot;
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
      copyable = ++slot;
      previous_code = c;
      if (slot >= code_limit && code_size < kLargestCodeSize) {
        code_limit <<= 1;
        ++code_size;
        code_mask = kCodeMasks[code_size];
      }
    };

    int written = 0;
    if (c < slot && WhereAt(place[c]) != LzwDecoder::kNowhere) {
      // A sound entry whose string is still in the window (or a single pixel).
      const std::uint8_t* from = out.At(static_cast<int>(WhereAt(place[c])));
      written = LengthAt(place[c]);
      add_entry(*from);
      CopyRun(out.Here(), from, written);
    } else if (c == slot && previous_code < slot && LengthAt(place[previous_code]) != 0) {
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
      if (state.inheritance != nullptr && !state.inherited &&
          (code >= slot || state.points_upward)) {
        Inherit(state, size, slot);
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
