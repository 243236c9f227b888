#include "tessella/encode.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "tessella/memory.h"

namespace tessella {

namespace {

constexpr int kSlotBits = 13;
constexpr int kSlots = 1 << kSlotBits;
constexpr unsigned kSlotMask = kSlots - 1;
// A slot: the string's key (prefix code << 8 | pixel) in the low 20 bits, and
// its code XOR its pixel in the top 12 (see StoredString); a free slot is 0.
constexpr int kCodeShift = 20;
constexpr std::uint32_t kKeyMask = (1u << kCodeShift) - 1;
constexpr std::uint32_t kCodeMask = 0xFFF;
constexpr std::uint8_t kMaxCodeSize = 12;
constexpr std::size_t kBlockBytes = 256;
constexpr int kFullBlock = 255;
// Strings shorter than this on average make a row of short strings.
constexpr unsigned kShortStringPixels = 3;
// The codes one run of FastStep may hold back: a run is at most this long.
constexpr int kPendingCodes = 256;

constexpr bool IsOddPrime(unsigned n) {
  if (n < 3 || n % 2 == 0) return false;
  for (unsigned d = 3; d * d <= n; d += 2) {
    if (n % d == 0) return false;
  }
  return true;
}

constexpr std::array<std::uint16_t, 256> OddPrimes() {
  std::array<std::uint16_t, 256> primes{};
  unsigned n = 3;
  for (auto& prime : primes) {
    while (!IsOddPrime(n)) n += 2;
    prime = static_cast<std::uint16_t>(n);
    n += 2;
  }
  return primes;
}

// The primary hash: the prefix code XOR a multiplicative hash of the pixel
// (the pixel times 2^32 / golden ratio, its top 13 bits). The pixel's part
// does not wait for the previous lookup, so the chain from one lookup to the
// next is a shift and an XOR (see NextProbe), not a multiplication. Strings that end in the same
// pixel never share a first slot. A hash of prefix plus pixel times 41000, an
// even number, puts every string that shares a sum on one slot and uses one
// slot in eight as a first probe.
constexpr unsigned PixelHash(unsigned pixel) {
  return pixel * 2654435769u >> (32 - kSlotBits);
}

// One image's pass over the encoder state, with the stream its sub-blocks go to.
class Packer {
 public:
  Packer(Encoder& encoder, BlockWriter& out) : e_(encoder), out_(out) {}

  Status PackRow(const std::uint8_t* row);
  Status EndStream();

 private:
  Status StartStream();
  void ClearTable();
  Status WriteCode(unsigned c);
  Status EmitByte();
  struct Hot;
  bool PutCode(Hot& h, unsigned c);
  static void PutFourCodes(Hot& h, const std::uint16_t* codes);
  bool PutCodes(Hot& h, const std::uint16_t* code, const std::uint16_t* end);
  bool Step(Hot& h, std::uint32_t* slots, unsigned pixel, unsigned ahead);
  static unsigned FirstProbe(const Hot& h, unsigned pixel);
  int PackLongStrings(const std::uint8_t* row, int from);
  int PackShortStrings(const std::uint8_t* row, int from);
  static int ShortRun(const Hot& h, int pixels_left);
  static void FastStep(Hot& h, std::uint32_t* slots, std::uint16_t*& pending, unsigned pixel,
                       unsigned ahead);

