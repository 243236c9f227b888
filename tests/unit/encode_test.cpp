// The LZW encoder: exact code streams for small images, sub-block cutting, the
// string-table reset, failure statuses, and round trips through giflib.
#include "tessella/encode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "host/memory.h"
#include "tests/support/gif_bytes.h"
#include "tests/support/gif_files.h"

using namespace tessella;

namespace {

using Bytes = std::vector<std::uint8_t>;
using testing_support::WrapInGif;

// Hands out the rows of a width x height image, one call per row.
class ImageRows : public RowSource {
 public:
  ImageRows(const Bytes& pixels, int width, int rows_available)
      : pixels_(pixels), width_(width), available_(rows_available) {}
  const std::uint8_t* NextRow() override {
    ++calls;
    if (next_ >= available_) return nullptr;
    // The same buffer every time, as the framing code does.
    row_.assign(pixels_.begin() + static_cast<std::ptrdiff_t>(next_) * width_,
                pixels_.begin() + static_cast<std::ptrdiff_t>(next_ + 1) * width_);
    ++next_;
    return row_.data();
  }
  int calls = 0;

 private:
  const Bytes& pixels_;
  int width_;
  int available_;
  int next_ = 0;
  Bytes row_;
};

// Collects the sub-blocks; from write number `fail_at` on, every write comes up short.
class BlockSink : public BlockWriter {
 public:
  explicit BlockSink(int fail_at = -1) : fail_at_(fail_at) {}
  bool WriteBlock(const std::uint8_t* bytes, std::size_t count) override {
    ++writes;
    if (fail_at_ >= 0 && writes > fail_at_) return false;
    data.insert(data.end(), bytes, bytes + count);
    return true;
  }
  Bytes data;
  int writes = 0;

