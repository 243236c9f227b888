// The shrinking line sink: where each input column and row lands in the cell,
// interlaced row order, runs cut anywhere, and what lies outside the image or cell.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "host/memory.h"
#include "tessella/input_state.h"
#include "tessella/layout.h"
#include "tessella/line_sink.h"
#include "tessella/line_store.h"
#include "tessella/memory.h"
#include "tests/support/layout.h"

using namespace tessella;

namespace {

// A cell of the default sheet (640 x 480 in 3 x 3 cells of 210 x 148 pixels) unless sized.
struct Cell {
  explicit Cell(bool colour = true, std::uint16_t width = 210, std::uint16_t height = 148)
      : layout(testing_support::PictureLayout(width, height, colour)),
        memory(heap),
        sink(layout, input, store) {
    store.AllocateDirectory(memory, layout);
    store.AllocatePool(memory);
    store.AllocateLineBuffers(memory);
    store.Reset();
    for (int i = 0; i < 256; ++i) {
      input.red[i] = static_cast<std::uint8_t>(i);
      input.green[i] = static_cast<std::uint8_t>(255 - i);
      input.blue[i] = static_cast<std::uint8_t>(i / 2);
      input.grey[i] = static_cast<std::uint16_t>(i);
    }
  }
  // The reader's steps for one image.
  // The descriptor of an image at (left, top), its position scaled by the sink.
  void Image(std::uint16_t image_width, std::uint16_t image_height, std::uint16_t interlaced = 0,
             int transparent = kNoTransparency) {
    sink.StartImage({left, top, image_width, image_height, interlaced != 0, transparent});
  }
  void Scale(std::uint16_t to, std::uint16_t from, std::uint16_t margin_left, std::uint16_t margin_top) {
    sink.SetGeometry({to, from, margin_left, margin_top});
  }
  std::uint16_t left = 0, top = 0;
  Status Put(const std::vector<std::uint8_t>& pixels) {
    return sink.TakeLine(pixels.data(), static_cast<int>(pixels.size()));
  }
  PixelSum Count(int x, int y) { return store.MapLine(y)[x]; }
  PixelSum Red(int x, int y) { return store.MapLine(y)[layout.red_offset + x]; }
  PixelSum Green(int x, int y) { return store.MapLine(y)[layout.green_offset + x]; }
  PixelSum Blue(int x, int y) { return store.MapLine(y)[layout.blue_offset + x]; }
  // Every cell's count, row by row.
  std::vector<PixelSum> Counts() {
    std::vector<PixelSum> all;
    for (int y = 0; y < layout.sample_height; ++y) {
      for (int x = 0; x < layout.sample_width; ++x) all.push_back(Count(x, y));
    }
    return all;
  }