  Encoder& e_;
  BlockWriter& out_;
};

Status Packer::StartStream() {
  e_.stream_pending = false;
  e_.short_strings = false;
  e_.bit_buffer = 0;
  e_.block_fill = 0;
  e_.bit_count = 0;
  ClearTable();
  if (WriteCode(e_.clear_code) != Status::kOk) return Status::kShortWrite;
  e_.has_prefix = false;
  return Status::kOk;
}

void Packer::ClearTable() {
  e_.code_size = static_cast<std::uint8_t>(e_.initial_code_size + 1);
  e_.next_limit = static_cast<std::uint16_t>(1u << e_.code_size);
  e_.clear_code = static_cast<std::uint16_t>(e_.next_limit / 2);
  e_.end_code = static_cast<std::uint16_t>(e_.clear_code + 1);
  e_.next_code = static_cast<std::uint16_t>(e_.clear_code + 2);
  std::memset(e_.slots, 0, sizeof e_.slots);
}

// Moves the oldest 8 bits of the accumulator into the block; a full block goes out.
Status Packer::EmitByte() {
  e_.block[++e_.block_fill] = static_cast<std::uint8_t>(e_.bit_buffer & 0xFF);
  e_.bit_buffer >>= 8;
  e_.bit_count -= 8;
  if (e_.block_fill < kFullBlock) return Status::kOk;
  e_.block[0] = kFullBlock;
  if (!out_.WriteBlock(e_.block, kBlockBytes)) return Status::kShortWrite;
  e_.block_fill = 0;
  return Status::kOk;
}

Status Packer::WriteCode(unsigned c) {
  e_.bit_buffer |= static_cast<std::uint32_t>(c & 0xFFFF) << e_.bit_count;
  e_.bit_count += e_.code_size;
  while (e_.bit_count >= 8) {
    if (EmitByte() != Status::kOk) return Status::kShortWrite;
  }
  return Status::kOk;
}

// The state the loop touches on every pixel, held in locals while a row is
// packed: kept in the encoder, every byte stored into the block could alias it
// and force it back through memory.
struct Packer::Hot {
  explicit Hot(const Encoder& e)
      : prefix_code(e.prefix_code),
        bit_buffer(e.bit_buffer),
        bit_count(e.bit_count),
        block_fill(e.block_fill),
        code_size(e.code_size),
        next_code(e.next_code),
        next_limit(e.next_limit),
        block(e.block) {}
  void Reload(const Encoder& e) {  // after ClearTable
    code_size = e.code_size;
    next_code = e.next_code;
    next_limit = e.next_limit;
  }
  void Save(Encoder& e) const {
    e.prefix_code = prefix_code;
    e.bit_buffer = bit_buffer;
    e.bit_count = bit_count;
    e.block_fill = block_fill;
    e.code_size = static_cast<std::uint8_t>(code_size);
    e.next_code = static_cast<std::uint16_t>(next_code);
    e.next_limit = static_cast<std::uint16_t>(next_limit);
  }

  unsigned codes = 0;  // written in this row
  unsigned probe = 0;  // the first slot of the string in hand and the pixel that follows
  int prefix_code;
  std::uint32_t bit_buffer;
  int bit_count;
  int block_fill;
  unsigned code_size, next_code, next_limit;
  std::uint8_t* block;
};

// WriteCode on the locals.
inline bool Packer::PutCode(Hot& h, unsigned c) {
  h.bit_buffer |= static_cast<std::uint32_t>(c & 0xFFFF) << h.bit_count;
  h.bit_count += static_cast<int>(h.code_size);
  if (h.block_fill <= kFullBlock - 3) {
    // Far from the end of the block: the two bytes a code can fill are stored
    // at once and kept as far as they are whole, without a loop that guesses
    // wrong on every other code.
    h.block[h.block_fill + 1] = static_cast<std::uint8_t>(h.bit_buffer & 0xFF);
    h.block[h.block_fill + 2] = static_cast<std::uint8_t>(h.bit_buffer >> 8 & 0xFF);
    const int whole = h.bit_count >> 3;  // at most 2: bit_count stays below 20
    h.block_fill += whole;
    h.bit_buffer >>= 8 * whole;
    h.bit_count -= 8 * whole;
    return true;
  }
  while (h.bit_count >= 8) {
    h.block[++h.block_fill] = static_cast<std::uint8_t>(h.bit_buffer & 0xFF);
    h.bit_buffer >>= 8;
    h.bit_count -= 8;
    if (h.block_fill == kFullBlock) {
      h.block[0] = kFullBlock;
      if (!out_.WriteBlock(h.block, kBlockBytes)) return false;
      h.block_fill = 0;
    }
  }
  return true;
}

// `bits` into the eight bytes at `to`, least significant byte first.
inline void StoreLittle64(std::uint8_t* to, std::uint64_t bits) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(to, &bits, sizeof bits);
  } else {
    for (int k = 0; k < 8; ++k) to[k] = static_cast<std::uint8_t>(bits >> 8 * k);
  }
}

// Four codes at the present width, when the block has room for the eight
// bytes stored (at most 247 full): the four are joined without waiting on one
// another, and only the join waits on the bits before it, where one code after
// another waits on the last. At most 7 + 48 bits are in play.
inline void Packer::PutFourCodes(Hot& h, const std::uint16_t* codes) {
  const unsigned width = h.code_size;
  const std::uint64_t four = std::uint64_t{codes[0]} | std::uint64_t{codes[1]} << width |
                             std::uint64_t{codes[2]} << 2 * width |
                             std::uint64_t{codes[3]} << 3 * width;
  const std::uint64_t bits = h.bit_buffer | four << h.bit_count;
  h.bit_count += static_cast<int>(4 * width);
  StoreLittle64(h.block + h.block_fill + 1, bits);
  const int whole = h.bit_count >> 3;
  h.block_fill += whole;
  h.bit_buffer = static_cast<std::uint32_t>(bits >> 8 * whole);
  h.bit_count -= 8 * whole;
}

