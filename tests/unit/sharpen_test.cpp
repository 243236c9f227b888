// The 3 x 3 sharpening filter over the averaged planes of a cell.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "tessella/file_names.h"
#include "tessella/memory.h"
#include "tessella/sharpen.h"
#include "tests/support/layout.h"
#include "tests/support/sample_lines.h"

using namespace tessella;

namespace {

using Plane = std::vector<std::vector<int>>;  // [y][x]

// Gives the tests a cell one plane at a time. Put and Get pick a plane by its offset within a
// sample line, and Sharpen filters the store in place, so a test keeps its own copy of the input
// to compare with.
struct Cell : testing_support::SampleLines {
  // A height of 20 gives 8 sample lines and a width of 20 gives 17 samples. Asking for `paged`
  // sets the budget to 0, so that no line gets a buffer and the store has to page.
  Cell(std::uint16_t width, bool colour, bool paged = false)
      : SampleLines(testing_support::LayoutOf(  // 8 sample lines
                        {.width = width, .height = 20, .rows = 1, .grey_bits = colour ? 0 : 8}),
                    paged ? 0 : host::kNoBudget) {}
  int Width() const { return layout.sample_width; }
  int Height() const { return layout.sample_height; }
  // The planes that the filter is meant to change. In grey output the green and blue offsets are
  // 0, which is where the counts lie in colour, so only red is returned.
  std::vector<int> Offsets() const {
    if (!layout.colour_output) return {layout.red_offset};
    return {layout.red_offset, layout.green_offset, layout.blue_offset};
  }

  // The plane must have at least Height() rows of Width() values, as nothing here checks it. The
  // line is mapped again for each row instead of keeping pointers, because a paged store need not
  // hold all lines at once.
  void Put(int offset, const Plane& plane) {
    for (int y = 0; y < Height(); ++y) {
      PixelSum* line = store.MapLine(y);
      for (int x = 0; x < Width(); ++x) line[offset + x] = static_cast<PixelSum>(plane[y][x]);
    }
  }
  // Reads back through the store, so in a paged cell the check covers what paging kept and not
  // just what the filter computed.
  Plane Get(int offset) {
    Plane plane(Height(), std::vector<int>(Width()));
    for (int y = 0; y < Height(); ++y) {
      const PixelSum* line = store.MapLine(y);
      for (int x = 0; x < Width(); ++x) plane[y][x] = static_cast<int>(line[offset + x]);
    }
    return plane;
  }
  Plane Flat(int value) const { return Plane(Height(), std::vector<int>(Width(), value)); }
  void Sharpen() { SharpenImage(layout, store); }
};

// The filter worked out on an untouched copy: 24 x centre minus the eight
// neighbours, over 16 toward zero, clamped; the outermost rows and columns kept.
Plane Reference(const Plane& in) {
  // Starting from a copy keeps the outermost rows and columns without a special case. All reads
  // below go to `in`, so no filtered value feeds a later one.
  Plane out = in;
  // Written as y + 1 < size because the sizes are unsigned: size - 1 would wrap round for an empty
  // plane.
  for (std::size_t y = 1; y + 1 < in.size(); ++y) {
    for (std::size_t x = 1; x + 1 < in[y].size(); ++x) {
      // The loops below also subtract the centre once, so 25 here leaves 24. A centre of 16 among
      // zeros gives 400 - 16 = 384, and 384 / 16 = 24.
      int sum = 25 * in[y][x];
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) sum -= in[y + dy][x + dx];
      }
      // Integer division drops the fraction toward zero, so -15 / 16 is already 0, while larger
      // negative results need the clamp.
      out[y][x] = std::clamp(sum / 16, 0, 255);
    }
  }
  return out;
}

TEST(Sharpen, LeavesAUniformPlaneAlone) {
  // For a uniform value v the filter gives (24v - 8v) / 16 = v with no remainder, so the result
  // must be exact at both ends of the range too.
  for (const int value : {0, 1, 77, 254, 255}) {
    Cell cell(20, false);
    cell.Put(cell.layout.red_offset, cell.Flat(value));
    cell.Sharpen();
    EXPECT_EQ(cell.Get(cell.layout.red_offset), cell.Flat(value)) << value;
  }
}

