#include "tessella/encode.h"

#include <cstring>

namespace {

constexpr int kSlotBits = 13;
constexpr int kSlots = 1 << kSlotBits;
constexpr unsigned kSlotMask = kSlots - 1;
constexpr int kStringShift = 12;
constexpr std::uint32_t kCodeMask = (1u << kStringShift) - 1;
constexpr std::uint8_t kMaxCodeSize = 12;
constexpr std::size_t kBlockBytes = 256;
constexpr int kFullBlock = 255;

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
// next is a mask and an XOR, not a multiplication. Strings that end in the same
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

  int packline(const std::uint8_t* row);
  int endpack();

 private:
  int StartStream();
  void lzw_clear();
  int lzw_putcode(unsigned c);
  int EmitByte();
  struct Hot;
  bool PutCode(Hot& h, unsigned c);

  Encoder& e_;
  BlockWriter& out_;
};

int Packer::StartStream() {
  e_.startpack = false;
  e_.codebuf = 0;
  e_.bcount = 0;
  e_.fullbits = 0;
  lzw_clear();
  if (lzw_putcode(e_.clearcode) != 0) return kEncodeShortWrite;
  e_.cp = -1;
  return kEncodeOk;
}

void Packer::lzw_clear() {
  e_.codesize = static_cast<std::uint8_t>(e_.initialcodesize + 1);
  e_.nextlimit = static_cast<std::uint16_t>(1u << e_.codesize);
  e_.clearcode = static_cast<std::uint16_t>(e_.nextlimit / 2);
  e_.eofcode = static_cast<std::uint16_t>(e_.clearcode + 1);
  e_.nextcode = static_cast<std::uint16_t>(e_.clearcode + 2);
  std::memset(e_.slots, 0, sizeof e_.slots);
}

// Moves the oldest 8 bits of the accumulator into the block; a full block goes out.
int Packer::EmitByte() {
  e_.block[++e_.bcount] = static_cast<std::uint8_t>(e_.codebuf & 0xFF);
  e_.codebuf >>= 8;
  e_.fullbits -= 8;
  if (e_.bcount < kFullBlock) return kEncodeOk;
  e_.block[0] = kFullBlock;
  if (!out_.WriteBlock(e_.block, kBlockBytes)) return kEncodeShortWrite;
  e_.bcount = 0;
  return kEncodeOk;
}

int Packer::lzw_putcode(unsigned c) {
  e_.codebuf |= static_cast<std::uint32_t>(c & 0xFFFF) << e_.fullbits;
  e_.fullbits += e_.codesize;
  while (e_.fullbits >= 8) {
    if (EmitByte() != 0) return kEncodeShortWrite;
  }
  return kEncodeOk;
}

// The state the loop touches on every pixel, held in locals while a row is
// packed: kept in the encoder, every byte stored into the block could alias it
// and force it back through memory.
struct Packer::Hot {
  explicit Hot(const Encoder& e)
      : cp(e.cp),
        codebuf(e.codebuf),
        fullbits(e.fullbits),
        bcount(e.bcount),
        codesize(e.codesize),
        nextcode(e.nextcode),
        nextlimit(e.nextlimit),
        block(e.block) {}
  void Reload(const Encoder& e) {  // after lzw_clear
    codesize = e.codesize;
    nextcode = e.nextcode;
    nextlimit = e.nextlimit;
  }
  void Save(Encoder& e) const {
    e.cp = cp;
    e.codebuf = codebuf;
    e.fullbits = fullbits;
    e.bcount = bcount;
    e.codesize = static_cast<std::uint8_t>(codesize);
    e.nextcode = static_cast<std::uint16_t>(nextcode);
    e.nextlimit = static_cast<std::uint16_t>(nextlimit);
  }

  int cp;
  std::uint32_t codebuf;
  int fullbits;
  int bcount;
  unsigned codesize, nextcode, nextlimit;
  std::uint8_t* block;
};

// lzw_putcode on the locals.
inline bool Packer::PutCode(Hot& h, unsigned c) {
  h.codebuf |= static_cast<std::uint32_t>(c & 0xFFFF) << h.fullbits;
  h.fullbits += static_cast<int>(h.codesize);
  if (h.bcount <= kFullBlock - 3) {
    // Far from the end of the block: the two bytes a code can fill are stored
    // at once and kept as far as they are whole, without a loop that guesses
    // wrong on every other code.
    h.block[h.bcount + 1] = static_cast<std::uint8_t>(h.codebuf & 0xFF);
    h.block[h.bcount + 2] = static_cast<std::uint8_t>(h.codebuf >> 8 & 0xFF);
    const int whole = h.fullbits >> 3;  // at most 2: fullbits stays below 20
    h.bcount += whole;
    h.codebuf >>= 8 * whole;
    h.fullbits -= 8 * whole;
    return true;
  }
  while (h.fullbits >= 8) {
    h.block[++h.bcount] = static_cast<std::uint8_t>(h.codebuf & 0xFF);
    h.codebuf >>= 8;
    h.fullbits -= 8;
    if (h.bcount == kFullBlock) {
      h.block[0] = kFullBlock;
      if (!out_.WriteBlock(h.block, kBlockBytes)) return false;
      h.bcount = 0;
    }
  }
  return true;
}