 private:
  int fail_at_;
};

struct Encoded {
  Status status = Status::kNoRow;  // until Encode says
  Bytes data;
};

Encoded EncodeImage(Encoder& encoder, int bits, int width, int height, const Bytes& pixels) {
  host::Heap heap;
  ImageRows rows(pixels, width, height);
  BlockSink sink;
  Encoded result;
  result.status = Encode(encoder, bits, width, height, rows, sink, heap);
  result.data = sink.data;
  return result;
}

Encoded EncodeImage(int bits, int width, int height, const Bytes& pixels) {
  auto encoder = std::make_unique<Encoder>();
  return EncodeImage(*encoder, bits, width, height, pixels);
}

// The sub-blocks joined, with their framing checked: full blocks of 255, then one
// last block of 1 to 254 bytes at most, and nothing after it.
Bytes Unblock(const Bytes& data) {
  Bytes joined;
  std::size_t at = 0;
  while (at < data.size()) {
    const std::size_t count = data[at];
    EXPECT_GT(count, 0u) << "empty sub-block at " << at;
    EXPECT_LE(at + 1 + count, data.size()) << "sub-block runs past the data";
    if (count != 255) {
      EXPECT_EQ(at + 1 + count, data.size()) << "short sub-block not last";
    }
    joined.insert(joined.end(), data.begin() + static_cast<std::ptrdiff_t>(at + 1),
                  data.begin() + static_cast<std::ptrdiff_t>(std::min(data.size(), at + 1 + count)));
    at += 1 + count;
  }
  return joined;
}

// An LZW decoder of our own, written from the GIF format alone, that also records
// every code with its width, to see where clears and width changes fall.
struct CodeStream {
  struct Code {
    int value;
    int width;
  };
  std::vector<Code> codes;
  Bytes pixels;
  bool ended = false;  // the end code was seen
  std::string error;
};

CodeStream DecodeCodes(int min_code_size, const Bytes& joined) {
  CodeStream out;
  const int clear = 1 << min_code_size;
  const int end = clear + 1;
  std::vector<int> prefix(4096, -1);
  std::vector<std::uint8_t> suffix(4096, 0);
  std::vector<std::uint8_t> first(4096, 0);
  for (int i = 0; i < clear; ++i) {
    suffix[static_cast<std::size_t>(i)] = first[static_cast<std::size_t>(i)] =
        static_cast<std::uint8_t>(i);
  }
  int width = min_code_size + 1;
  int next = clear + 2;
  int previous = -1;
  std::size_t bit = 0;
  auto expand = [&](int c, Bytes& into) {
    const std::size_t start = into.size();
    for (; c >= 0; c = prefix[static_cast<std::size_t>(c)]) {
      into.push_back(suffix[static_cast<std::size_t>(c)]);
    }
    std::reverse(into.begin() + static_cast<std::ptrdiff_t>(start), into.end());
  };
  while (bit + static_cast<std::size_t>(width) <= joined.size() * 8) {
    int c = 0;
    for (int k = 0; k < width; ++k, ++bit) {
      c |= ((joined[bit / 8] >> (bit % 8)) & 1) << k;
    }
    out.codes.push_back({c, width});
    if (c == clear) {
      width = min_code_size + 1;
      next = clear + 2;
      previous = -1;
      continue;
    }
    if (c == end) {
      out.ended = true;
      break;
    }
    if (previous < 0) {
      if (c >= clear) {
        out.error = "first code is not a pixel";
        return out;
      }
      out.pixels.push_back(static_cast<std::uint8_t>(c));
      previous = c;
      continue;
    }
    if (c > next || (c == next && next >= 4096)) {
      out.error = "code " + std::to_string(c) + " not yet defined";
      return out;
    }
    if (next < 4096) {
      const int source = c < next ? c : previous;
      prefix[static_cast<std::size_t>(next)] = previous;
      suffix[static_cast<std::size_t>(next)] = first[static_cast<std::size_t>(source)];
      first[static_cast<std::size_t>(next)] = first[static_cast<std::size_t>(previous)];
      ++next;
      if (next == (1 << width) && width < 12) ++width;
    }
    expand(c, out.pixels);
    previous = c;
  }
  return out;
}

int MinCodeSize(int bits) { return bits < 2 ? 2 : bits; }

Bytes RandomPixels(int bits, std::size_t count, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> pixel(0, (1 << bits) - 1);
  Bytes pixels(count);
  for (auto& p : pixels) p = static_cast<std::uint8_t>(pixel(random));
  return pixels;
}

TEST(PrimeTable, HoldsTheFirst256OddPrimesInOrder) {
  EXPECT_EQ(kProbeSteps[0], 3);
  EXPECT_EQ(kProbeSteps[1], 5);
  EXPECT_EQ(kProbeSteps[2], 7);
  EXPECT_EQ(kProbeSteps[3], 11);
  EXPECT_EQ(kProbeSteps[4], 13);
  EXPECT_EQ(kProbeSteps[252], 1609);
  EXPECT_EQ(kProbeSteps[253], 1613);
  EXPECT_EQ(kProbeSteps[254], 1619);
  EXPECT_EQ(kProbeSteps[255], 1621);
  // Every odd prime up to 1621 by a sieve, none missing, none extra.
  std::vector<bool> composite(1622, false);
  std::vector<int> odd_primes;
  for (int n = 2; n <= 1621; ++n) {
    if (composite[static_cast<std::size_t>(n)]) continue;
    if (n > 2) odd_primes.push_back(n);
    for (int m = n * n; m <= 1621; m += n) composite[static_cast<std::size_t>(m)] = true;
  }
  ASSERT_EQ(odd_primes.size(), 256u);
  for (std::size_t i = 0; i < 256; ++i) EXPECT_EQ(kProbeSteps[i], odd_primes[i]) << i;
}

struct ExactCase {
  const char* what;
  int bits, width, height;
  Bytes pixels;
  Bytes expected;  // sub-blocks with their counts
};

TEST(Encode, SmallImagesGiveTheExactCodeStream) {
  const ExactCase cases[] = {
      {"one pixel 0, 8 bits", 8, 1, 1, {0}, {0x04, 0x00, 0x01, 0x04, 0x04}},
      {"one pixel 0, 1 bit", 1, 1, 1, {0}, {0x02, 0x44, 0x01}},
      {"four zeros, 2 bits", 2, 4, 1, {0, 0, 0, 0}, {0x02, 0x84, 0x51}},
      {"two rows of two 1s, 8 bits: a string spans the rows", 8, 2, 2, {1, 1, 1, 1},
       {0x06, 0x00, 0x03, 0x08, 0x0C, 0x10, 0x10}},
  };
  for (const ExactCase& c : cases) {
    SCOPED_TRACE(c.what);
    const Encoded result = EncodeImage(c.bits, c.width, c.height, c.pixels);
    EXPECT_EQ(result.status, Status::kOk);
    EXPECT_EQ(result.data, c.expected);
  }
}

// Pixels 0, 1, 2, ... never repeat a pair, so every pixel costs one 9-bit code:
// with the clear and end codes, n pixels take 9 (n + 2) bits.
TEST(Encode, SubBlocksAreCutAt255Bytes) {
  struct Case {
    int pixels;
    std::size_t bytes;       // whole output, counts included
    std::size_t last_block;  // count byte of the last sub-block
  };
  const Case cases[] = {
      {224, 256, 255},      // 2034 bits: exactly 255 bytes, one full block, nothing after
      {225, 258, 1},        // 2043 bits: one byte more, in a second block
      {223, 255, 254},      // 2025 bits: 254 bytes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pixels);
    Bytes pixels(static_cast<std::size_t>(c.pixels));
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i);
    const Encoded result = EncodeImage(8, c.pixels, 1, pixels);
    ASSERT_EQ(result.status, Status::kOk);
    ASSERT_EQ(result.data.size(), c.bytes);
    EXPECT_EQ(result.data[0], c.bytes > 256 ? 255 : c.last_block);
    if (c.bytes > 256) {
      EXPECT_EQ(result.data[256], c.last_block);
    }
    const CodeStream stream = DecodeCodes(8, Unblock(result.data));
    EXPECT_TRUE(stream.ended);
    EXPECT_EQ(stream.pixels, pixels);
  }
}