// The codes from `code` to `end`, four at a time where the block has room.
inline bool Packer::PutCodes(Hot& h, const std::uint16_t* code, const std::uint16_t* end) {
  while (code < end) {
    if (end - code >= 4 && h.block_fill <= kFullBlock - 8) {
      PutFourCodes(h, code);
      code += 4;
    } else if (!PutCode(h, *code++)) {
      return false;
    }
  }
  return true;
}

// The string of `prefix_code` and `pixel`, as a slot holds it in its low 20 bits.
constexpr std::uint32_t Key(unsigned prefix_code, unsigned pixel) {
  return prefix_code << 8 | pixel;
}

// The slot of a new string. Its code is stored XOR its last pixel, so that
// the string that follows a lookup, NextPrefix, is one XOR away from the slot
// whether it held the string or was free: a found string goes on as its code,
// a string not found starts again at the pixel, and no choice between the two
// waits on the lookup. No slot in use is 0: a key of 0 (prefix 0, pixel 0)
// comes with a code of at least 6. (Code 4096 keeps only its low 12 bits, but
// its string is wiped at once by the clear code that follows and never looked up.)
constexpr std::uint32_t StoredString(std::uint32_t key, unsigned code, unsigned pixel) {
  return ((code ^ pixel) & kCodeMask) << kCodeShift | key;
}

// The prefix code after the lookup of `pixel` met `slot`: the slot's code if
// it held the string, else (a free slot) the pixel.
constexpr unsigned NextPrefix(std::uint32_t slot, unsigned pixel) {
  return slot >> kCodeShift ^ pixel;
}

// The first slot of the next lookup, from the slot of this one and `ahead`,
// this pixel XOR the next pixel's hash: the same as the next prefix XOR that
// hash, with the pixel's part taken off the chain from one lookup to the next.
constexpr unsigned NextProbe(std::uint32_t slot, unsigned ahead) {
  return slot >> kCodeShift ^ ahead;
}

// This pixel XOR the next one's hash, or the pixel alone at the end of the row
// (the next row starts by XOR-ing in its first pixel's hash; see FirstProbe).
inline unsigned Ahead(const std::uint8_t* row, int i, int width) {
  return row[i] ^ (i + 1 < width ? PixelHash(row[i + 1]) : 0u);
}

// `probe` for the store into the slot that was just looked up, hidden from the
// compiler: shared with the load, the slot's address is worked out ahead of it
// and adds a step to the chain from one lookup to the next (about 9% of
// BM_EncodeCell); apart, the load computes its own address.
inline unsigned StoreIndex(unsigned probe) {
  asm("" : "+r"(probe));
  return probe;
}

// True when `slot` holds a string other than `key`, so that the probe goes on:
// a free slot is 0, the slot of `key` XOR `key` has no key bits left, and
// another string's slot leaves both nonzero. One comparison, one branch.
inline bool HoldsOther(std::uint32_t slot, std::uint32_t key) {
  return std::min(slot, (slot ^ key) << (32 - kCodeShift)) != 0;
}

// The slot of the string `key`, or of the free slot where it belongs, by
// double hashing on from its first slot `probe`.
inline unsigned FindSlot(const std::uint32_t* slots, unsigned probe, std::uint32_t key) {
  const unsigned step = kProbeSteps[((key >> 8) ^ key) & 0xFF];
  do {
    probe = (probe + step) & kSlotMask;
  } while (HoldsOther(slots[probe], key));
  return probe;
}

// One pixel by the general rule: the code written when the string ends, the
// code width grown or the table cleared when the new string fills it, and a
// full sub-block written out. False when a write came up short.
inline bool Packer::Step(Hot& h, std::uint32_t* slots, unsigned pixel, unsigned ahead) {
  const unsigned prefix_code = static_cast<unsigned>(h.prefix_code);
  const std::uint32_t key = Key(prefix_code, pixel);
  unsigned probe = h.probe;
  std::uint32_t slot = slots[probe];
  // Two branches, the first on whether the first slot holds the string: on
  // long strings it is guessed right, and is quicker than HoldsOther's one.
  if (slot != 0 && (slot & kKeyMask) != key) {
    probe = FindSlot(slots, probe, key);
    slot = slots[probe];
  }
  if (slot != 0) {
    h.prefix_code = static_cast<int>(NextPrefix(slot, pixel));
    h.probe = NextProbe(slot, ahead);
    return true;
  }
  if (!PutCode(h, prefix_code)) return false;
  ++h.codes;
  // The new string goes into the free slot where the probe stopped.
  // Code 4096 does not fit, but its string is wiped by the clear code that
  // follows at once and is never looked up.
  slots[StoreIndex(probe)] = StoredString(key, h.next_code, pixel);
  ++h.next_code;
  if (h.next_code > h.next_limit) {
    if (h.code_size < kMaxCodeSize) {
      ++h.code_size;
      h.next_limit *= 2;
    } else {
      if (!PutCode(h, e_.clear_code)) return false;
      ClearTable();
      h.Reload(e_);
    }
  }
  h.prefix_code = static_cast<int>(pixel);
  h.probe = NextProbe(0, ahead);
  return true;
}

