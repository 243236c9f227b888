// What a component adds to a sum: every level comes back as it went, in linear
// light and not, and the sums of the largest picture shrunk into the smallest
// cell stay exact.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "host/memory.h"
#include "tessella/input_state.h"
#include "tessella/light.h"
#include "tessella/line_sink.h"
#include "tessella/line_store.h"
#include "tessella/memory.h"
#include "tests/support/layout.h"

using namespace tessella;

namespace {

TEST(LightScale, EveryLevelComesBackAsItWent) {
  for (const bool linear : {false, true}) {
    SCOPED_TRACE(linear ? "linear" : "as it is");
    LightScale light;
    light.Configure(true, linear);
    for (const std::uint64_t most : {std::uint64_t{1}, std::uint64_t{441}, std::uint64_t{1} << 20}) {
      light.StartFile(most);
      for (std::uint32_t v = 0; v < 256; ++v) EXPECT_EQ(light.Out(light.In(v)), v) << "level " << v << " at " << most;
      // Room for every sum of the file, half a pixel more for the rounding.
      EXPECT_LT(most * light.white() + most / 2, std::uint64_t{1} << 32);
    }
  }
}

TEST(LightScale, HalfBlackHalfWhiteIsTheGreyItLooksLike) {
  LightScale light;
  light.Configure(true, true);
  light.StartFile(16);
  // Eight of each, rounded as the average is.
  const std::uint32_t sum = 8 * light.In(0) + 8 * light.In(255) + 16 / 2;
  EXPECT_EQ(light.Out(sum / 16), 188);
  light.Configure(true, false);
  light.StartFile(16);
  EXPECT_EQ(light.Out((8 * light.In(0) + 8 * light.In(255) + 8) / 16), 128);
}

// 65535 x 65535 white pixels into the smallest cell (a picture of 17 x 8): a
// sample pixel gathers 8192 x 8192 of them, whose sum of 255 each would wrap
// at 2^32 sixteen times over.
TEST(LightScale, TheLargestPictureIntoTheSmallestCellSumsExactly) {
  for (const bool linear : {false, true}) {
    SCOPED_TRACE(linear ? "linear" : "as it is");
    const Layout layout = testing_support::PictureLayout(17, 8);
    host::Heap heap;
    Memory memory(heap);
    InputState input;
    LineStore store;
    store.AllocateDirectory(memory, layout);
    store.AllocatePool(memory);
    store.AllocateLineBuffers(memory);
    store.Reset();
    for (int i = 0; i < 256; ++i) input.red[i] = input.green[i] = input.blue[i] = 255;
    LineSink sink(layout, input, store);
    LineSink::Rules rules;
    rules.light.Configure(true, linear);
    rules.as_viewer = true;
    sink.SetRules(rules);
    ASSERT_TRUE(sink.StartScreen(65535, 65535));
    sink.StartImage({0, 0, 65535, 65535, false, kNoTransparency});
    const std::vector<std::uint8_t> row(65535, 7);
    // The rows of the first sample line.
    const int rows = 65535 / 8 + 1;
    for (int r = 0; r < rows; ++r) ASSERT_EQ(sink.TakeLine(row.data(), 65535), Status::kOk);
    const PixelSum* line = store.MapLine(sink.geometry().margin_top);
    const std::uint32_t white = sink.light().white();
    std::uint64_t most = 0;
    for (int x = 0; x < layout.sample_width; ++x) {
      const std::uint64_t count = line[x];
      if (count == 0) continue;
      most = std::max(most, count);
      EXPECT_EQ(std::uint64_t{line[layout.red_offset + x]}, count * white) << "column " << x;
      EXPECT_EQ(sink.light().Out(line[layout.blue_offset + x] / line[x]), 255);
    }
    EXPECT_GT(most, 8000u * 8000u);
  }
}

}  // namespace