// `width` bits of the joined data from bit `at` on, least significant first.
int ReadBits(const Bytes& joined, std::size_t at, int width) {
  int value = 0;
  for (int k = 0; k < width; ++k, ++at) {
    if (at / 8 < joined.size()) value |= ((joined[at / 8] >> (at % 8)) & 1) << k;
  }
  return value;
}

// Pixels 0 ... n-1 store strings 258, 259, ...: with 255 pixels the last one stored
// is 511 and the data ends with next_code at its limit, so the last prefix and the
// end code stay at 9 bits; one pixel more stores 512 and both go out at 10 bits.
TEST(Encode, LastCodesUseTheWidthInForceAtTheEnd) {
  struct Case {
    int pixels;
    int final_width;
  };
  for (const Case c : {Case{255, 9}, Case{256, 10}}) {
    SCOPED_TRACE(c.pixels);
    Bytes pixels(static_cast<std::size_t>(c.pixels));
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i);
    const Encoded result = EncodeImage(8, c.pixels, 1, pixels);
    ASSERT_EQ(result.status, Status::kOk);
    const Bytes joined = Unblock(result.data);
    // The clear code and the first n - 1 pixel codes at 9 bits, then the last two.
    const std::size_t last = 9u * static_cast<std::size_t>(c.pixels);
    const std::size_t end = last + 2u * static_cast<std::size_t>(c.final_width);
    EXPECT_EQ(ReadBits(joined, 0, 9), 256);
    EXPECT_EQ(ReadBits(joined, last - 9, 9), c.pixels - 2);
    EXPECT_EQ(ReadBits(joined, last, c.final_width), c.pixels - 1);
    EXPECT_EQ(ReadBits(joined, last + static_cast<std::size_t>(c.final_width), c.final_width),
              257);
    EXPECT_EQ(joined.size(), (end + 7) / 8);
    EXPECT_EQ(ReadBits(joined, end, 8), 0) << "padding bits must be zero";
    const CodeStream stream = DecodeCodes(8, joined);
    ASSERT_TRUE(stream.error.empty()) << stream.error;
    EXPECT_TRUE(stream.ended);
    EXPECT_EQ(stream.pixels, pixels);
  }
}