  host::Heap heap;
  Layout layout;
  Memory memory;
  LineStore store;
  InputState input;
  LineSink sink;
};

TEST(LineSink, ColumnMapOfA640By480Screen) {
  Cell cell;
  cell.Scale(148, 480, 6, 0);
  cell.Image(640, 480);
  std::vector<std::int32_t> first;
  for (int i = 0; i < 8; ++i) first.push_back(cell.sink.SampleColumn(i));
  EXPECT_EQ(first, (std::vector<std::int32_t>{6, 6, 6, 7, 7, 7, 8, 8}));
  EXPECT_EQ(cell.sink.SampleColumn(639), 203);
}

TEST(LineSink, ColumnMapFollowsTheClosedFormForAnyWidth) {
  struct Case {
    std::uint16_t to, from, margin_left, left, image_width;
  };
  const Case cases[] = {{148, 480, 6, 0, 640},   {210, 320, 0, 0, 320},   {100, 100, 55, 0, 100},
                        {210, 65535, 0, 0, 65535}, {148, 1000, 31, 900, 100}, {1, 60000, 0, 65535, 60000},
                        {148, 296, 0, 40, 3000},  {210, 210, 100, 150, 5000}, {209, 65535, 0, 0, 65535},
                        {3, 7, 0, 0, 1000},       {148, 200, 200, 0, 900}};  // positions as given: 133, 1 and 20 scaled
  for (const Case& c : cases) {
    for (bool colour : {true, false}) {
      Cell cell(colour);
      cell.Scale(c.to, c.from, c.margin_left, 0);
      cell.left = c.left;
      cell.Image(c.image_width, 1);
      // One run per sample column at most, whatever the declared width.
      ASSERT_LE(cell.sink.run_start().size(), 210u + 1u);
      ASSERT_EQ(cell.sink.run_start().back(), c.image_width);
      const std::uint64_t scaled_left = std::uint64_t{c.left} * c.to / c.from;
      EXPECT_EQ(cell.sink.image().left, scaled_left);
      const std::uint64_t start = std::min<std::uint64_t>(c.margin_left + scaled_left, 209);
      for (std::uint64_t i = 0; i < c.image_width; ++i) {
        const std::uint64_t closed = std::min<std::uint64_t>(start + (i + 1) * c.to / c.from, 209);
        ASSERT_EQ(static_cast<std::uint64_t>(cell.sink.SampleColumn(static_cast<int>(i))), closed)
            << c.from << " col " << i;
        // Grey images summed pixel by pixel read the map column by column.
        if (!cell.sink.sample_column().empty()) {
          ASSERT_EQ(static_cast<std::uint64_t>(cell.sink.sample_column()[i]), closed) << c.from << " col " << i;
        }
      }
    }
  }
}

TEST(LineSink, RowMapOfA640By480Screen) {
  Cell cell;
  cell.Scale(148, 480, 6, 0);
  cell.Image(640, 480);
  const std::vector<std::uint8_t> row(640, 1);
  std::vector<int> lines;
  for (int y = 0; y < 480; ++y) {
    ASSERT_EQ(cell.Put(row), Status::kOk);
    EXPECT_EQ(cell.sink.line(), y);
    lines.push_back(cell.sink.sample_line());
  }
  EXPECT_EQ(std::vector<int>(lines.begin(), lines.begin() + 8),
            (std::vector<int>{0, 0, 0, 0, 1, 1, 1, 2}));
  EXPECT_EQ(lines[479], 147);
  // Every input pixel is counted once somewhere.
  std::uint64_t total = 0;
  for (PixelSum n : cell.Counts()) total += n;
  EXPECT_EQ(total, 640u * 480u);
}

TEST(LineSink, UnshrunkImageFillsItsCellsOnce) {
  Cell cell;
  cell.Scale(100, 100, 55, 49);
  cell.Image(100, 50);
  for (int y = 0; y < 50; ++y) cell.Put(std::vector<std::uint8_t>(100, static_cast<std::uint8_t>(y)));
  for (int y = 0; y < 148; ++y) {
    for (int x = 0; x < 210; ++x) {
      const bool inside = x >= 56 && x <= 155 && y >= 49 && y <= 98;
      ASSERT_EQ(cell.Count(x, y), inside ? 1u : 0u) << x << "," << y;
      if (inside) {
        const int v = y - 49;
        ASSERT_EQ(cell.Red(x, y), static_cast<PixelSum>(v));
        ASSERT_EQ(cell.Green(x, y), static_cast<PixelSum>(255 - v));
        ASSERT_EQ(cell.Blue(x, y), static_cast<PixelSum>(v / 2));
      }
    }
  }
}

TEST(LineSink, InterlacedRowOrder) {
  struct Case {
    std::uint16_t height;
    std::vector<int> rows;
  };
  const Case cases[] = {{1, {0}},
                        {3, {0, 2, 1}},
                        {5, {0, 4, 2, 1, 3}},
                        {10, {0, 8, 4, 2, 6, 1, 3, 5, 7, 9}},
                        {17, {0, 8, 16, 4, 12, 2, 6, 10, 14, 1, 3, 5, 7, 9, 11, 13, 15}}};
  for (const Case& c : cases) {
    Cell cell;
    cell.Scale(100, 100, 0, 0);
    cell.Image(2, c.height, 0x40);
    std::vector<int> rows;
    for (std::size_t k = 0; k < c.rows.size(); ++k) {
      // The k-th row delivered carries the value k.
      cell.Put({static_cast<std::uint8_t>(k), static_cast<std::uint8_t>(k)});
      rows.push_back(cell.sink.line());
    }
    EXPECT_EQ(rows, c.rows) << c.height;
    for (std::size_t k = 0; k < c.rows.size(); ++k) {
      EXPECT_EQ(cell.Red(1, c.rows[k]), static_cast<PixelSum>(k)) << c.height << " row " << c.rows[k];
      EXPECT_EQ(cell.Count(1, c.rows[k]), 1u);
    }
    // One more pixel completes the image and is dropped.
    EXPECT_EQ(cell.Put({200}), Status::kOk);
    EXPECT_EQ(cell.sink.pass(), 4);
  }
}

TEST(LineSink, TallInterlacedImageDoesNotWrapItsRowCounter) {
  Cell cell;
  cell.Scale(148, 65535, 0, 0);
  cell.Image(1, 65535, 0x40);
  int last = -1;
  for (int k = 0; k < 8193; ++k) {
    cell.Put({0});
    last = cell.sink.line();
  }
  EXPECT_EQ(last, 4) << "the second pass starts after row 65528";
  EXPECT_EQ(cell.sink.pass(), 1);
}

TEST(LineSink, ImageReachingBelowTheCell) {
  for (const std::uint16_t interlaced : {std::uint16_t{0}, std::uint16_t{0x40}}) {
    Cell cell;
    cell.Scale(100, 100, 0, 0);
    cell.top = 100;
    cell.Image(4, 100, interlaced);
    for (int k = 0; k < 100; ++k) cell.Put({1, 2, 3, 4});
    for (int y = 0; y < 148; ++y) {
      // Rows 0 to 47 land on lines 100 to 147, in whichever pass they came.
      EXPECT_EQ(cell.Count(1, y), y >= 100 ? 1u : 0u) << y << " interlaced " << interlaced;
    }
  }
}

TEST(LineSink, PositionFarBelowNeverWrapsIntoTheCell) {
  Cell cell;
  cell.Scale(100, 100, 0, 49);
  cell.top = 65500;
  cell.Image(3, 100);
  for (int k = 0; k < 100; ++k) cell.Put({1, 1, 1});
  for (PixelSum n : cell.Counts()) ASSERT_EQ(n, 0u);
}

TEST(LineSink, RunsCutAnywhereGiveTheSameCell) {
  const int width = 7, height = 5;
  std::vector<std::uint8_t> pixels;
  for (int i = 0; i < width * height; ++i) pixels.push_back(static_cast<std::uint8_t>(i * 13));
  Cell whole;
  whole.Scale(100, 100, 3, 2);
  whole.Image(width, height);
  for (int y = 0; y < height; ++y) {
    whole.sink.TakeLine(pixels.data() + y * width, width);
  }
  for (int piece : {1, 3, 6, 8, 35}) {
    Cell cut;
    cut.Scale(100, 100, 3, 2);
    cut.Image(width, height);
    for (int at = 0; at < width * height; at += piece) {
      cut.sink.TakeLine(pixels.data() + at, std::min(piece, width * height - at));
      cut.sink.TakeLine(pixels.data(), 0);  // a run of 0 changes nothing
    }
    for (int y = 0; y < 148; ++y) {
      for (int x = 0; x < 210; ++x) {
        ASSERT_EQ(cut.Count(x, y), whole.Count(x, y)) << piece;
        ASSERT_EQ(cut.Red(x, y), whole.Red(x, y)) << piece;
      }
    }
  }
}

TEST(LineSink, PixelsBeyondTheImageAreDropped) {
  Cell cell;
  cell.Scale(100, 100, 0, 0);
  cell.Image(2, 2);
  EXPECT_EQ(cell.Put({1, 1, 1, 1, 9, 9, 9}), Status::kOk);
  EXPECT_EQ(cell.sink.pass(), 4);
  EXPECT_EQ(cell.Put({9}), Status::kOk);
  EXPECT_EQ(cell.Count(1, 0) + cell.Count(2, 0) + cell.Count(1, 1) + cell.Count(2, 1), 4u);
  EXPECT_EQ(cell.Count(1, 2), 0u);
  EXPECT_EQ(cell.Red(1, 0), 1u);
}

TEST(LineSink, ImageWithoutRowsTakesNoPixel) {
  Cell cell;
  cell.Scale(100, 100, 0, 0);
  cell.Image(3, 0);
  EXPECT_EQ(cell.Put({1, 1, 1, 1}), Status::kOk);
  for (PixelSum n : cell.Counts()) ASSERT_EQ(n, 0u);
}

TEST(LineSink, FewerPixelsLeaveTheOtherCellsEmpty) {
  Cell cell;
  cell.Scale(100, 100, 0, 0);
  cell.Image(4, 4);
  cell.Put({5, 5, 5, 5, 5, 5});
  EXPECT_EQ(cell.Count(1, 1), 1u);
  EXPECT_EQ(cell.Count(2, 1), 1u);
  EXPECT_EQ(cell.Count(3, 1), 0u);
  EXPECT_EQ(cell.Count(1, 2), 0u);
}

TEST(LineSink, PositionBeyondTheRightEdge) {
  Cell cell;
  cell.Scale(100, 100, 100, 0);
  cell.left = 500;
  cell.Image(5, 1);
  cell.Put({10, 20, 30, 40, 50});
  EXPECT_EQ(cell.Count(209, 0), 5u);
  EXPECT_EQ(cell.Red(209, 0), 150u);
  std::uint64_t total = 0;
  for (PixelSum n : cell.Counts()) total += n;
  EXPECT_EQ(total, 5u);
}

TEST(LineSink, TwoImagesAddUpWhereTheyOverlap) {
  Cell cell;
  cell.Scale(100, 100, 0, 0);
  cell.Image(3, 1);
  cell.Put({10, 10, 10});
  cell.left = 2;
  cell.Image(3, 1);
  cell.Put({20, 20, 20});
  const std::vector<PixelSum> counts = {cell.Count(1, 0), cell.Count(2, 0), cell.Count(3, 0),
                                           cell.Count(4, 0), cell.Count(5, 0), cell.Count(6, 0)};
  EXPECT_EQ(counts, (std::vector<PixelSum>{1, 1, 2, 1, 1, 0}));
  EXPECT_EQ(cell.Red(3, 0), 30u);
}

TEST(LineSink, GreyOutputSumsGreyLevels) {
  Cell cell(false);
  cell.input.grey[7] = 200;
  cell.Scale(1, 4, 0, 0);
  cell.Image(4, 1);
  cell.Put({7, 7, 7, 7});
  // 4 columns at 1/4: three into column 0, the fourth steps to column 1.
  EXPECT_EQ(cell.Count(0, 0), 3u);
  EXPECT_EQ(cell.Red(0, 0), 600u);
  EXPECT_EQ(cell.Count(1, 0), 1u);
}

TEST(LineSink, SumsOfThousandsOfPixelsDoNotWrap) {
  Cell cell;
  cell.input.red[255] = 255;
  cell.Scale(1, 1000, 0, 0);
  cell.Image(1000, 1000);
  const std::vector<std::uint8_t> row(1000, 255);
  for (int y = 0; y < 1000; ++y) cell.Put(row);
  // All 1000 rows fall on line 0; columns 0 to 998 share its first cell (the
  // column step comes before the store, the row step after).
  EXPECT_EQ(cell.Count(0, 0), 999u * 1000u);
  EXPECT_EQ(cell.Red(0, 0), 999u * 1000u * 255u);
  EXPECT_EQ(cell.Count(1, 0), 1000u);
}

// Pixels of the transparent index add neither to the sums nor to the counts,
// whether pixels go one by one or in runs (wide images), in colour and grey;
// the other indices add as they do without transparency.
TEST(LineSink, TransparentPixelsAddNothing) {
  struct Case {
    const char* name;
    bool colour;
    std::uint16_t image_width;  // 16 columns: one by one; 1600: in runs of about 8
  };
  const Case cases[] = {{"colour, pixel by pixel", true, 16}, {"grey, pixel by pixel", false, 16},
                        {"colour, in runs", true, 1600}, {"grey, in runs", false, 1600}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> row(c.image_width);
    for (std::size_t i = 0; i < row.size(); ++i) {
      row[i] = i % 3 == 0 ? 9 : static_cast<std::uint8_t>(i % 7);
    }
    Cell plain(c.colour), transparent(c.colour), other(c.colour);
    const std::uint16_t scale_to = std::min<std::uint16_t>(200, c.image_width);
    for (Cell* cell : {&plain, &transparent, &other}) cell->Scale(scale_to, c.image_width, 0, 0);
    plain.Image(c.image_width, 1);
    transparent.Image(c.image_width, 1, 0, 9);
    other.Image(c.image_width, 1, 0, 200);  // an index no pixel has
    for (Cell* cell : {&plain, &transparent, &other}) cell->Put(row);
    EXPECT_EQ(other.Counts(), plain.Counts());
    PixelSum plain_total = 0, transparent_total = 0;
    const int y = 0;  // the one row
    for (int x = 0; x < 210; ++x) {
      // What the transparent pixels would have added to this sample pixel.
      PixelSum count = 0, red = 0, green = 0;
      for (std::size_t i = 0; i < row.size(); ++i) {
        if (row[i] == 9 && plain.sink.SampleColumn(static_cast<int>(i)) == x) {
          ++count;
          red += c.colour ? plain.input.red[9] : plain.input.grey[9];
          green += plain.input.green[9];
        }
      }
      ASSERT_EQ(transparent.Count(x, y) + count, plain.Count(x, y)) << x;
      ASSERT_EQ(transparent.Red(x, y) + red, plain.Red(x, y)) << x;
      ASSERT_EQ(other.Red(x, y), plain.Red(x, y)) << x;
      if (c.colour) {
        ASSERT_EQ(transparent.Green(x, y) + green, plain.Green(x, y)) << x;
        ASSERT_EQ(other.Blue(x, y), plain.Blue(x, y)) << x;
      }
      plain_total += plain.Count(x, y);
      transparent_total += transparent.Count(x, y);
    }
    EXPECT_EQ(plain_total, c.image_width);
    EXPECT_EQ(transparent_total, c.image_width - (c.image_width + 2) / 3);
  }
}

// The transparent index belongs to one image: the next one adds every pixel.
TEST(LineSink, TransparencyEndsWithItsImage) {
  Cell cell;
  cell.Scale(100, 100, 0, 0);
  cell.Image(3, 1, 0, 4);
  cell.Put({4, 5, 4});
  cell.Image(3, 1);
  cell.Put({4, 4, 4});
  EXPECT_EQ(cell.Count(1, 0), 1u);
  EXPECT_EQ(cell.Count(2, 0), 2u);
  EXPECT_EQ(cell.Red(2, 0), 9u);
  EXPECT_EQ(cell.Count(3, 0), 1u);
}

}  // namespace

