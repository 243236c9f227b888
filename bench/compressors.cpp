// compressors RAW WIDTH HEIGHT [ROUNDS]
//
// The compressors a PNG sheet's image data could go through, on the same
// rows: RAW holds whole 8-bit RGB sheets of WIDTH x HEIGHT one after another
// (for instance the decoded sheets of a run: `convert s001.png -depth 8
// rgb:-`), each cut in bands of 160 rows (a row of default cells). Prints, for
// each, the median CPU time per 213 x 160 cell and the bytes of all sheets.
// Not part of the build: libdeflate and ISA-L are not the program's libraries.
//
//   apt-get install libdeflate-dev libisal-dev
//   g++ -O2 -std=c++20 bench/compressors.cpp -o compressors -lz -ldeflate -lisal
#include <isa-l/igzip_lib.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr int kBandRows = 160;
constexpr double kCellPixels = 213.0 * 160.0;

using Bytes = std::vector<std::uint8_t>;

double CpuSeconds() {
  timespec now;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return now.tv_sec + now.tv_nsec * 1e-9;
}

enum class Filter { kNone = 0, kSub = 1, kUp = 2, kAverage = 3, kPaeth = 4 };

int Paeth(int a, int b, int c) {
  const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// One sheet's rows, each led by its filter type, filtered as PNG says.
Bytes Filtered(const std::uint8_t* sheet, int width, int height, Filter filter) {
  const std::size_t row_bytes = std::size_t(width) * 3;
  Bytes out;
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* row = sheet + y * row_bytes;
    const std::uint8_t* above = y > 0 ? row - row_bytes : nullptr;
    out.push_back(static_cast<std::uint8_t>(filter));
    for (std::size_t i = 0; i < row_bytes; ++i) {
      const int left = i >= 3 ? row[i - 3] : 0, up = above ? above[i] : 0;
      const int up_left = above && i >= 3 ? above[i - 3] : 0;
      const int predicted[] = {0, left, up, (left + up) / 2, Paeth(left, up, up_left)};
      out.push_back(static_cast<std::uint8_t>(row[i] - predicted[static_cast<int>(filter)]));
    }
  }
  return out;
}

struct ZlibSettings {
  int level = 1, strategy = Z_DEFAULT_STRATEGY, memory_level = 8, window_bits = 15;
  int chain = 0, nice = 0;  // deflateTune when chain is not 0
};

// One zlib stream for the whole sheet.
std::size_t ZlibWhole(const Bytes& data, const ZlibSettings& s) {
  z_stream z{};
  deflateInit2(&z, s.level, Z_DEFLATED, s.window_bits, s.memory_level, s.strategy);
  if (s.chain != 0) deflateTune(&z, 4, 4, s.nice, s.chain);
  Bytes out(deflateBound(&z, data.size()));
  z.next_in = const_cast<std::uint8_t*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  const std::size_t size = z.total_out;
  deflateEnd(&z);
  return size;
}

// Pieces of `piece` bytes, each a raw deflate stream of its own (with the 32
// KiB before it as dictionary when `dictionary`), joined by Z_SYNC_FLUSH.
std::size_t ZlibPieces(const Bytes& data, std::size_t piece, bool dictionary) {
  std::size_t total = 6;  // header and check
  Bytes out(compressBound(static_cast<uLong>(piece)) + 64);
  for (std::size_t at = 0; at < data.size(); at += piece) {
    const std::size_t count = std::min(piece, data.size() - at);
    z_stream z{};
    deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    if (dictionary && at > 0) {
      const std::size_t before = std::min<std::size_t>(32768, at);
      deflateSetDictionary(&z, data.data() + at - before, static_cast<uInt>(before));
    }
    z.next_in = const_cast<std::uint8_t*>(data.data() + at);
    z.avail_in = static_cast<uInt>(count);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, at + count == data.size() ? Z_FINISH : Z_SYNC_FLUSH);
    total += z.total_out;
    deflateEnd(&z);
    adler32(1, data.data() + at, static_cast<uInt>(count));
  }
  return total;
}

// libdeflate on pieces of `piece` bytes: each ends in a final block, so they
// could not be joined; the time and size are what it would cost.
std::size_t Libdeflate(const Bytes& data, int level, std::size_t piece) {
  libdeflate_compressor* compressor = libdeflate_alloc_compressor(level);
  Bytes out(libdeflate_deflate_compress_bound(compressor, piece));
  std::size_t total = 0;
  for (std::size_t at = 0; at < data.size(); at += piece) {
    const std::size_t count = std::min(piece, data.size() - at);
    total += libdeflate_deflate_compress(compressor, data.data() + at, count, out.data(), out.size());
    libdeflate_adler32(1, data.data() + at, count);
  }
  libdeflate_free_compressor(compressor);
  return total;
}