// Varied pixels fill the table again and again: every stretch between clear codes
// holds exactly the codes that store strings up to 4096, the widths never pass 12,
// and after each clear the codes start again at the first width.
TEST(Encode, TableResetsAfterString4096) {
  for (int bits : {1, 2, 4, 8}) {
    SCOPED_TRACE(bits);
    const int width = 600, height = 400;
    const Bytes pixels = RandomPixels(bits, static_cast<std::size_t>(width) * height,
                                      static_cast<unsigned>(bits));
    const Encoded result = EncodeImage(bits, width, height, pixels);
    ASSERT_EQ(result.status, Status::kOk);
    const int min_code_size = MinCodeSize(bits);
    const CodeStream stream = DecodeCodes(min_code_size, Unblock(result.data));
    ASSERT_TRUE(stream.error.empty()) << stream.error;
    ASSERT_TRUE(stream.ended);
    EXPECT_EQ(stream.pixels, pixels);

    const int clear = 1 << min_code_size;
    std::vector<std::size_t> clears;
    for (std::size_t i = 0; i < stream.codes.size(); ++i) {
      EXPECT_LE(stream.codes[i].width, 12);
      if (stream.codes[i].value == clear) clears.push_back(i);
    }
    ASSERT_GE(clears.size(), 3u) << "image too small to fill the table";
    EXPECT_EQ(clears[0], 0u);
    for (std::size_t k = 0; k < clears.size(); ++k) {
      const std::size_t at = clears[k];
      EXPECT_EQ(stream.codes[at].width, k == 0 ? min_code_size + 1 : 12);
      EXPECT_EQ(stream.codes[at + 1].width, min_code_size + 1);
      if (k + 1 < clears.size()) {
        // One code without a new string, then one per string clear+2 ... 4096.
        EXPECT_EQ(clears[k + 1] - at - 1, static_cast<std::size_t>(4095 - clear));
      }
    }
  }
}

TEST(Encode, ImagesAreIndependentOfThePreviousOne) {
  auto encoder = std::make_unique<Encoder>();
  const Bytes first = RandomPixels(8, 100 * 100, 7);
  const Bytes second = RandomPixels(3, 40 * 30, 8);
  ASSERT_EQ(EncodeImage(*encoder, 8, 100, 100, first).status, Status::kOk);
  const Encoded again = EncodeImage(*encoder, 3, 40, 30, second);
  EXPECT_EQ(again.status, Status::kOk);
  EXPECT_EQ(again.data, EncodeImage(3, 40, 30, second).data);
}

TEST(Encode, NoRowOnTheFirstCallWritesNothing) {
  auto encoder = std::make_unique<Encoder>();
  host::Heap heap;
  const Bytes pixels(20 * 20, 1);
  ImageRows rows(pixels, 20, 0);
  BlockSink sink;
  EXPECT_EQ(Encode(*encoder, 8, 20, 20, rows, sink, heap), Status::kNoRow);
  EXPECT_EQ(rows.calls, 1);
  EXPECT_EQ(sink.writes, 0);
  EXPECT_EQ(heap.InUse(host::MemoryKind::Near), 0u);
}