struct SpotCase {
  int field, spot;        // a plane of `field` with one pixel of `spot`
  // The spot becomes (24 x spot - 8 x field) / 16. A neighbour sees the spot once and the field
  // seven times, which gives (17 x field - spot) / 16: for 200 and 216 that is 3184 / 16 = 199.
  int spot_after, neighbours_after;
};

class Spot : public testing::TestWithParam<SpotCase> {};

TEST_P(Spot, ChangesOnlyTheSpotAndItsEightNeighbours) {
  const SpotCase& c = GetParam();
  Cell cell(20, false);
  // Far enough inside the 17 x 8 plane that all eight neighbours, columns 5 to 7 and rows 2 to 4,
  // are interior pixels and get filtered.
  const int sx = 6, sy = 3;
  Plane plane = cell.Flat(c.field);
  plane[sy][sx] = c.spot;
  cell.Put(cell.layout.red_offset, plane);
  cell.Sharpen();
  const Plane after = cell.Get(cell.layout.red_offset);
  for (int y = 0; y < cell.Height(); ++y) {
    for (int x = 0; x < cell.Width(); ++x) {
      const bool spot = x == sx && y == sy;
      const bool near = std::abs(x - sx) <= 1 && std::abs(y - sy) <= 1;
      // `near` is true for the spot itself as well, so the spot has to be tested first.
      const int expected = spot ? c.spot_after : near ? c.neighbours_after : c.field;
      EXPECT_EQ(after[y][x], expected) << x << "," << y;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Spot,
                         testing::Values(SpotCase{0, 255, 255, 0},      // 6120 / 16 = 382, and -15
                                         SpotCase{100, 0, 0, 106},      // -50, and 1700 / 16
                                         SpotCase{0, 16, 24, 0},        // 384 / 16, and -1 toward 0
                                         SpotCase{200, 216, 224, 199}));  // 3584 / 16, and 3184 / 16

TEST(Sharpen, NeverChangesTheOutermostRowsAndColumns) {
  Cell cell(20, false);
  Plane plane = cell.Flat(0);
  for (int x = 0; x < cell.Width(); ++x) plane[0][x] = plane[cell.Height() - 1][x] = 255;
  for (int y = 0; y < cell.Height(); ++y) plane[y][0] = plane[y][cell.Width() - 1] = 255;
  plane[1][1] = 0;
  cell.Put(cell.layout.red_offset, plane);
  cell.Sharpen();
  const Plane after = cell.Get(cell.layout.red_offset);
  for (int x = 0; x < cell.Width(); ++x) {
    EXPECT_EQ(after[0][x], 255);
    EXPECT_EQ(after[cell.Height() - 1][x], 255);
  }
  for (int y = 0; y < cell.Height(); ++y) {
    EXPECT_EQ(after[y][0], 255);
    EXPECT_EQ(after[y][cell.Width() - 1], 255);
  }
  EXPECT_EQ(after[1][1], 0);  // five bright neighbours: -1275 / 16 clamps to 0
}

TEST(Sharpen, FiltersTheWholeInteriorOfTheSmallestCell) {
  Cell cell(20, false);
  // The loops below use 17 and 8 as fixed numbers, so the test stops here if the layout gives
  // another size.
  ASSERT_EQ(cell.Width(), 17);
  ASSERT_EQ(cell.Height(), 8);
  Plane plane = cell.Flat(0);
  for (int y = 0; y < 8; ++y) {
    // A checkerboard: the four side neighbours hold the other value and the four diagonal ones the
    // same value, so the eight add up to 4 x 100 + 4 x 150 = 1000 for both colours.
    for (int x = 0; x < 17; ++x) plane[y][x] = (x + y) % 2 ? 100 : 150;
  }
  cell.Put(cell.layout.red_offset, plane);
  cell.Sharpen();
  const Plane after = cell.Get(cell.layout.red_offset);
  int changed = 0;
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 17; ++x) {
      const bool interior = x > 0 && x < 16 && y > 0 && y < 7;
      if (interior) {
        // 3600 - 1000 and 2400 - 1000, over 16.
        EXPECT_EQ(after[y][x], plane[y][x] == 150 ? 162 : 87) << x << "," << y;
      } else {
        EXPECT_EQ(after[y][x], plane[y][x]) << x << "," << y;
      }
      changed += after[y][x] != plane[y][x];
    }
  }
  // Both interior values change, 150 to 162 and 100 to 87, so the count has to be the full 15
  // columns by 6 rows.
  EXPECT_EQ(changed, 15 * 6);
}