// ISA-L's igzip, pieces joined by FULL_FLUSH, the last ending the stream.
std::size_t Isal(const Bytes& data, int level, std::size_t piece) {
  Bytes level_buffer(ISAL_DEF_LVL1_DEFAULT);
  Bytes out(piece + piece / 2 + 1024);
  std::size_t total = 0;
  for (std::size_t at = 0; at < data.size(); at += piece) {
    const std::size_t count = std::min(piece, data.size() - at);
    isal_zstream z;
    isal_deflate_stateless_init(&z);
    z.level = level;
    z.level_buf = level == 0 ? nullptr : level_buffer.data();
    z.level_buf_size = level == 0 ? 0 : static_cast<std::uint32_t>(level_buffer.size());
    z.next_in = const_cast<std::uint8_t*>(data.data() + at);
    z.avail_in = static_cast<std::uint32_t>(count);
    z.next_out = out.data();
    z.avail_out = static_cast<std::uint32_t>(out.size());
    z.flush = FULL_FLUSH;
    z.end_of_stream = at + count == data.size();
    if (isal_deflate_stateless(&z) != COMP_OK) std::fprintf(stderr, "ISA-L failed\n");
    total += z.total_out;
  }
  return total;
}

struct Case {
  std::string name;
  Filter filter;
  std::function<std::size_t(const Bytes&)> compress;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: compressors RAW WIDTH HEIGHT [ROUNDS]\n");
    return 2;
  }
  const int width = std::atoi(argv[2]), height = std::atoi(argv[3]);
  const int rounds = argc > 4 ? std::atoi(argv[4]) : 5;
  std::FILE* file = std::fopen(argv[1], "rb");
  if (file == nullptr) return 1;
  Bytes raw;
  for (int c; (c = std::fgetc(file)) != EOF;) raw.push_back(static_cast<std::uint8_t>(c));
  std::fclose(file);
  const std::size_t sheet_bytes = std::size_t(width) * height * 3;
  const std::size_t sheets = raw.size() / sheet_bytes;
  const std::size_t band = (std::size_t(width) * 3 + 1) * kBandRows;
  const double cells = double(width) * height * sheets / kCellPixels;
  std::vector<Bytes> filtered[5];
  for (int f = 0; f < 5; ++f) {
    for (std::size_t s = 0; s < sheets; ++s) {
      filtered[f].push_back(Filtered(raw.data() + s * sheet_bytes, width, height, Filter(f)));
    }
  }
  const auto zlib = [](ZlibSettings s) { return [s](const Bytes& d) { return ZlibWhole(d, s); }; };
  const std::vector<Case> cases = {
      {"zlib 1, Sub, one stream", Filter::kSub, zlib({})},
      {"zlib 1, no filter", Filter::kNone, zlib({})},
      {"zlib 1, Up", Filter::kUp, zlib({})},
      {"zlib 1, Average", Filter::kAverage, zlib({})},
      {"zlib 1, Paeth", Filter::kPaeth, zlib({})},
      {"zlib 1, memLevel 9", Filter::kSub, zlib({1, Z_DEFAULT_STRATEGY, 9})},
      {"zlib 1, memLevel 7", Filter::kSub, zlib({1, Z_DEFAULT_STRATEGY, 7})},
      {"zlib 1, 8 KiB window", Filter::kSub, zlib({1, Z_DEFAULT_STRATEGY, 8, 13})},
      {"zlib 1, chain 1, nice 8", Filter::kSub, zlib({1, Z_DEFAULT_STRATEGY, 8, 15, 1, 8})},
      {"zlib 1, chain 2, nice 8", Filter::kSub, zlib({1, Z_DEFAULT_STRATEGY, 8, 15, 2, 8})},
      {"zlib Z_FIXED", Filter::kSub, zlib({1, Z_FIXED})},
      {"zlib Z_RLE", Filter::kSub, zlib({1, Z_RLE})},
      {"zlib Z_HUFFMAN_ONLY", Filter::kSub, zlib({1, Z_HUFFMAN_ONLY})},
      {"zlib 1, a piece a band", Filter::kSub, [band](const Bytes& d) { return ZlibPieces(d, band, false); }},
      {"zlib 1, a piece a band, dictionary", Filter::kSub,
       [band](const Bytes& d) { return ZlibPieces(d, band, true); }},
      {"libdeflate 1, a piece a band", Filter::kSub, [band](const Bytes& d) { return Libdeflate(d, 1, band); }},
      {"libdeflate 2, a piece a band", Filter::kSub, [band](const Bytes& d) { return Libdeflate(d, 2, band); }},
      {"ISA-L 1, a piece a band", Filter::kSub, [band](const Bytes& d) { return Isal(d, 1, band); }},
      {"ISA-L 0, a piece a band", Filter::kSub, [band](const Bytes& d) { return Isal(d, 0, band); }},
  };
  std::vector<std::vector<double>> times(cases.size());
  std::vector<std::size_t> sizes(cases.size());
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t c = 0; c < cases.size(); ++c) {
      const double start = CpuSeconds();
      std::size_t size = 0;
      for (const Bytes& data : filtered[static_cast<int>(cases[c].filter)]) size += cases[c].compress(data);
      times[c].push_back(CpuSeconds() - start);
      sizes[c] = size;
    }
  }
  for (std::size_t c = 0; c < cases.size(); ++c) {
    std::sort(times[c].begin(), times[c].end());
    std::printf("%-36s %7.3f ms a cell %10zu bytes\n", cases[c].name.c_str(),
                times[c][times[c].size() / 2] * 1e3 / cells, sizes[c]);
  }
}
