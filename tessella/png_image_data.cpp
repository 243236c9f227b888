/*
 * Turns rows of pixels into the deflate data of a PNG image. A caller checks that the piece is
 * ready, adds its rows, then ends it once; each filtered row passes through zlib into a chunk
 * buffer that goes to the sink when full. The piece sums its uncompressed bytes along the way, and
 * the stream's check joins those sums in the order of the pieces.
 */
#include "tessella/png_image_data.h"

#include <zlib.h>

#include <algorithm>

namespace tessella {

namespace {

constexpr int kLevel = 1;           // the fastest that compresses
constexpr int kRawWindowBits = -15;  // deflate alone, a 32 KiB window
constexpr int kMemoryLevel = 8;
constexpr std::uint8_t kFilterSub = 1;

// Sub: each byte less the byte of the pixel to its left (the row's distinct
// pointers let the loop be vectorised).
void SubFilter(const std::uint8_t* __restrict row, std::uint8_t* __restrict out, std::size_t bytes,
               unsigned channels) {
  const std::size_t first = std::min<std::size_t>(channels, bytes);
  for (std::size_t i = 0; i < first; ++i) out[i] = row[i];
  // With 3 channels, the white row 255 255 255 255 255 255 becomes 255 255 255 0 0 0; differences
  // wrap modulo 256.
  for (std::size_t i = first; i < bytes; ++i) out[i] = static_cast<std::uint8_t>(row[i] - row[i - channels]);
}

}  // namespace

bool KeptChunks::HandTo(ChunkSink& sink) {
  for (const std::vector<std::uint8_t>& chunk : chunks_) {
    if (!sink.TakeChunk(chunk.data(), chunk.size())) return false;
  }
  chunks_.clear();
  return true;
}

void StreamCheck::Append(unsigned long piece_adler, std::uint64_t length) {
  // The order matters, and the length must count the filter type bytes, since the piece's own sum
  // covers them.
  adler = adler32_combine(adler, piece_adler, static_cast<z_off_t>(length));
}

std::vector<std::uint8_t> StreamCheck::Bytes() const {
  return {static_cast<std::uint8_t>(adler >> 24), static_cast<std::uint8_t>(adler >> 16),
          static_cast<std::uint8_t>(adler >> 8), static_cast<std::uint8_t>(adler)};
}

struct DeflatePiece::Stream {
  z_stream z{};
};

DeflatePiece::DeflatePiece(std::size_t row_bytes, unsigned channels, bool first)
    : stream_(new Stream), row_bytes_(row_bytes), channels_(channels), adler_(adler32(0, nullptr, 0)) {
  ready_ = deflateInit2(&stream_->z, kLevel, Z_DEFLATED, kRawWindowBits, kMemoryLevel,
                        Z_DEFAULT_STRATEGY) == Z_OK;
  if (!ready_) return;
  filtered_.resize(row_bytes + 1);
  // Set once: AddRows overwrites only the bytes after it.
  filtered_[0] = kFilterSub;
  chunk_.resize(kChunkBytes);
  if (first) {
    std::copy(std::begin(kZlibHeader), std::end(kZlibHeader), chunk_.begin());
    chunk_used_ = sizeof kZlibHeader;
  }
}

DeflatePiece::~DeflatePiece() {
  if (ready_) deflateEnd(&stream_->z);
  delete stream_;
}

bool DeflatePiece::Deflate(int flush, ChunkSink& sink) {
  z_stream& z = stream_->z;
  for (;;) {
    // Output continues behind what earlier calls left, so a chunk's end depends on the compressed
    // bytes alone, not on the calls. A full chunk is handed on at once, so zlib starts each call
    // with room.
    z.next_out = chunk_.data() + chunk_used_;
    z.avail_out = static_cast<uInt>(chunk_.size() - chunk_used_);
    const int result = deflate(&z, flush);
    chunk_used_ = chunk_.size() - z.avail_out;
    if (chunk_used_ == chunk_.size()) {
      if (!sink.TakeChunk(chunk_.data(), chunk_used_)) return false;
      chunk_used_ = 0;
    }
    if (result == Z_STREAM_END) return true;
    if (result != Z_OK) return false;  // no progress: not met with a sound stream
    // All is in once the input is taken and the output had room left.
    if (flush != Z_FINISH && z.avail_in == 0 && z.avail_out != 0) return true;
  }
}

bool DeflatePiece::AddRows(const std::uint8_t* rows, unsigned count, bool same_row, ChunkSink& sink) {
  for (unsigned y = 0; y < count; ++y) {
    SubFilter(rows + (same_row ? 0 : y * row_bytes_), filtered_.data() + 1, row_bytes_, channels_);
    // zlib's check covers the data before compression, here the filter type and the filtered
    // bytes.
    adler_ = adler32(adler_, filtered_.data(), static_cast<uInt>(filtered_.size()));
    length_ += filtered_.size();
    stream_->z.next_in = filtered_.data();
    stream_->z.avail_in = static_cast<uInt>(filtered_.size());
    if (!Deflate(Z_NO_FLUSH, sink)) return false;
  }
  return true;
}

bool DeflatePiece::End(bool last, ChunkSink& sink) {
  stream_->z.next_in = nullptr;
  stream_->z.avail_in = 0;
  // A sync flush pads to a whole byte without marking a final block, so another piece can follow;
  // finishing marks the final block.
  if (!Deflate(last ? Z_FINISH : Z_SYNC_FLUSH, sink)) return false;
  if (chunk_used_ == 0) return true;
  const std::size_t used = chunk_used_;
  chunk_used_ = 0;
  return sink.TakeChunk(chunk_.data(), used);
}

}  // namespace tessella