TEST(Sharpen, FiltersTheColourPlanesEachFromItsOwnValuesAndNotTheCounts) {
  Cell cell(20, true);
  // Green stays uniform while red and blue get spots, so a value leaking from one plane into
  // another would show in green.
  Plane red = cell.Flat(100), green = cell.Flat(40), blue = cell.Flat(0);
  red[3][6] = 0;
  blue[3][6] = 255;
  blue[4][9] = 160;  // 160 x 24 - 0 = 3840 / 16 = 240; its neighbours 0
  const Plane counts = cell.Flat(3);
  // The counts lie at offset 0, in front of the red plane, and must come back as they were put.
  cell.Put(0, counts);
  cell.Put(cell.layout.red_offset, red);
  cell.Put(cell.layout.green_offset, green);
  cell.Put(cell.layout.blue_offset, blue);
  cell.Sharpen();
  EXPECT_EQ(cell.Get(cell.layout.red_offset), Reference(red));
  EXPECT_EQ(cell.Get(cell.layout.green_offset), green);
  EXPECT_EQ(cell.Get(cell.layout.blue_offset), Reference(blue));
  EXPECT_EQ(cell.Get(0), counts);
  // Fixed numbers beside the comparison with Reference, so that a mistake made in both the filter
  // and Reference would still show: (24 x 100 - 7 x 100) / 16 = 106.
  EXPECT_EQ(cell.Get(cell.layout.red_offset)[3][7], 106);
  EXPECT_EQ(cell.Get(cell.layout.blue_offset)[4][9], 240);
}

struct PictureCase {
  std::uint16_t width;
  bool colour, paged;
};

class Pictures : public testing::TestWithParam<PictureCase> {};

// Every output value comes from the unfiltered values of its neighbours, also
// when the lines are paged and at the widest cell.
TEST_P(Pictures, MatchFilteringAnUntouchedCopy) {
  const PictureCase& c = GetParam();
  Cell cell(c.width, c.colour, c.paged);
  // Makes sure that the case really runs the way it claims, since a cell that fits in memory would
  // pass without testing paging.
  ASSERT_EQ(cell.store.needs_paging(), c.paged);
  // A fixed seed gives the same picture on every run. The generator is used directly because the
  // standard fixes its sequence, which it does not do for the distributions.
  std::mt19937 random(7);
  std::vector<Plane> planes;
  for (const int offset : cell.Offsets()) {
    Plane plane = cell.Flat(0);
    for (auto& row : plane) {
      for (int& v : row) v = static_cast<int>(random() % 256);
    }
    // All planes are stored before the one call to Sharpen, which filters them together. The
    // generator runs on between planes, so each gets its own values.
    cell.Put(offset, plane);
    planes.push_back(plane);
  }
  cell.Sharpen();
  for (std::size_t i = 0; i < planes.size(); ++i) {
    EXPECT_EQ(cell.Get(cell.Offsets()[i]), Reference(planes[i])) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Pictures,
                         testing::Values(PictureCase{20, false, false}, PictureCase{20, false, true},
                                         PictureCase{64, true, false}, PictureCase{64, true, true},
                                         PictureCase{2048, true, false}, PictureCase{2048, false, true}));

}  // namespace