TEST(Encode, NoRowHalfWayStopsReading) {
  auto encoder = std::make_unique<Encoder>();
  host::Heap heap;
  const Bytes pixels = RandomPixels(8, 200 * 100, 3);
  ImageRows rows(pixels, 200, 50);
  BlockSink sink;
  EXPECT_EQ(Encode(*encoder, 8, 200, 100, rows, sink, heap), Status::kNoRow);
  EXPECT_EQ(rows.calls, 51);
  // Only whole sub-blocks have gone out; the rest and the end code are dropped.
  EXPECT_GT(sink.data.size(), 0u);
  EXPECT_EQ(sink.data.size() % 256, 0u);
  EXPECT_EQ(heap.InUse(host::MemoryKind::Near), 0u);
}

TEST(Encode, ShortWriteStopsAtOnce) {
  struct Case {
    const char* what;
    int width, height;
    int good_writes;  // writes that succeed before the short one
  };
  const Case cases[] = {
      {"first full sub-block", 200, 100, 0},
      {"a later full sub-block", 200, 100, 3},
      {"the last, partial sub-block", 10, 10, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto encoder = std::make_unique<Encoder>();
    host::Heap heap;
    const Bytes pixels = RandomPixels(8, static_cast<std::size_t>(c.width) * c.height, 5);
    ImageRows rows(pixels, c.width, c.height);
    BlockSink sink(c.good_writes);
    EXPECT_EQ(Encode(*encoder, 8, c.width, c.height, rows, sink, heap), Status::kShortWrite);
    EXPECT_EQ(sink.writes, c.good_writes + 1) << "wrote on after the failure";
    EXPECT_EQ(heap.InUse(host::MemoryKind::Near), 0u);
  }
}

TEST(Encode, NoMemoryForTheBlockWritesNothing) {
  for (std::size_t budget : {std::size_t{0}, std::size_t{255}}) {
    auto encoder = std::make_unique<Encoder>();
    host::Heap heap(budget, host::kNoBudget);
    const Bytes pixels(4, 0);
    ImageRows rows(pixels, 2, 2);
    BlockSink sink;
    EXPECT_EQ(Encode(*encoder, 8, 2, 2, rows, sink, heap), Status::kNoBlockMemory);
    EXPECT_EQ(rows.calls, 0);
    EXPECT_EQ(sink.writes, 0);
  }
  // Exactly the block fits.
  auto encoder = std::make_unique<Encoder>();
  host::Heap heap(256, host::kNoBudget);
  const Bytes pixels(4, 0);
  ImageRows rows(pixels, 2, 2);
  BlockSink sink;
  EXPECT_EQ(Encode(*encoder, 8, 2, 2, rows, sink, heap), Status::kOk);
  EXPECT_EQ(heap.InUse(host::MemoryKind::Near), 0u);
}

// Dithered: a smooth picture reduced with noise, as colour reduction leaves a
// photo, so that most strings are one to three pixels long; at 8 bits the three
// channels of a 3-3-2 palette are dithered apart, and neighbours differ in any
// bit. Bands: four rows of dither, then four of one colour, so that an image
// goes back and forth between rows of short strings and rows of long ones.
enum class Pattern { Random, Stripes, Constant, Gradient, Dithered, Bands };

// `level` (0 to 1) dithered onto 0 ... levels - 1 by `noise` (0 to 1).
int DitherLevel(double level, int levels, double noise) {
  return std::clamp(static_cast<int>(level * (levels - 1) + noise), 0, levels - 1);
}

int DitheredPixel(int bits, int x, int y, int width, int height, std::mt19937& random) {
  std::uniform_real_distribution<double> noise(0.0, 1.0);
  const double across = (x + 0.5) / width, down = (y + 0.5) / height;
  if (bits < 8) return DitherLevel((across + down) / 2, 1 << bits, noise(random));
  const int red = DitherLevel(across, 8, noise(random));
  const int green = DitherLevel(down, 8, noise(random));
  const int blue = DitherLevel((across + 1 - down) / 2, 4, noise(random));
  return red << 5 | green << 2 | blue;
}

Bytes MakePixels(Pattern pattern, int bits, int width, int height, unsigned seed) {
  const int colours = 1 << bits;
  const std::size_t count = static_cast<std::size_t>(width) * height;
  if (pattern == Pattern::Random) return RandomPixels(bits, count, seed);
  std::mt19937 random(seed);
  Bytes pixels(count);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      int v = 0;
      switch (pattern) {
        case Pattern::Stripes: v = (x / 3 + y / 5) % colours; break;
        case Pattern::Constant: v = colours - 1; break;
        case Pattern::Gradient: v = (x * colours / width + y) % colours; break;
        case Pattern::Dithered: v = DitheredPixel(bits, x, y, width, height, random); break;
        case Pattern::Bands:
          v = y / 4 % 2 == 0 ? DitheredPixel(bits, x, y, width, height, random) : y / 8 % colours;
          break;
        case Pattern::Random: break;
      }
      pixels[static_cast<std::size_t>(y) * width + x] = static_cast<std::uint8_t>(v);
    }
  }
  return pixels;
}

