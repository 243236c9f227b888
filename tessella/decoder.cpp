#include "tessella/decoder.h"

#include <algorithm>
#include <iterator>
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

// The bit reader's state while codes are read straight from the stream's
// buffer, in a plain struct that the decoding loop keeps in registers.
struct CodeBits {
  std::uint64_t pending = 0;          // the next bits, least significant first
  const std::uint8_t* p = nullptr;    // the next byte to go into `pending`
  const std::uint8_t* end = nullptr;  // the end of the open sub-block's bytes in the buffer
  int nbits = 0;                      // the bits in `pending`
};

// A code read the slow way, and the bits after it.
struct SlowCode {
  int code;
  CodeBits bits;
};

// Reads codes straight from the stream's buffer while the open sub-block has
// bytes there, eight at a time into a 64-bit word, so that most codes cost a
// mask and a shift; ReadCode takes over at the edges of sub-blocks and buffers.
// Bytes are consumed exactly as ReadCode would consume them: the whole bytes
// still in the word go back to the stream, so the stream and the pending bits
// are the same at every way out. The hot state (CodeBits) is the caller's, passed
// by value, so that it never has to live in memory.
class BitSource {
 public:
  BitSource(CodeState& s, InputStream& stream) : s_(s), stream_(stream) {}
  BitSource(const BitSource&) = delete;
  BitSource& operator=(const BitSource&) = delete;

  CodeBits Load() {
    CodeBits b;
    b.p = stream_.next();
    loaded_at_ = b.p;
    navail_at_load_ = s_.block_bytes_left;
    const std::ptrdiff_t in_buffer = stream_.limit() - b.p;
    b.end = b.p + (s_.block_bytes_left < in_buffer ? s_.block_bytes_left : in_buffer);
    if (b.end < b.p) b.end = b.p;
    b.nbits = s_.bits_left;
    // A terminator in the middle of a code ends the data with the bits of the
    // unfinished code still counted (possibly more than a byte); no code is
    // read after that, so none of them are kept.
    b.pending = b.nbits <= 8
                    ? std::uint64_t{static_cast<std::uint8_t>(s_.last_byte)} >> (8 - b.nbits)
                    : 0u;
    return b;
  }
  void Store(const CodeBits b) {
    // Whole bytes left in the word are unread (only bytes read since Load can
    // be whole in it; the bits counted at Load are less than a byte, but for
    // the unfinished code at a terminator).
    std::ptrdiff_t unread = b.nbits >> 3;
    if (unread > b.p - loaded_at_) unread = b.p - loaded_at_;
    const std::uint8_t* const read_to = b.p - unread;
    const std::ptrdiff_t consumed = read_to - stream_.next();
    s_.block_bytes_left = navail_at_load_ - static_cast<int>(read_to - loaded_at_);
    if (consumed > 0) {
      s_.last_byte = read_to[-1];  // the last byte read holds the pending bits at its top
      stream_.Advance(static_cast<std::size_t>(consumed));
    }
    s_.bits_left = b.nbits - 8 * static_cast<int>(unread);
  }
  // The next code where the open sub-block or the buffer has no more bytes for it.
  [[gnu::noinline]] SlowCode Slow(const CodeBits b, int code_size, int code_mask) {
    s_.code_size = code_size;
    s_.code_mask = code_mask;
    Store(b);
    const int c = ReadCode(s_, stream_);
    return {c, Load()};
  }

 private:
  CodeState& s_;
  InputStream& stream_;
  // The open sub-block's count is worked out from these when it is needed.
  const std::uint8_t* loaded_at_ = nullptr;
  int navail_at_load_ = 0;
};

