// A PNG image's data, its rows filtered and deflated in pieces: each piece
// (a row of cells, say) is a deflate stream of its own, started afresh and
// ended on a byte boundary, so that pieces can be compressed apart, on
// different threads, and joined in order into the image's one zlib stream. A
// piece hands its compressed bytes on in chunks of a fixed size, wherever it
// is compressed, so the file is the same either way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tessella {

// Where a piece's compressed bytes go, a chunk at a time.
class ChunkSink {
 public:
  virtual ~ChunkSink() = default;
  // False when they could not be taken (the sink keeps why).
  virtual bool TakeChunk(const std::uint8_t* bytes, std::size_t count) = 0;
};

// Chunks kept in memory, to be handed on later in order.
class KeptChunks final : public ChunkSink {
 public:
  bool TakeChunk(const std::uint8_t* bytes, std::size_t count) override {
    chunks_.emplace_back(bytes, bytes + count);
    return true;
  }
  // Hands every chunk to `sink`, in order, and forgets them.
  bool HandTo(ChunkSink& sink);

 private:
  std::vector<std::vector<std::uint8_t>> chunks_;
};

// The zlib stream's two leading bytes (deflate with a 32 KiB window, the
// fastest level) and its check value, the Adler-32 of every piece's bytes.
constexpr std::uint8_t kZlibHeader[2] = {0x78, 0x01};
struct StreamCheck {
  unsigned long adler = 1;
  // The check of the stream so far followed by a piece of `length` bytes whose own is `adler`.
  void Append(unsigned long piece_adler, std::uint64_t length);
  // Its four bytes, most significant first.
  std::vector<std::uint8_t> Bytes() const;
};

class DeflatePiece {
 public:
  // Rows of `row_bytes` bytes (the filter's type byte not counted) of pixels
  // of `channels` bytes. The first piece of a stream starts with its header.
  DeflatePiece(std::size_t row_bytes, unsigned channels, bool first);
  ~DeflatePiece();
  DeflatePiece(const DeflatePiece&) = delete;
  DeflatePiece& operator=(const DeflatePiece&) = delete;

  // False when zlib had no memory for its state.
  bool Ready() const { return ready_; }
  // `count` rows, one after another from `rows`, or the one row `count` times.
  bool AddRows(const std::uint8_t* rows, unsigned count, bool same_row, ChunkSink& sink);
  // The piece ended on a byte boundary; `last`: the end of the stream's
  // deflate data (its check value follows it).
  bool End(bool last, ChunkSink& sink);
  unsigned long adler() const { return adler_; }
  std::uint64_t length() const { return length_; }

  // Bytes of a chunk.
  static constexpr std::size_t kChunkBytes = 32768;

 private:
  bool Deflate(int flush, ChunkSink& sink);

  struct Stream;
  Stream* stream_ = nullptr;
  bool ready_ = false;
  std::size_t row_bytes_;
  unsigned channels_;
  std::vector<std::uint8_t> filtered_;  // a row with its filter type
  std::vector<std::uint8_t> chunk_;     // compressed bytes not yet handed on
  std::size_t chunk_used_ = 0;
  unsigned long adler_;
  std::uint64_t length_ = 0;
};

}  // namespace tessella