int Packer::packline(const std::uint8_t* row) {
  if (e_.startpack && StartStream() != 0) return kEncodeShortWrite;
  std::uint32_t* const slots = e_.slots;
  Hot h(e_);
  const int width = e_.iwidth;
  int i = 0;
  if (h.cp < 0 && width > 0) h.cp = row[i++];  // the first pixel of the image
  for (; i < width; ++i) {
    const unsigned cl = row[i];
    const unsigned cp = static_cast<unsigned>(h.cp);
    const std::uint32_t wanted = cp << 8 | cl;
    unsigned h1 = cp ^ PixelHash(cl);  // a slot: cp has 12 bits, the hash 13
    std::uint32_t slot = slots[h1];
    if (slot != 0 && slot >> kStringShift != wanted) {
      const unsigned h2 = primetable[(cl ^ cp) & 0xFF];
      do {
        h1 = (h1 + h2) & kSlotMask;
        slot = slots[h1];
      } while (slot != 0 && slot >> kStringShift != wanted);
    }
    if (slot != 0) {
      h.cp = static_cast<int>(slot & kCodeMask);
      continue;
    }
    if (!PutCode(h, cp)) {
      h.Save(e_);
      return kEncodeShortWrite;
    }
    // The new string goes into the free slot where the probe stopped.
    // Code 4096 does not fit, but its string is wiped by the clear code that
    // follows at once and is never looked up.
    slots[h1] = wanted << kStringShift | (h.nextcode & kCodeMask);
    ++h.nextcode;
    if (h.nextcode > h.nextlimit) {
      if (h.codesize < kMaxCodeSize) {
        ++h.codesize;
        h.nextlimit *= 2;
      } else {
        if (!PutCode(h, e_.clearcode)) {
          h.Save(e_);
          return kEncodeShortWrite;
        }
        lzw_clear();
        h.Reload(e_);
      }
    }
    h.cp = static_cast<int>(cl);
  }
  h.Save(e_);
  return kEncodeOk;
}

int Packer::endpack() {
  // An image without rows still gets a whole stream: clear code and end code.
  if (e_.startpack && StartStream() != 0) return kEncodeShortWrite;
  if (e_.cp >= 0 && lzw_putcode(static_cast<unsigned>(e_.cp)) != 0) return kEncodeShortWrite;
  if (lzw_putcode(e_.eofcode) != 0) return kEncodeShortWrite;
  while (e_.fullbits > 0) {
    if (EmitByte() != 0) return kEncodeShortWrite;
  }
  if (e_.bcount > 0) {
    e_.block[0] = static_cast<std::uint8_t>(e_.bcount);
    if (!out_.WriteBlock(e_.block, static_cast<std::size_t>(e_.bcount) + 1)) {
      return kEncodeShortWrite;
    }
  }
  return kEncodeOk;
}

int EncodeRows(Encoder& encoder, int Height, RowSource& GetLine, BlockWriter& out) {
  Packer packer(encoder, out);
  for (int y = 0; y < Height; ++y) {
    const std::uint8_t* row = GetLine.GetLine();
    if (row == nullptr) return kEncodeNoRow;
    const int status = packer.packline(row);
    if (status != 0) return status;
  }
  return packer.endpack();
}

}  // namespace

// Built at compile time: the probe steps are odd, so a probe meets every slot.
extern const std::array<std::uint16_t, 256> primetable = OddPrimes();

int Encode(Encoder& encoder, int Bits, int Width, int Height, RowSource& GetLine,
           BlockWriter& out, host::Heap& heap) {
  void* block = heap.Allocate(host::MemoryKind::Near, kBlockBytes);
  if (block == nullptr) return kEncodeNoMemory;
  encoder.block = static_cast<std::uint8_t*>(block);
  const auto bits = static_cast<std::uint8_t>(Bits);
  encoder.initialcodesize = bits < 2 ? std::uint8_t{2} : bits;
  encoder.iwidth = static_cast<std::uint16_t>(Width);
  encoder.startpack = true;
  const int status = EncodeRows(encoder, Height, GetLine, out);
  heap.Release(host::MemoryKind::Near, block, kBlockBytes);
  encoder.block = nullptr;
  return status;
}