// At least `code_size` bits in the word; false when the open sub-block or the
// buffer has no more bytes for them here.
inline bool Refill(CodeBits& b, int code_size) {
  if (b.end - b.p >= 8) {
    // Eight bytes go in, but only the whole ones count as read: the bits of a
    // byte above `nbits` are that same byte's and are put in again at the next
    // refill, in the same place.
    std::uint64_t word;
    std::memcpy(&word, b.p, sizeof word);
    b.pending |= word << b.nbits;
    b.p += (63 - b.nbits) >> 3;
    b.nbits |= 56;
    return true;
  }
  while (b.nbits < code_size && b.p < b.end) {
    b.pending |= std::uint64_t{*b.p++} << b.nbits;
    b.nbits += 8;
  }
  return b.nbits >= code_size;
}

// The next code of `code_size` bits (`code_mask` to match).
inline int NextCode(CodeBits& b, BitSource& source, int code_size, int code_mask) {
  if (b.nbits < code_size && !Refill(b, code_size)) {
    const SlowCode slow = source.Slow(b, code_size, code_mask);
    b = slow.bits;
    return slow.code;
  }
  const int c = static_cast<int>(b.pending) & code_mask;
  b.pending >>= code_size;
  b.nbits -= code_size;
  return c;
}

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
// that completes them, as if the pixels had gone into the line one by one. The
// write position is the decoding loop's own (in a register); this holds the
// rest and is called only when a line or the window is full.
class Output {
 public:
  // Room after the write position for the longest string and a run's overrun.
  static constexpr int kRoom = kTableSize + 32;
  // Recent output kept when the window is full, so that most strings still lie in it.
  static constexpr int kKeep = LzwDecoder::kWindow / 4;
  // The first place of the output, after the single pixels.
  static constexpr int kStart = LzwDecoder::kRoots;

  Output(LzwDecoder& state, int first_free, std::uint8_t* buf, int linewidth, LineConsumer& sink)
      : state_(state),
        first_free_(first_free),
        window_(state.window),
        buf_(buf),
        linewidth_(linewidth),
        sink_(sink) {}

  // The place whose writing first fills the line or the window.
  int FirstDue() const { return kStart + linewidth_ < kFull + 1 ? kStart + linewidth_ : kFull + 1; }

  // What Due did: how far it moved the output back in the window (every place
  // the caller holds moves with it) and the place due next.
  struct Moved {
    Status status;
    int shift;
    int due;
  };
  // The output before `at` is written and the line or the window is full: the
  // lines go out, and a full window slides. `slot` is the table's next free code.
  [[gnu::noinline]] Moved Due(int at, int slot) {
    const bool full = at > kFull;
    // Before a slide, everything goes into the line: a line can be wider than
    // what the slide keeps.
    const Status status = Drain(at);
    if (status != Status::kOk) return {status, 0, 0};
    const int shift = full ? Slide(at, slot) : 0;
    const int line_ends = moved_ + bufcnt_;
    return {Status::kOk, shift, line_ends < kFull + 1 ? line_ends : kFull + 1};
  }
  // The output before `at` is all there is: the last, partial line goes out.
  Status Finish(int at) {
    const Status status = Drain(at);
    if (status != Status::kOk) return status;
    return bufcnt_ != linewidth_ ? sink_.TakeLine(buf_, linewidth_ - bufcnt_) : Status::kOk;
  }