const char* PatternName(Pattern pattern) {
  switch (pattern) {
    case Pattern::Random: return "random";
    case Pattern::Stripes: return "stripes";
    case Pattern::Constant: return "flat";
    case Pattern::Gradient: return "gradient";
    case Pattern::Dithered: return "dithered";
    case Pattern::Bands: return "bands";
  }
  return "?";
}

// Greedy GIF LZW the plain way, the strings in a map: a clear code first, each
// code at the width in force, the width grown right after string 2^width is
// stored, and a clear code at 12 bits when string 4096 is stored; the data cut
// into sub-blocks of 255 bytes and a last short one. How the table is searched
// changes none of these bytes.
Bytes PlainGreedyLzw(int bits, const Bytes& pixels) {
  const int min_code_size = MinCodeSize(bits);
  const int clear = 1 << min_code_size;
  std::map<std::pair<int, int>, int> strings;
  int width = min_code_size + 1;
  int next = clear + 2;
  Bytes joined;
  std::uint32_t buffer = 0;
  int count = 0;
  auto put = [&](int code) {
    buffer |= static_cast<std::uint32_t>(code) << count;
    for (count += width; count >= 8; count -= 8, buffer >>= 8) {
      joined.push_back(static_cast<std::uint8_t>(buffer));
    }
  };
  put(clear);
  int prefix = -1;
  for (const std::uint8_t pixel : pixels) {
    if (prefix < 0) {
      prefix = pixel;
      continue;
    }
    const auto found = strings.find({prefix, pixel});
    if (found != strings.end()) {
      prefix = found->second;
      continue;
    }
    put(prefix);
    strings[{prefix, pixel}] = next++;
    if (next > 1 << width) {
      if (width < 12) {
        ++width;
      } else {
        put(clear);
        strings.clear();
        width = min_code_size + 1;
        next = clear + 2;
      }
    }
    prefix = pixel;
  }
  if (prefix >= 0) put(prefix);
  put(clear + 1);
  if (count > 0) joined.push_back(static_cast<std::uint8_t>(buffer));
  Bytes blocks;
  for (std::size_t at = 0; at < joined.size(); at += 255) {
    const std::size_t size = std::min<std::size_t>(255, joined.size() - at);
    blocks.push_back(static_cast<std::uint8_t>(size));
    blocks.insert(blocks.end(), joined.begin() + static_cast<std::ptrdiff_t>(at),
                  joined.begin() + static_cast<std::ptrdiff_t>(at + size));
  }
  return blocks;
}