// One pixel without a branch on whether the string goes on: on dithered cells
// most strings are one to three pixels long, so found and not found alternate
// at random and a branch on it is guessed wrong about every other pixel. The
// code of a string that ends is held back in `pending` (a slot that a found
// string does not advance past), to be packed after the run; a found string
// stores its slot back as it was. Only for runs that change no code width
// (see ShortRun).
inline void Packer::FastStep(Hot& h, std::uint32_t* slots, std::uint16_t*& pending,
                             unsigned pixel, unsigned ahead) {
  const unsigned prefix_code = static_cast<unsigned>(h.prefix_code);
  const std::uint32_t key = Key(prefix_code, pixel);
  unsigned probe = h.probe;
  if (HoldsOther(slots[probe], key)) [[unlikely]] probe = FindSlot(slots, probe, key);
  const std::uint32_t slot = slots[probe];
  // All ones when the string ends here, else 0: masks, not branches.
  const std::uint32_t ends = 0u - static_cast<std::uint32_t>(slot == 0);
  slots[StoreIndex(probe)] = slot | (StoredString(key, h.next_code, pixel) & ends);
  h.next_code -= ends;
  *pending = static_cast<std::uint16_t>(prefix_code);
  pending += ends & 1;
  h.prefix_code = static_cast<int>(NextPrefix(slot, pixel));
  h.probe = NextProbe(slot, ahead);
}

// The first slot of the first lookup of a row, the prefix carried over and `pixel`.
inline unsigned Packer::FirstProbe(const Hot& h, unsigned pixel) {
  // A slot: prefix_code has 12 bits, the hash 13.
  return static_cast<unsigned>(h.prefix_code) ^ PixelHash(pixel);
}

// The pixels from here on that one run of FastStep may take: none of them may
// store the string that fills the codes of the present width, none may hold
// back more codes than there is room for, and none is the last of the row
// (every one has a next pixel to hash ahead).
inline int Packer::ShortRun(const Hot& h, int pixels_left) {
  const int code_room = static_cast<int>(h.next_limit - h.next_code);
  return std::min({pixels_left - 1, code_room, kPendingCodes});
}

// The pixels of a row from `from` on, one Step each: on rows of long strings
// (flat areas, few colours) the branch on found or not found is guessed right
// most of the time and costs less than FastStep's fixed chain. The codes
// written, or -1 when a write came up short.
[[gnu::noinline]] int Packer::PackLongStrings(const std::uint8_t* row, int from) {
  Hot h(e_);
  std::uint32_t* const slots = e_.slots;
  const int width = e_.image_width;
  bool ok = true;
  if (from < width) h.probe = FirstProbe(h, row[from]);
  int i = from;
  for (; ok && i + 1 < width; ++i) ok = Step(h, slots, row[i], row[i] ^ PixelHash(row[i + 1]));
  if (ok && i < width) ok = Step(h, slots, row[i], Ahead(row, i, width));
  h.Save(e_);
  return ok ? static_cast<int>(h.codes) : -1;
}

// The same by runs of FastStep, each followed by the codes it held back, with
// a Step where the code width changes.
[[gnu::noinline]] int Packer::PackShortStrings(const std::uint8_t* row, int from) {
  Hot h(e_);
  std::uint32_t* const slots = e_.slots;
  std::uint16_t pending[kPendingCodes];
  const int width = e_.image_width;
  bool ok = true;
  int i = from;
  if (from < width) h.probe = FirstProbe(h, row[from]);
  while (ok && i < width) {
    std::uint16_t* held = pending;
    for (const int end = i + ShortRun(h, width - i); i < end; ++i) {
      FastStep(h, slots, held, row[i], row[i] ^ PixelHash(row[i + 1]));
    }
    h.codes += static_cast<unsigned>(held - pending);
    ok = PutCodes(h, pending, held);
    if (ok && i < width) {
      ok = Step(h, slots, row[i], Ahead(row, i, width));
      ++i;
    }
  }
  h.Save(e_);
  return ok ? static_cast<int>(h.codes) : -1;
}

