// The LZW decoder on hand-packed code streams: code widths, clear codes, a full
// table, corrupt codes, and every way the image data can end.
#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "host/memory.h"
#include "tessella/decoder.h"
#include "tessella/input_stream.h"
#include "tests/support/gif_bytes.h"

using namespace tessella;

namespace {

using Bytes = std::vector<std::uint8_t>;
using testing_support::CodeWriter;

// Every call of TakeLine, as it came.
struct Collector : LineConsumer {
  Status TakeLine(const std::uint8_t* pixels, int count) override {
    calls.emplace_back(pixels, pixels + count);
    return status;
  }
  Bytes Pixels() const {
    Bytes all;
    for (const Bytes& call : calls) all.insert(all.end(), call.begin(), call.end());
    return all;
  }
  std::vector<Bytes> calls;
  Status status = Status::kOk;
};

struct Decoded {
  Status result = Status::kOk;
  std::vector<Bytes> calls;
  Bytes pixels;
  int next_byte = 0;  // what the stream holds after the decoder
};

Decoded Decode(LzwDecoder& state, const Bytes& data, int linewidth) {
  InputStream stream{std::span<const std::uint8_t>(data)};
  host::Heap heap;
  Collector sink;
  Decoded out;
  out.result = DecodeImage(state, stream, heap, sink, linewidth);
  out.calls = sink.calls;
  out.pixels = sink.Pixels();
  out.next_byte = stream.Get();
  EXPECT_EQ(heap.InUse(host::MemoryKind::Near), 0u) << "line buffer not given back";
  return out;
}

Decoded Decode(const Bytes& data, int linewidth) {
  LzwDecoder state;
  return Decode(state, data, linewidth);
}

// The worked example: codes 4, 0, 6, 0 at 3 bits and 5 at 4 bits.
const Bytes kExample = {2, 2, 0x84, 0x51, 0, 0x3B};

TEST(Decoder, WorkedExampleAsOneLine) {
  LzwDecoder state;
  const Decoded out = Decode(state, kExample, 4);
  EXPECT_EQ(out.result, Status::kOk);
  ASSERT_EQ(out.calls.size(), 1u);
  EXPECT_EQ(out.calls[0], (Bytes{0, 0, 0, 0}));
  EXPECT_EQ(state.bad_code_count, 0) << "code 6 == slot is defined by its own use";
  EXPECT_EQ(state.slot, 8);
  EXPECT_EQ(state.code_size, 4) << "the width grows when slot reaches 8";
  EXPECT_EQ(out.next_byte, 0) << "the terminator stays unread";
}

TEST(Decoder, WorkedExampleAcrossLines) {
  const Decoded out = Decode(kExample, 3);
  EXPECT_EQ(out.result, Status::kOk);
  ASSERT_EQ(out.calls.size(), 2u);
  EXPECT_EQ(out.calls[0], (Bytes{0, 0, 0}));
  EXPECT_EQ(out.calls[1], (Bytes{0}));
}

TEST(Decoder, CodeSizeByteOutsideTwoToEight) {
  for (int size : {0, 1, 9, 12, 255}) {
    const Bytes data = {static_cast<std::uint8_t>(size), 2, 0x84, 0x51, 0};
    const Decoded out = Decode(data, 4);
    EXPECT_EQ(out.result, Status::kBadCodeSize) << size;
    EXPECT_TRUE(out.calls.empty());
    EXPECT_EQ(out.next_byte, 2) << "the sub-blocks stay in the stream";
  }
}

TEST(Decoder, EndOfFileInsteadOfCodeSize) {
  EXPECT_EQ(Decode(Bytes{}, 4).result, Status::kEndOfData);
}

TEST(Decoder, EveryMinimumCodeSizeDecodesRootsAndTwoPixelCodes) {
  for (int size = 2; size <= 8; ++size) {
    CodeWriter codes(size);
    const int top = codes.clear_code() - 1;
    codes.Code(codes.clear_code());
    codes.Code(top);
    codes.Code(1);
    codes.Code(codes.clear_code() + 2);  // top, 1
    codes.Code(codes.end_code());
    const Decoded out = Decode(codes.ImageData(), 100);
    EXPECT_EQ(out.result, Status::kOk) << size;
    EXPECT_EQ(out.pixels, (Bytes{static_cast<std::uint8_t>(top), 1, static_cast<std::uint8_t>(top), 1}))
        << size;
  }
}

TEST(Decoder, FullTableGoesOnAtTwelveBitsUntilAClear) {
  CodeWriter codes(2);
  Bytes expected;
  codes.Code(codes.clear_code());
  // Single pixels only: every code after the first adds an entry until 4096.
  for (int i = 0; codes.slot() < 4096 || i < 4200; ++i) {
    const int pixel = i % 4;
    codes.Code(pixel);
    expected.push_back(static_cast<std::uint8_t>(pixel));
  }
  ASSERT_EQ(codes.width(), 12);
  codes.Code(6);     // the first entry: the first code and the next one's pixel
  codes.Code(4095);  // the last entry, made by codes 4089 and 4090, still serves
  expected.insert(expected.end(), {0, 1, 4089 % 4, 4090 % 4});
  codes.Code(codes.clear_code());
  codes.Code(2);
  codes.Code(3);
  codes.Code(6);  // 2, 3 in the new table
  expected.insert(expected.end(), {2, 3, 2, 3});
  codes.Code(codes.end_code());

  LzwDecoder state;
  const Decoded out = Decode(state, codes.ImageData(), 64);
  EXPECT_EQ(out.result, Status::kOk);
  EXPECT_EQ(state.bad_code_count, 0);
  EXPECT_EQ(out.pixels, expected);
  // The clear started the table again at 3 bits: 2, 3, then 6 grew slot to 8.
  EXPECT_EQ(state.slot, 8);
  EXPECT_EQ(state.code_size, 4);
}

TEST(Decoder, ClearCodesInARowAndNoLeadingClear) {
  auto stream = [](int leading_clears) {
    CodeWriter codes(2);
    for (int i = 0; i < leading_clears; ++i) codes.Code(codes.clear_code());
    codes.Code(1);
    codes.Code(2);
    codes.Code(6);  // 1, 2
    codes.Code(7);  // 2, 1
    codes.Code(codes.end_code());
    return codes.ImageData();
  };
  const Bytes expected = {1, 2, 1, 2, 2, 1};
  for (int clears : {0, 1, 2, 3}) {
    LzwDecoder state;
    const Decoded out = Decode(state, stream(clears), 8);
    EXPECT_EQ(out.result, Status::kOk) << clears;
    EXPECT_EQ(out.pixels, expected) << clears;
    EXPECT_EQ(state.bad_code_count, 0) << clears;
  }
}

TEST(Decoder, CodeBeyondTheNextFreeCodeIsCountedOnce) {
  CodeWriter codes(2);
  codes.Code(codes.clear_code());
  codes.Code(0);
  codes.Code(7);  // slot is 6: expanded as the previous code plus its first pixel
  codes.Code(codes.end_code());
  LzwDecoder state;
  const Decoded out = Decode(state, codes.ImageData(), 8);
  EXPECT_EQ(out.result, Status::kOk);
  EXPECT_EQ(out.pixels, (Bytes{0, 0, 0}));
  EXPECT_EQ(state.bad_code_count, 1);
}

TEST(Decoder, FirstCodeThatIsNotAPixelIsPassedOver) {
  CodeWriter codes(2);
  codes.Code(codes.clear_code());
  codes.Put(6, 3);  // no previous string to build on: no pixels, no entry
  codes.Code(1);
  codes.Code(2);
  codes.Code(6);  // still 1, 2: the bad code made no entry
  codes.Code(codes.end_code());
  LzwDecoder state;
  const Decoded out = Decode(state, codes.ImageData(), 8);
  EXPECT_EQ(out.result, Status::kOk);
  EXPECT_EQ(out.pixels, (Bytes{1, 2, 1, 2}));
  EXPECT_EQ(state.bad_code_count, 1);
}

TEST(Decoder, SelfLinkedEntryEndsTheImageInsteadOfLooping) {
  CodeWriter codes(2);
  codes.Code(codes.clear_code());
  for (int i = 0; i < 8; ++i) codes.Code(1);  // two whole lines of 4 first; slot 13
  codes.Code(14);  // beyond slot: becomes the previous code
  codes.Code(0);   // so entry 14 gets prefix 14: it links to itself
  codes.Code(14);
  codes.Code(codes.end_code());
  LzwDecoder state;
  const Decoded out = Decode(state, codes.ImageData(), 4);
  EXPECT_EQ(out.result, Status::kRunaway);
  EXPECT_EQ(state.bad_code_count, 1);
  // Whole lines delivered before stay delivered; the partial one is dropped.
  EXPECT_EQ(out.calls, (std::vector<Bytes>{Bytes{1, 1, 1, 1}, Bytes{1, 1, 1, 1}}));
}

TEST(Decoder, PrefixLoopThroughACorruptPreviousCode) {
  // A code beyond slot becomes the previous code, so the next entry's prefix
  // is that stale code; giving the next entry as its own prefix loops.
  CodeWriter codes(2);
  codes.Code(codes.clear_code());
  codes.Code(0);
  codes.Code(7);  // bad: entry 6 = (0, 0), previous code 7
  codes.Code(0);  // entry 7 = prefix 7: a loop
  codes.Code(7);
  codes.Code(codes.end_code());
  LzwDecoder state;
  const Decoded out = Decode(state, codes.ImageData(), 100);
  EXPECT_EQ(out.result, Status::kRunaway);
  EXPECT_TRUE(out.calls.empty()) << "the partial line is dropped";
}

TEST(Decoder, LongestValidStringFitsTheStack) {
  // Each code is the previous one plus its own first pixel, so strings grow by
  // one pixel a code; the last entry of the table spells 4091 pixels.
  CodeWriter codes(2);
  codes.Code(codes.clear_code());
  codes.Code(0);
  std::size_t expected = 1;
  for (int code = 6; code < 4096; ++code) {
    codes.Code(code);
    expected += static_cast<std::size_t>(code - 4);
  }
  codes.Code(codes.end_code());
  LzwDecoder state;
  const Decoded out = Decode(state, codes.ImageData(), 4096);
  EXPECT_EQ(out.result, Status::kOk);
  EXPECT_EQ(state.bad_code_count, 0);
  EXPECT_EQ(out.pixels, Bytes(expected, 0));
}

TEST(Decoder, ZeroLengthSubBlockInsideACode) {
  CodeWriter codes(2);
  codes.Code(codes.clear_code());
  codes.Code(1);
  codes.Code(2);  // only two of its bits are in the first byte
  codes.Code(codes.end_code());
  Bytes data = codes.ImageData(1, false);
  // Keep the first sub-block, then a terminator where the code goes on.
  data.resize(3);
  data.insert(data.end(), {0, 0x3B});
  const Decoded out = Decode(data, 4);
  EXPECT_EQ(out.result, Status::kOk);
  EXPECT_EQ(out.calls, std::vector<Bytes>{Bytes{1}}) << "the partial line is delivered";
  EXPECT_EQ(out.next_byte, 0x3B) << "the terminator is consumed";
}

TEST(Decoder, EndOfFileInsideTheDataDropsThePartialLine) {
  CodeWriter codes(8);
  codes.Code(codes.clear_code());
  for (int i = 0; i < 10; ++i) codes.Code(i);
  codes.Code(codes.end_code());
  const Bytes whole = codes.ImageData();
  // Cut at every byte: whole lines of 4 come out, never the partial one.
  for (std::size_t cut = 0; cut + 2 < whole.size(); ++cut) {
    const Bytes data(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
    const Decoded out = Decode(data, 4);
    EXPECT_EQ(out.result, Status::kEndOfData) << cut;
    for (const Bytes& call : out.calls) EXPECT_EQ(call.size(), 4u) << cut;
  }
}

TEST(Decoder, NextImageAfterACutFileStartsAfresh) {
  CodeWriter good(2);
  good.Code(good.clear_code());
  good.Code(3);
  good.Code(1);
  good.Code(6);
  good.Code(good.end_code());
  const Decoded fresh = Decode(good.ImageData(), 5);

  CodeWriter cut(8);
  cut.Code(cut.clear_code());
  for (int i = 0; i < 300; ++i) cut.Code(i % 200);
  Bytes truncated = cut.ImageData();
  truncated.resize(truncated.size() / 2 + 1);  // ends inside a sub-block and a code

  LzwDecoder state;
  EXPECT_EQ(Decode(state, truncated, 7).result, Status::kEndOfData);
  EXPECT_NE(state.bits_left + state.block_bytes_left, 0) << "the cut should leave bits behind";
  const Decoded after = Decode(state, good.ImageData(), 5);
  EXPECT_EQ(after.result, Status::kOk);
  EXPECT_EQ(after.calls, fresh.calls);
  EXPECT_EQ(fresh.pixels, (Bytes{3, 1, 3, 1}));
}

TEST(Decoder, LineBufferFromTheNearBudget) {
  struct Case {
    std::size_t budget;
    Status result;
  };
  for (const Case& c : {Case{8, Status::kNoLineBuffer}, Case{9, Status::kOk}}) {
    InputStream stream{std::span<const std::uint8_t>(kExample)};
    host::Heap heap(c.budget, host::kNoBudget);
    Collector sink;
    LzwDecoder state;
    EXPECT_EQ(DecodeImage(state, stream, heap, sink, 8), c.result) << c.budget;
    EXPECT_EQ(heap.InUse(host::MemoryKind::Near), 0u);
  }
}

TEST(Decoder, SinkFailureStopsAndIsPassedOn) {
  CodeWriter codes(2);
  codes.Code(codes.clear_code());
  for (int i = 0; i < 9; ++i) codes.Code(i % 4);
  codes.Code(codes.end_code());
  const Bytes data = codes.ImageData();
  InputStream stream{std::span<const std::uint8_t>(data)};
  host::Heap heap;
  Collector sink;
  sink.status = Status::kShortWrite;  // any status of the sink's own
  LzwDecoder state;
  EXPECT_EQ(DecodeImage(state, stream, heap, sink, 2), Status::kShortWrite);
  EXPECT_EQ(sink.calls.size(), 1u);
  EXPECT_EQ(heap.InUse(host::MemoryKind::Near), 0u);
}

TEST(Decoder, SubBlocksOfEveryLengthCarryCodesAcross) {
  CodeWriter codes(5);
  Bytes expected;
  codes.Code(codes.clear_code());
  for (int i = 0; i < 500; ++i) {
    codes.Code(i * 7 % 32);
    expected.push_back(static_cast<std::uint8_t>(i * 7 % 32));
    if (i % 25 == 24) codes.Code(codes.clear_code());
  }
  codes.Code(codes.end_code());
  for (std::size_t block : {1u, 2u, 3u, 7u, 254u, 255u}) {
    const Decoded out = Decode(codes.ImageData(block), 33);
    EXPECT_EQ(out.result, Status::kOk) << block;
    EXPECT_EQ(out.pixels, expected) << block;
  }
}

// Where the end code stops the reading: right after the byte that holds its
// last bit, wherever that byte lies in its sub-block and in the stream's reads.
TEST(Decoder, EndCodeLeavesTheRestOfItsSubBlockUnread) {
  for (const int min_size : {2, 8}) {
    for (const int roots : {0, 1, 2, 3, 5, 8, 13, 21, 100, 250, 600}) {
      CodeWriter codes(min_size);
      Bytes expected;
      int bits = 0;
      for (int i = 0; i < roots; ++i) {
        const int pixel = i * 5 % codes.clear_code();
        bits += codes.width();
        codes.Code(pixel);
        expected.push_back(static_cast<std::uint8_t>(pixel));
      }
      bits += codes.width();
      codes.Code(codes.end_code());
      // More bytes after the end code, in its sub-block and beyond.
      for (int i = 0; i < 40; ++i) codes.Put(0xA0 + i, 8);
      const std::size_t last_byte = static_cast<std::size_t>(bits - 1) / 8;
      for (const std::size_t block : {1u, 2u, 3u, 7u, 8u, 9u, 16u, 17u, 255u}) {
        const Bytes data = codes.ImageData(block);
        // The packed byte k lies after the code size byte and the length bytes.
        const std::size_t at = 1 + (last_byte / block) * (block + 1) + 1 + last_byte % block;
        const Decoded out = Decode(data, 7);
        const std::string where = "code size " + std::to_string(min_size) + ", " +
                                  std::to_string(roots) + " codes, sub-blocks of " +
                                  std::to_string(block);
        EXPECT_EQ(out.result, Status::kOk) << where;
        EXPECT_EQ(out.pixels, expected) << where;
        EXPECT_EQ(out.next_byte, data[at + 1]) << where;
      }
    }
  }
}

}  // namespace