 private:
  // Everything written but not yet moved goes into the line, full lines out.
  Status Drain(int at) {
    while (at > moved_) {
      const int waiting = at - moved_;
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
  // pixels); entries whose strings fall out of it are expanded the long way.
  // Returns how far the output moved.
  int Slide(int at, int slot) {
    const int shift = at - kKeep - LzwDecoder::kRoots;
    std::memmove(window_ + LzwDecoder::kRoots, window_ + at - kKeep, kKeep);
    // Without branches, so that the loop runs several entries at a time.
    const auto gone_below = static_cast<std::uint32_t>(shift + LzwDecoder::kRoots);
    for (int code = first_free_; code < slot; ++code) {
      const std::uint32_t place = state_.place[code];
      const std::uint32_t where = WhereAt(place);
      const bool gone = where == LzwDecoder::kNowhere || where < gone_below;
      state_.place[code] = (place & ~LzwDecoder::kNowhere) |
                           (gone ? LzwDecoder::kNowhere : where - static_cast<std::uint32_t>(shift));
    }
    moved_ -= shift;
    return shift;
  }

  LzwDecoder& state_;
  const int first_free_;
  std::uint8_t* const window_;
  std::uint8_t* const buf_;
  const int linewidth_;
  LineConsumer& sink_;
  int moved_ = kStart;      // the output before this has gone into the line
  int bufcnt_ = linewidth_;  // places left in the line
  // The window is full once the write position passes this.
  static constexpr int kFull = LzwDecoder::kWindow - kRoom;
  // A string's start and length fit their fields of an entry's place.
  static_assert(kFull + kTableSize + 1 < static_cast<int>(LzwDecoder::kNowhere));
  static_assert(kTableSize + 1 < 1 << (32 - LzwDecoder::kWhereBits));
};

// The state of the common path: the bits, the output's places and the table's
// extent, handed over by value so that the loop keeps all of it in registers.
struct CodeRun {
  CodeBits bits;
  int at, previous, due;  // as in DecodeImage
  int slot, code_limit, code_size, code_mask;
  // The code before, sound and below `slot`, and its length.
  int previous_code, previous_length;
  // Why the run stopped: a code for the general path (in `code`), bits that lie
  // beyond the buffer or the sub-block, a line or the window due, or a full table.
  enum class Stop { kCode, kBits, kDue, kFull } stop;
  int code;
};

// Codes of sound entries whose strings are still in the window, for as long
// as they come and the table grows: the general path of DecodeImage reduced to
// its common case. At least one code is the general path's or the output is
// due between two runs. Every string is copied from the window, the short ones
// too: writing those from a copy of their first pixels kept with each entry
// was no faster with 256 colours (where most strings are short), and with few
// colours, where strings are around eight pixels long, the choice between the
// two ways was guessed wrong about every other code (1.6 times the time).
[[gnu::noinline]] CodeRun CommonCodes(LzwDecoder& state, CodeRun run) {
  std::uint8_t* const window = state.window;
  for (;;) {
    if (run.bits.nbits < run.code_size && !Refill(run.bits, run.code_size)) {
      run.stop = CodeRun::Stop::kBits;
      return run;
    }
    const int c = static_cast<int>(run.bits.pending) & run.code_mask;
    run.bits.pending >>= run.code_size;
    run.bits.nbits -= run.code_size;
    // From `slot` on, codes are beyond the table or the clear and end codes.
    // From `slot` on, and for unsound entries, the place is nowhere.
    const std::uint32_t entry = c < run.slot ? state.place[c] : PlaceOf(0, LzwDecoder::kNowhere);
    if (WhereAt(entry) == LzwDecoder::kNowhere) {
      run.stop = CodeRun::Stop::kCode;
      run.code = c;
      return run;
    }
    const int length = LengthAt(entry);
    const std::uint8_t* const from = window + WhereAt(entry);
    // The new entry: the previous string, at `previous`, and this one's first pixel.
    const int slot = run.slot;
    const std::uint8_t pixel = *from;
    state.suffix[slot] = pixel;
    state.prefix[slot] = static_cast<std::uint16_t>(run.previous_code);
    state.place[slot] = PlaceOf(run.previous_length + 1, static_cast<std::uint32_t>(run.previous));
    run.previous_code = c;
    run.previous_length = length;
    run.slot = slot + 1;
    CopyRun(window + run.at, from, length);
    run.previous = run.at;
    run.at += length;
    if (run.slot >= run.code_limit) {
      if (run.code_size == kLargestCodeSize) {
        run.stop = CodeRun::Stop::kFull;
        return run;
      }
      run.code_limit <<= 1;
      ++run.code_size;
      run.code_mask = kCodeMasks[run.code_size];
    }
    if (run.at >= run.due) {
      run.stop = CodeRun::Stop::kDue;
      return run;
    }
  }
}

// The entries of code size `size` written up to `slot`.
void NoteWritten(LzwDecoder& state, int size, int slot) {
  if (slot > state.written_end[size]) state.written_end[size] = static_cast<std::uint16_t>(slot);
}

// Before a chain of prefixes is followed that may leave the entries of this
// image: every entry this file has not written becomes the file before's.
// False when that is not known yet.
bool Inherit(LzwDecoder& state, int size, int slot) {
  NoteWritten(state, size, slot);
  const CarriedIn& carried = state.carried;
  if (carried.before == nullptr && carried.unknown) return false;
  state.inherited = true;
  if (carried.before == nullptr) return true;  // the tables in hand are the file before's
  const StringTable& before = carried.before->strings;
  for (int code = 0; code < kTableSize; ++code) {
    if (!InheritedEntry(state, code)) continue;
    state.prefix[code] = before.prefix[code];
    state.suffix[code] = before.suffix[code];
  }
  return true;
}

}  // namespace

void StartFile(LzwDecoder& state, CarriedIn carried) {
  state.carried = carried;
  state.inherited = false;
  std::fill(std::begin(state.written_end), std::end(state.written_end), std::uint16_t{0});
}

void NoteChange(const LzwDecoder& state, CarryOverChange& change) {
  change.strings_whole = state.inherited;
  std::copy(std::begin(state.written_end), std::end(state.written_end), change.written_end);
  std::copy_n(state.prefix, kTableSize, change.strings.prefix);
  std::copy_n(state.suffix, kTableSize, change.strings.suffix);
}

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
  // In locals: a byte stored into the window might alias the copies in `s`.
  const int clear_code = s.clear_code, end_code = s.end_code, first_free = s.first_free;
  Output out(state, first_free, line_buffer.data(), linewidth, sink);
  BitSource source(s, stream);
  CodeBits bits = source.Load();
  std::uint8_t* const stack_base = state.stack;
  std::uint8_t* const stack_end = state.stack + kTableSize;
  std::uint8_t* const suffix = state.suffix;
  std::uint16_t* const prefix = state.prefix;
  std::uint32_t* const place = state.place;
  std::uint8_t* const window = state.window;
  // The table's extent and the code width, given back to the decoder's state
  // with the bits on every way out.
  int slot = s.slot, code_limit = s.code_limit, code_size = s.code_size, code_mask = s.code_mask;
  const auto leave = [&](Status status) {
    source.Store(bits);
    s.slot = slot;
    s.code_limit = code_limit;
    s.code_size = code_size;
    s.code_mask = code_mask;
    NoteWritten(state, size, slot);  // for the file after it
    return status;
  };