Status Packer::PackRow(const std::uint8_t* row) {
  if (e_.stream_pending && StartStream() != Status::kOk) return Status::kShortWrite;
  const int width = e_.image_width;
  int from = 0;
  // The first pixel of the image is the first prefix.
  if (!e_.has_prefix && width > 0) {
    e_.prefix_code = row[from++];
    e_.has_prefix = true;
  }
  const int codes = e_.short_strings ? PackShortStrings(row, from) : PackLongStrings(row, from);
  if (codes < 0) return Status::kShortWrite;
  // Rows of a picture resemble the row above: its strings choose the way.
  e_.short_strings =
      kShortStringPixels * static_cast<unsigned>(codes) > static_cast<unsigned>(width);
  return Status::kOk;
}

Status Packer::EndStream() {
  // An image without rows still gets a whole stream: clear code and end code.
  if (e_.stream_pending && StartStream() != Status::kOk) return Status::kShortWrite;
  if (e_.has_prefix && WriteCode(static_cast<unsigned>(e_.prefix_code)) != Status::kOk) {
    return Status::kShortWrite;
  }
  if (WriteCode(e_.end_code) != Status::kOk) return Status::kShortWrite;
  while (e_.bit_count > 0) {
    if (EmitByte() != Status::kOk) return Status::kShortWrite;
  }
  if (e_.block_fill > 0) {
    e_.block[0] = static_cast<std::uint8_t>(e_.block_fill);
    if (!out_.WriteBlock(e_.block, static_cast<std::size_t>(e_.block_fill) + 1)) {
      return Status::kShortWrite;
    }
  }
  return Status::kOk;
}

// Kept out of Encode: inlined there, beside the clean-up of the block on every
// way out, it ran about 10% slower (stage benchmark BM_EncodeCell).
[[gnu::noinline]] Status EncodeRows(Encoder& encoder, int height, RowSource& rows,
                                    BlockWriter& out) {
  Packer packer(encoder, out);
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* row = rows.NextRow();
    if (row == nullptr) return Status::kNoRow;
    const Status status = packer.PackRow(row);
    if (status != Status::kOk) return status;
  }
  return packer.EndStream();
}

}  // namespace

// Built at compile time: the probe steps are odd, so a probe meets every slot.
extern const std::array<std::uint16_t, 256> kProbeSteps = OddPrimes();

Status Encode(Encoder& encoder, int bits_per_pixel, int width, int height, RowSource& rows,
              BlockWriter& out, host::Heap& heap) {
  // Given back on every way out, also when a row cannot be had (a paging
  // failure under the rows unwinds through here).
  const NearBlock block(heap, kBlockBytes);
  if (block.data() == nullptr) return Status::kNoBlockMemory;
  encoder.block = block.data();
  const auto bits = static_cast<std::uint8_t>(bits_per_pixel);
  encoder.initial_code_size = bits < 2 ? std::uint8_t{2} : bits;
  encoder.image_width = static_cast<std::uint16_t>(width);
  encoder.stream_pending = true;
  struct Forget {  // the block pointer does not outlive the block
    Encoder& encoder;
    ~Forget() { encoder.block = nullptr; }
  } forget{encoder};
  return EncodeRows(encoder, height, rows, out);
}

Status StreamEncoder::Begin(int bits_per_pixel, int width) {
  encoder_.block = nullptr;
  block_.reset();
  block_.emplace(heap_, kBlockBytes);
  if (block_->data() == nullptr) return Status::kNoBlockMemory;
  encoder_.block = block_->data();
  const auto bits = static_cast<std::uint8_t>(bits_per_pixel);
  encoder_.initial_code_size = bits < 2 ? std::uint8_t{2} : bits;
  encoder_.image_width = static_cast<std::uint16_t>(width);
  encoder_.stream_pending = true;
  return Status::kOk;
}

Status StreamEncoder::Continue(int height, RowSource& rows, BlockWriter& out) {
  Packer packer(encoder_, out);
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* row = rows.NextRow();
    if (row == nullptr) return Status::kNoRow;
    const Status status = packer.PackRow(row);
    if (status != Status::kOk) return status;
  }
  return Status::kOk;
}

Status StreamEncoder::End(BlockWriter& out) {
  const Status status = Packer(encoder_, out).EndStream();
  encoder_.block = nullptr;
  block_.reset();
  return status;
}

}  // namespace tessella