namespace {

// Rows are summed a run at a time (wide images) or as differences of running sums
// (images shrunk less than four times): every pixel still lands, in colour and
// grey, in the sample column of the closed form, however the row arrives in pieces.
TEST(LineSink, RowsInPiecesAddEachPixelIntoItsSampleColumn) {
  struct Case {
    bool colour;
    std::uint16_t to, from, margin_left, image_width;
  };
  const Case cases[] = {{true, 148, 2000, 5, 2000}, {false, 148, 2000, 5, 2000}, {true, 210, 210, 30, 9000},
                        {false, 3, 65535, 0, 65535}, {true, 1, 60000, 0, 20000}, {true, 209, 9000, 0, 9000},
                        // under four times: runs of one to four pixels, unshrunk, the edge of four
                        {true, 210, 320, 0, 320},    {false, 210, 320, 0, 320}, {true, 148, 480, 6, 640},
                        {false, 148, 480, 6, 640},   {true, 100, 100, 55, 100}, {true, 210, 839, 0, 839},
                        {true, 148, 293, 40, 600},   {false, 7, 25, 100, 25}};
  for (const Case& c : cases) {
    std::vector<std::uint8_t> row(c.image_width);
    for (std::size_t i = 0; i < row.size(); ++i) row[i] = static_cast<std::uint8_t>(i * 37 + i / 11);
    // The reference: column by column, pixel by pixel.
    std::vector<std::uint64_t> count(210), red(210), green(210), blue(210);
    Cell reference(c.colour);
    const InputState& in = reference.input;
    for (std::uint64_t i = 0; i < c.image_width; ++i) {
      const auto x = std::min<std::uint64_t>(c.margin_left + (i + 1) * c.to / c.from, 209);
      count[x] += 1;
      red[x] += c.colour ? in.red[row[i]] : in.grey[row[i]];
      green[x] += in.green[row[i]];
      blue[x] += in.blue[row[i]];
    }
    for (int piece : {1, 2, 3, 5, 97, 4096, 8193, 65535}) {
      SCOPED_TRACE(std::to_string(c.image_width) + " wide at " + std::to_string(c.to) + "/" +
                   std::to_string(c.from) + ", pieces of " + std::to_string(piece));
      Cell cell(c.colour);
      cell.Scale(c.to, c.from, c.margin_left, 0);
      cell.Image(c.image_width, 1);
      for (int at = 0; at < c.image_width; at += piece) {
        cell.sink.TakeLine(row.data() + at, std::min(piece, c.image_width - at));
      }
      for (int x = 0; x < 210; ++x) {
        ASSERT_EQ(cell.Count(x, 0), count[x]) << x;
        ASSERT_EQ(cell.Red(x, 0), static_cast<PixelSum>(red[x])) << x;
        if (c.colour) {
          ASSERT_EQ(cell.Green(x, 0), static_cast<PixelSum>(green[x])) << x;
          ASSERT_EQ(cell.Blue(x, 0), static_cast<PixelSum>(blue[x])) << x;
        }
      }
    }
  }
}

}  // namespace