// Every byte as plain greedy LZW gives it, over pictures of short strings and
// long ones and both by turns, at every width of code, with rows of one or two
// pixels (no pixel to look ahead to) and rows wider than a run of held-back
// codes; one encoder for all, as a worker keeps its own from cell to cell.
TEST(Encode, GivesTheBytesOfPlainGreedyLzw) {
  struct Case {
    int bits, width, height;
    Pattern pattern;
  };
  const Case cases[] = {
      {8, 213, 160, Pattern::Dithered},  {8, 213, 160, Pattern::Bands},
      {8, 213, 160, Pattern::Random},    {8, 213, 160, Pattern::Stripes},
      {8, 640, 480, Pattern::Dithered},  {8, 1, 3000, Pattern::Dithered},
      {8, 2, 2000, Pattern::Bands},      {8, 1000, 7, Pattern::Random},
      {7, 300, 200, Pattern::Dithered},  {4, 213, 160, Pattern::Dithered},
      {4, 500, 300, Pattern::Bands},     {2, 213, 160, Pattern::Dithered},
      {2, 700, 100, Pattern::Random},    {1, 213, 160, Pattern::Dithered},
      {1, 999, 200, Pattern::Bands},     {3, 64, 64, Pattern::Gradient},
      {8, 4, 4, Pattern::Constant},      {8, 3000, 1, Pattern::Random},
  };
  auto encoder = std::make_unique<Encoder>();
  unsigned seed = 11;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "bits " << c.bits << ", " << c.width << "x" << c.height
                                    << ", " << PatternName(c.pattern));
    const Bytes pixels = MakePixels(c.pattern, c.bits, c.width, c.height, ++seed);
    const Encoded result = EncodeImage(*encoder, c.bits, c.width, c.height, pixels);
    ASSERT_EQ(result.status, Status::kOk);
    EXPECT_TRUE(result.data == PlainGreedyLzw(c.bits, pixels));
  }
}

TEST(Encode, GiflibDecodesEveryDepthAndSize) {
  struct Size {
    int width, height;
  };
  const Size sizes[] = {{1, 1}, {2, 1}, {1, 7}, {2, 300}, {13, 11}, {213, 160}, {640, 96}};
  const Pattern patterns[] = {Pattern::Random,   Pattern::Stripes,  Pattern::Constant,
                              Pattern::Gradient, Pattern::Dithered, Pattern::Bands};
  auto encoder = std::make_unique<Encoder>();
  unsigned seed = 1;
  for (int bits = 1; bits <= 8; ++bits) {
    for (const Size& size : sizes) {
      for (Pattern pattern : patterns) {
        SCOPED_TRACE(testing::Message() << "bits " << bits << ", " << size.width << "x"
                                        << size.height << ", " << PatternName(pattern));
        const Bytes pixels = MakePixels(pattern, bits, size.width, size.height, ++seed);
        const Encoded result = EncodeImage(*encoder, bits, size.width, size.height, pixels);
        ASSERT_EQ(result.status, Status::kOk);
        std::string error;
        const auto gif = testing_support::DecodeBytesWithGiflib(
            WrapInGif(bits, size.width, size.height, result.data), &error);
        ASSERT_TRUE(gif.has_value()) << error;
        ASSERT_EQ(gif->frames.size(), 1u);
        EXPECT_EQ(gif->frames[0].pixels, pixels);
      }
    }
  }
}

TEST(Encode, GiflibDecodesLargeImages) {
  struct Case {
    int bits, width, height;
    Pattern pattern;
  };
  const Case cases[] = {
      {8, 2048, 2048, Pattern::Stripes},
      {8, 1024, 1024, Pattern::Random},
      {1, 2048, 1024, Pattern::Random},
      {4, 2000, 700, Pattern::Gradient},
      {8, 1024, 768, Pattern::Dithered},
  };
  auto encoder = std::make_unique<Encoder>();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "bits " << c.bits << ", " << c.width << "x" << c.height);
    const Bytes pixels = MakePixels(c.pattern, c.bits, c.width, c.height, 99);
    const Encoded result = EncodeImage(*encoder, c.bits, c.width, c.height, pixels);
    ASSERT_EQ(result.status, Status::kOk);
    std::string error;
    const auto gif = testing_support::DecodeBytesWithGiflib(
        WrapInGif(c.bits, c.width, c.height, result.data), &error);
    ASSERT_TRUE(gif.has_value()) << error;
    ASSERT_EQ(gif->frames.size(), 1u);
    EXPECT_TRUE(gif->frames[0].pixels == pixels);
  }
}

}  // namespace

