// Random cells through our encoder and back through our decoder and giflib's:
// both must give back every pixel. Bytes 0 to 2 pick the bits per pixel (1 to 8),
// the width (1 to 256) and the height (1 to 64); the rest are the pixels, cycled
// when short and masked to the bits.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "host/memory.h"
#include "tessella/decoder.h"
#include "tessella/encode.h"
#include "tessella/input_stream.h"
#include "tests/fuzz/fuzz_target.h"
#include "tests/support/gif_bytes.h"
#include "tests/support/gif_files.h"

using namespace tessella;

namespace {

class Rows : public RowSource {
 public:
  Rows(const std::vector<std::uint8_t>& pixels, int width, int height)
      : pixels_(pixels), width_(width), height_(height) {}
  const std::uint8_t* NextRow() override {
    if (row_ == height_) return nullptr;
    return pixels_.data() + static_cast<std::size_t>(row_++) * width_;
  }

 private:
  const std::vector<std::uint8_t>& pixels_;
  int width_, height_, row_ = 0;
};

class Blocks : public BlockWriter {
 public:
  bool WriteBlock(const std::uint8_t* bytes, std::size_t count) override {
    FUZZ_CHECK(count >= 2 && count <= 256 && bytes[0] == count - 1);  // a full sub-block
    data.insert(data.end(), bytes, bytes + count);
    return true;
  }
  std::vector<std::uint8_t> data;
};

class Collect : public LineConsumer {
 public:
  Status TakeLine(const std::uint8_t* row, int count) override {
    pixels.insert(pixels.end(), row, row + count);
    return Status::kOk;
  }
  std::vector<std::uint8_t> pixels;
};

Encoder* encoder = nullptr;  // reused by every input, as by every cell of a run
LzwDecoder* lzw = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  encoder = new Encoder{};
  lzw = new LzwDecoder{};
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const int bits = data[0] % 8 + 1;
  const int width = data[1] + 1;
  const int height = data[2] % 64 + 1;
  const std::span<const std::uint8_t> source(data + 3, size - 3);
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height, 0);
  for (std::size_t i = 0; i < pixels.size() && !source.empty(); ++i) {
    pixels[i] = static_cast<std::uint8_t>(source[i % source.size()] & ((1 << bits) - 1));
  }

  host::Heap heap;
  Rows rows(pixels, width, height);
  Blocks blocks;
  const int min_code_size = bits < 2 ? 2 : bits;
  blocks.data.push_back(static_cast<std::uint8_t>(min_code_size));
  FUZZ_CHECK(Encode(*encoder, bits, width, height, rows, blocks, heap) == Status::kOk);
  FUZZ_CHECK(heap.InUse(host::MemoryKind::Near) == 0);
  blocks.data.push_back(0);

  InputStream stream(blocks.data);
  Collect ours;
  lzw->bad_code_count = 0;
  FUZZ_CHECK(DecodeImage(*lzw, stream, heap, ours, width) == Status::kOk);
  FUZZ_CHECK(lzw->bad_code_count == 0);
  FUZZ_CHECK(ours.pixels == pixels);

  const auto theirs = testing_support::DecodeBytesWithGiflib(testing_support::WrapInGif(
      bits, width, height, std::span(blocks.data).subspan(1, blocks.data.size() - 2)));
  FUZZ_CHECK(theirs.has_value() && theirs->frames.size() == 1);
  FUZZ_CHECK(theirs->frames[0].pixels == pixels);
  return 0;
}
