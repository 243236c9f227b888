// The LZW decoder alone. The first byte picks the line width (1 to 256), the rest
// is image data from the minimum code size byte on. With fresh tables every pixel
// must lie below the clear code (tables left by a stream of another code size may
// hold larger ones, which a corrupt code can reach), every line but the last must be full, nothing may be read
// past the image data's end, and a stream without bad codes must decode alike
// with fresh tables and with tables left over from an earlier stream.
#include <cstdint>
#include <span>
#include <vector>

#include "host/memory.h"
#include "tessella/decoder.h"
#include "tessella/input_stream.h"
#include "tests/fuzz/fuzz_target.h"

using namespace tessella;

namespace {

class CheckedLines : public LineConsumer {
 public:
  // `clear` 256 checks nothing: every byte is below it.
  CheckedLines(int linewidth, int clear) : linewidth_(linewidth), clear_(clear) {}

  Status TakeLine(const std::uint8_t* pixels, int count) override {
    FUZZ_CHECK(!ended_);  // only the last line may be partial
    FUZZ_CHECK(count >= 1 && count <= linewidth_);
    if (count < linewidth_) ended_ = true;
    for (int i = 0; i < count; ++i) {
      FUZZ_CHECK(pixels[i] < clear_);
      hash_ = (hash_ ^ pixels[i]) * 1099511628211u;
    }
    pixels_ += static_cast<std::uint64_t>(count);
    return Status::kOk;
  }
  std::uint64_t pixels() const { return pixels_; }
  std::uint64_t hash() const { return hash_; }

 private:
  int linewidth_;
  int clear_;
  bool ended_ = false;
  std::uint64_t pixels_ = 0;
  std::uint64_t hash_ = 14695981039346656037u;
};

struct Outcome {
  Status status;
  std::int16_t bad_codes;
  std::uint64_t pixels, hash;
  std::size_t left_unread;
};

Outcome Decode(LzwDecoder& state, std::span<const std::uint8_t> data, int linewidth,
               bool fresh) {
  host::Heap heap;
  InputStream stream(data);
  const int clear = fresh && !data.empty() && data[0] <= 8 ? 1 << data[0] : 256;
  CheckedLines lines(linewidth, clear);
  state.bad_code_count = 0;
  const Status status = DecodeImage(state, stream, heap, lines, linewidth);
  FUZZ_CHECK(heap.InUse(host::MemoryKind::Near) == 0);  // the line buffer was given back
  std::size_t left = 0;
  while (stream.Get() != InputStream::kEnd) ++left;
  return {status, state.bad_code_count, lines.pixels(), lines.hash(), left};
}

LzwDecoder* leftover = nullptr;  // tables that earlier inputs wrote to

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  leftover = new LzwDecoder{};
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const int linewidth = data[0] + 1;
  const std::span<const std::uint8_t> stream(data + 1, size - 1);
  LzwDecoder fresh{};
  const Outcome first = Decode(fresh, stream, linewidth, true);
  FUZZ_CHECK(first.status == Status::kOk || first.status == Status::kEndOfData ||
             first.status == Status::kBadCodeSize || first.status == Status::kRunaway);
  FUZZ_CHECK(first.bad_codes >= 0);
  // Only a corrupt table can make a chain longer than the stack.
  FUZZ_CHECK(first.status != Status::kRunaway || first.bad_codes > 0);
  if (first.status == Status::kBadCodeSize) {
    FUZZ_CHECK(first.pixels == 0 && first.left_unread + 1 == stream.size());
  }
  if (first.status == Status::kEndOfData) FUZZ_CHECK(first.left_unread == 0);
  const Outcome again = Decode(*leftover, stream, linewidth, false);
  if (first.bad_codes == 0 && first.status != Status::kRunaway) {
    FUZZ_CHECK(again.status == first.status && again.bad_codes == 0);
    FUZZ_CHECK(again.pixels == first.pixels && again.hash == first.hash);
    FUZZ_CHECK(again.left_unread == first.left_unread);
  }
  return 0;
}