namespace {

// A sheet's one image coded in runs of rows (one row of cells at a time) is the
// same code stream as the whole image coded at once: clears, widths and
// sub-block cuts fall where a single Encode puts them, across every run.
TEST(StreamEncoder, RunsOfRowsGiveTheBytesOfOneEncode) {
  struct Case {
    int bits, width, height;
    std::vector<int> runs;  // rows per Continue, summing to height
    Pattern pattern;
  };
  const Case cases[] = {
      {8, 2, 2, {1, 1}, Pattern::Constant},         // a string spans the runs
      {8, 600, 400, {160, 160, 80}, Pattern::Random},  // clears inside and across runs
      {1, 300, 240, {20, 20, 20, 180}, Pattern::Stripes},
      {4, 640, 480, {0, 1, 479}, Pattern::Gradient},  // an empty run changes nothing
      {2, 255, 8, {3, 5}, Pattern::Random},
      {8, 213, 480, {160, 160, 160}, Pattern::Bands},  // short and long strings across runs
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("bits " + std::to_string(c.bits) + ", " + std::to_string(c.width) + "x" +
                 std::to_string(c.height));
    const Bytes pixels = MakePixels(c.pattern, c.bits, c.width, c.height, 7);
    const Encoded whole = EncodeImage(c.bits, c.width, c.height, pixels);
    ASSERT_EQ(whole.status, Status::kOk);

    auto encoder = std::make_unique<Encoder>();
    host::Heap heap;
    ImageRows rows(pixels, c.width, c.height);
    BlockSink sink;
    {
      tessella::StreamEncoder stream(*encoder, heap);
      ASSERT_EQ(stream.Begin(c.bits, c.width), Status::kOk);
      for (const int run : c.runs) ASSERT_EQ(stream.Continue(run, rows, sink), Status::kOk);
      ASSERT_EQ(stream.End(sink), Status::kOk);
      EXPECT_EQ(heap.InUse(host::MemoryKind::Near), 0u) << "the block outlived the stream";
    }
    EXPECT_EQ(rows.calls, c.height);
    EXPECT_EQ(sink.data, whole.data);
  }
}

TEST(StreamEncoder, FailuresOfItsParts) {
  auto encoder = std::make_unique<Encoder>();
  const Bytes pixels(64, 1);
  {  // no room for the block: nothing is written
    host::Heap heap(255, host::kNoBudget);
    tessella::StreamEncoder stream(*encoder, heap);
    EXPECT_EQ(stream.Begin(8, 8), Status::kNoBlockMemory);
  }
  {  // rows run out half-way
    host::Heap heap;
    ImageRows rows(pixels, 8, 3);
    BlockSink sink;
    tessella::StreamEncoder stream(*encoder, heap);
    ASSERT_EQ(stream.Begin(8, 8), Status::kOk);
    EXPECT_EQ(stream.Continue(2, rows, sink), Status::kOk);
    EXPECT_EQ(stream.Continue(2, rows, sink), Status::kNoRow);
  }
  {  // the writer refuses the last sub-block
    host::Heap heap;
    ImageRows rows(pixels, 8, 8);
    BlockSink sink(0);
    tessella::StreamEncoder stream(*encoder, heap);
    ASSERT_EQ(stream.Begin(8, 8), Status::kOk);
    EXPECT_EQ(stream.Continue(8, rows, sink), Status::kOk);
    EXPECT_EQ(stream.End(sink), Status::kShortWrite);
    EXPECT_EQ(heap.InUse(host::MemoryKind::Near), 0u);
  }
}

}  // namespace
