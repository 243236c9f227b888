#include "tessella/encode.h"

#include <cstring>

namespace {

constexpr int kSlots = 8192;
constexpr unsigned kSlotMask = kSlots - 1;
constexpr std::uint32_t kHashMultiplier = 41000;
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
  void StoreString(unsigned slot, int cl);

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
  std::memset(e_.code, 0, sizeof e_.code);
  std::memset(e_.prefix, 0, sizeof e_.prefix);
  std::memset(e_.suffix, 0, sizeof e_.suffix);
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

void Packer::StoreString(unsigned slot, int cl) {
  e_.code[slot] = e_.nextcode;
  e_.prefix[slot] = static_cast<std::int16_t>(e_.cp);
  e_.suffix[slot] = static_cast<std::uint8_t>(cl);
  ++e_.nextcode;
}

int Packer::packline(const std::uint8_t* row) {
  if (e_.startpack && StartStream() != 0) return kEncodeShortWrite;
  for (int i = 0; i < e_.iwidth; ++i) {
    const int cl = row[i];
    if (e_.cp < 0) {
      e_.cp = cl;
      continue;
    }
    const int cp = e_.cp;
    unsigned h1 = (static_cast<std::uint32_t>(cp + cl) * kHashMultiplier) & kSlotMask;
    const unsigned h2 = primetable[static_cast<unsigned>(cl ^ cp) & 0xFF];
    int fc = -1;
    while (e_.code[h1] != 0) {
      if (e_.prefix[h1] == cp && e_.suffix[h1] == cl) {
        fc = e_.code[h1];
        break;
      }
      h1 = (h1 + h2) & kSlotMask;
    }
    if (fc >= 0) {
      e_.cp = fc;
      continue;
    }
    if (lzw_putcode(static_cast<unsigned>(cp)) != 0) return kEncodeShortWrite;
    StoreString(h1, cl);
    if (e_.nextcode > e_.nextlimit) {
      if (e_.codesize < kMaxCodeSize) {
        ++e_.codesize;
        e_.nextlimit = static_cast<std::uint16_t>(e_.nextlimit * 2);
      } else {
        if (lzw_putcode(e_.clearcode) != 0) return kEncodeShortWrite;
        lzw_clear();
      }
    }
    e_.cp = cl;
  }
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
