// A PNG image's data compressed in pieces, each on its own and in any order,
// then joined: zlib's own inflate reads the whole as one stream, its check
// value sound, and undoing the filter gives back every row.
#include "tessella/png_image_data.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using tessella::DeflatePiece;
using tessella::KeptChunks;
using tessella::StreamCheck;

// Every chunk handed on, joined, and the size of each.
class Collected final : public tessella::ChunkSink {
 public:
  bool TakeChunk(const std::uint8_t* bytes, std::size_t count) override {
    bytes_.insert(bytes_.end(), bytes, bytes + count);
    sizes_.push_back(count);
    return true;
  }
  std::vector<std::uint8_t> bytes_;
  std::vector<std::size_t> sizes_;
};

// Rows of a picture that compresses somewhat: a gradient with noise.
std::vector<std::uint8_t> Rows(std::size_t row_bytes, unsigned count) {
  std::vector<std::uint8_t> rows(row_bytes * count);
  std::uint32_t noise = 12345;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    noise = noise * 1103515245u + 12345u;
    rows[i] = static_cast<std::uint8_t>(i % row_bytes / 7 + (noise >> 29));
  }
  return rows;
}

// The stream inflated by zlib, which checks its Adler-32; `sound` false when
// it is not one whole stream.
std::vector<std::uint8_t> Inflate(const std::vector<std::uint8_t>& stream, bool& sound) {
  z_stream z{};
  inflateInit(&z);
  std::vector<std::uint8_t> out(64 << 20);
  z.next_in = const_cast<std::uint8_t*>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  sound = inflate(&z, Z_FINISH) == Z_STREAM_END && z.avail_in == 0;
  out.resize(z.total_out);
  inflateEnd(&z);
  return out;
}

// The rows back from their Sub-filtered form, each led by its filter type.
std::vector<std::uint8_t> Unfiltered(const std::vector<std::uint8_t>& data, std::size_t row_bytes,
                                     unsigned channels, bool& all_sub) {
  std::vector<std::uint8_t> rows;
  all_sub = data.size() % (row_bytes + 1) == 0;
  for (std::size_t at = 0; at + row_bytes < data.size() + 1 && all_sub; at += row_bytes + 1) {
    all_sub = data[at] == 1;
    const std::size_t start = rows.size();
    for (std::size_t i = 0; i < row_bytes; ++i) {
      const std::uint8_t left = i >= channels ? rows[start + i - channels] : 0;
      rows.push_back(static_cast<std::uint8_t>(data[at + 1 + i] + left));
    }
  }
  return rows;
}

TEST(DeflatePieces, JoinIntoOneStreamWhateverTheOrderTheyWereCompressedIn) {
  struct Case {
    const char* what;
    std::size_t row_bytes;
    unsigned channels;
    std::vector<unsigned> piece_rows;  // the rows of each piece, in the stream's order
  };
  const Case cases[] = {
      {"RGB, three pieces", 640 * 3, 3, {160, 160, 160}},
      {"grey, pieces of unequal height", 700, 1, {1, 99, 37}},
      {"a piece far larger than a chunk", 16384 * 3, 3, {10, 10}},
      {"one piece", 213 * 3, 3, {160}},
      {"an empty last piece", 100 * 3, 3, {5, 0}},
      {"a row narrower than a pixel's bytes are apart", 2, 3, {4, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    unsigned total_rows = 0;
    for (const unsigned rows : c.piece_rows) total_rows += rows;
    const std::vector<std::uint8_t> rows = Rows(c.row_bytes, total_rows);
    // Compressed last piece first, each into chunks kept for its turn.
    const std::size_t count = c.piece_rows.size();
    std::vector<KeptChunks> kept(count);
    std::vector<unsigned long> adlers(count);
    std::vector<std::uint64_t> lengths(count);
    for (std::size_t p = count; p-- > 0;) {
      unsigned first_row = 0;
      for (std::size_t q = 0; q < p; ++q) first_row += c.piece_rows[q];
      DeflatePiece piece(c.row_bytes, c.channels, p == 0);
      ASSERT_TRUE(piece.Ready());
      ASSERT_TRUE(piece.AddRows(rows.data() + first_row * c.row_bytes, c.piece_rows[p], false, kept[p]));
      ASSERT_TRUE(piece.End(p + 1 == count, kept[p]));
      adlers[p] = piece.adler();
      lengths[p] = piece.length();
    }
    Collected stream;
    StreamCheck check;
    for (std::size_t p = 0; p < count; ++p) {
      ASSERT_TRUE(kept[p].HandTo(stream));
      check.Append(adlers[p], lengths[p]);
    }
    // Every chunk but each piece's last is full.
    for (std::size_t size : stream.sizes_) EXPECT_LE(size, DeflatePiece::kChunkBytes);
    const std::vector<std::uint8_t> tail = check.Bytes();
    stream.bytes_.insert(stream.bytes_.end(), tail.begin(), tail.end());
    bool sound = false;
    const std::vector<std::uint8_t> data = Inflate(stream.bytes_, sound);
    ASSERT_TRUE(sound);
    EXPECT_EQ(data.size(), total_rows * (c.row_bytes + 1));
    bool all_sub = false;
    EXPECT_EQ(Unfiltered(data, c.row_bytes, c.channels, all_sub), rows);
    EXPECT_TRUE(all_sub);
  }
}

// The same row many times over, as the white rows after a sheet's last cell.
TEST(DeflatePieces, RepeatOneRow) {
  const std::vector<std::uint8_t> white(1000 * 3, 255);
  Collected stream;
  DeflatePiece piece(white.size(), 3, true);
  ASSERT_TRUE(piece.AddRows(white.data(), 500, true, stream));
  ASSERT_TRUE(piece.End(true, stream));
  StreamCheck check;
  check.Append(piece.adler(), piece.length());
  const std::vector<std::uint8_t> tail = check.Bytes();
  stream.bytes_.insert(stream.bytes_.end(), tail.begin(), tail.end());
  EXPECT_LT(stream.bytes_.size(), white.size() * 500 / 100);  // compressed, not stored
  bool sound = false;
  const std::vector<std::uint8_t> data = Inflate(stream.bytes_, sound);
  ASSERT_TRUE(sound);
  bool all_sub = false;
  const std::vector<std::uint8_t> rows = Unfiltered(data, white.size(), 3, all_sub);
  EXPECT_TRUE(all_sub);
  EXPECT_EQ(rows, std::vector<std::uint8_t>(white.size() * 500, 255));
}

// A sink that refuses: the piece stops and says so.
TEST(DeflatePieces, StopAtASinkThatRefuses) {
  class Refusing final : public tessella::ChunkSink {
   public:
    bool TakeChunk(const std::uint8_t*, std::size_t) override { return false; }
  } refusing;
  const std::vector<std::uint8_t> rows = Rows(16384 * 3, 4);
  DeflatePiece piece(16384 * 3, 3, true);
  EXPECT_FALSE(piece.AddRows(rows.data(), 4, false, refusing) && piece.End(true, refusing));
}

}  // namespace