  // The output: the next pixel's place in the window, where the latest code's
  // string starts, and the place whose writing fills the line or the window.
  int at = Output::kStart, previous = Output::kStart, due = out.FirstDue();
  // A full line or window: the lines go out, and the places move with a slide.
  const auto due_now = [&] {
    const Output::Moved moved = out.Due(at, slot);
    at -= moved.shift;
    previous -= moved.shift;
    due = moved.due;
    return moved.status;
  };
  // `count` pixels were written at `at`: on into the line, and a full line out.
  const auto wrote = [&](int count) {
    previous = at;
    at += count;
    return at < due ? Status::kOk : due_now();
  };

  bool first_code = true;  // the start of a table: no previous code
  int previous_code = 0;
  // The codes below this take the common path: 0, or `slot` while the table
  // grows and the previous code's entry is sound (its length then in
  // `previous_length`), so that the new entry needs no further test.
  int copyable = 0;
  int previous_length = 0;
  const auto reopen = [&] {
    previous_length = previous_code < slot ? LengthAt(place[previous_code]) : 0;
    copyable = !first_code && slot < code_limit && previous_length != 0 ? slot : 0;
  };
  for (;;) {
    int c = 0;
    if (copyable != 0) {
      const CodeRun run = CommonCodes(state, {.bits = bits,
                                          .at = at,
                                          .previous = previous,
                                          .due = due,
                                          .slot = slot,
                                          .code_limit = code_limit,
                                          .code_size = code_size,
                                          .code_mask = code_mask,
                                          .previous_code = previous_code,
                                          .previous_length = previous_length,
                                          .stop = CodeRun::Stop::kCode,
                                          .code = 0});
      bits = run.bits;
      at = run.at;
      previous = run.previous;
      slot = run.slot;
      code_limit = run.code_limit;
      code_size = run.code_size;
      code_mask = run.code_mask;
      previous_code = run.previous_code;
      previous_length = run.previous_length;
      copyable = slot;
      if (at >= due) {
        const Status status = due_now();
        if (status != Status::kOk) return leave(status);
      }
      if (run.stop == CodeRun::Stop::kFull) copyable = 0;
      if (run.stop == CodeRun::Stop::kFull || run.stop == CodeRun::Stop::kDue) continue;
      c = run.stop == CodeRun::Stop::kCode ? run.code : NextCode(bits, source, code_size, code_mask);
    } else {
      c = NextCode(bits, source, code_size, code_mask);
    }
    if (c == InputStream::kEnd) return leave(Status::kEndOfData);  // the partial line is dropped
    if (c == end_code) break;
    if (c == clear_code) {
      NoteWritten(state, size, slot);
      code_size = size + 1;
      code_mask = kCodeMasks[code_size];
      slot = first_free;
      code_limit = 1 << code_size;
      previous_code = 0;
      first_code = true;
      copyable = 0;
      continue;
    }

    if (first_code) {
      // A valid stream starts every table with a single pixel; anything else
      // has no previous string to build on and is passed over.
      if (c >= clear_code) {
        CountBadCode(state);
        continue;
      }
      first_code = false;
      previous_code = c;
      window[at] = static_cast<std::uint8_t>(c);
      const Status status = wrote(1);
      if (status != Status::kOk) return leave(status);
      reopen();
      continue;
    }

    // The entry made by this code: the previous string and the first pixel of
    // this one. The table stops growing when full, until a clear code.
    const auto add_entry = [&](int pixel) {
      if (slot >= code_limit) return;
      AddEntry(state, slot, previous_code, static_cast<std::uint8_t>(pixel), previous);
      ++slot;
      previous_code = c;
      if (slot >= code_limit && code_size < kLargestCodeSize) {
        code_limit <<= 1;  // codes one bit wider from the next on
        ++code_size;
        code_mask = kCodeMasks[code_size];
      }
    };
    // The previous string's first pixel (which the table's growth depends on:
    // a full table adds no entry and takes no code that would need it).
    const std::uint8_t first_pixel = window[previous];

    int written = 0;
    if (c < slot && WhereAt(place[c]) != LzwDecoder::kNowhere) {
      // A sound entry whose string is still in the window (or a single pixel).
      const std::uint8_t* from = window + WhereAt(place[c]);
      written = LengthAt(place[c]);
      add_entry(*from);
      CopyRun(window + at, from, written);
    } else if (c == slot && previous_code < slot && LengthAt(place[previous_code]) != 0) {
      // Defined by this very use: the previous output once more, and its own
      // first pixel after it.
      written = at - previous;
      add_entry(first_pixel);
      CopyRun(window + at, window + previous, written);
      window[at + written++] = first_pixel;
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
        *--sp = first_pixel;
      }
      if (!state.inherited && (code >= slot || state.points_upward) &&
          !Inherit(state, size, slot)) {
        return leave(Status::kNeedsFileBefore);
      }
      // A corrupt stream can link entries into loops or overlong chains.
      while (code >= first_free) {
        if (sp == stack_base) return leave(Status::kRunaway);
        *--sp = suffix[code];
        code = prefix[code];
      }
      if (sp == stack_base) return leave(Status::kRunaway);
      *--sp = static_cast<std::uint8_t>(code);
      add_entry(code);
      written = static_cast<int>(stack_end - sp);
      std::memcpy(window + at, sp, static_cast<std::size_t>(written));
    }
    const Status status = wrote(written);
    if (status != Status::kOk) return leave(status);
    reopen();
  }
  return leave(out.Finish(at));
}

}  // namespace tessella
