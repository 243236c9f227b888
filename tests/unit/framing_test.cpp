// Each cell as one image block: its descriptor, the framed rows handed to the
// encoder, the block as giflib reads it, and failed writes of the sheet.
#include "tessella/framing.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <memory>
#include <string>
#include <vector>

#include "host/files.h"
#include "host/memory.h"
#include "tessella/file_names.h"
#include "tessella/layout.h"
#include "tessella/line_store.h"
#include "tessella/memory.h"
#include "tessella/messages.h"
#include "tessella/report.h"
#include "tessella/gif_sheet.h"
#include "tests/support/sample_lines.h"
#include "tests/support/gif_bytes.h"
#include "tests/support/gif_files.h"
#include "tests/support/layout.h"
#include "tests/support/scratch_dir.h"

using namespace tessella;

namespace {

using Bytes = std::vector<std::uint8_t>;
using testing_support::LayoutOf;
using testing_support::ReadFile;
using testing_support::ScratchDir;

// A finished cell as the later stages leave it: sample lines holding palette
// indices in the plane at red_offset, caption lines filled, the frame colour known.
struct Cell : testing_support::SampleLines {
  Cell(const Layout& layout_, std::uint16_t border, bool paged = false)
      : SampleLines(layout_, paged ? 0 : host::kNoBudget),
        frame_colour(border),
        rows(layout, caption, store) {
    rows.AllocateRaster(memory);
    rows.Start(frame_colour);
    const int shades = layout.output_shades;
    for (int y = 0; y < layout.sample_height; ++y) {
      PixelSum* line = store.MapLine(y);
      for (int x = 0; x < layout.sample_width; ++x) {
        // High bits above the index must not reach the sheet.
        line[layout.red_offset + x] = 0x1200u + static_cast<PixelSum>(Sample(x, y) % shades);
        line[x] = 77;  // the count plane, never shown
      }
    }
    for (int r = 0; r < 8; ++r) {
      labels[r].assign(layout.framed_width, 0);
      for (int x = 0; x < layout.framed_width; ++x) {
        labels[r][x] = static_cast<std::uint8_t>((r * 31 + x * 3 + 1) % shades);
      }
      labels[r][layout.framed_width - 1u] = 0xEE;  // beyond the part that is used
      caption.lines[r] = labels[r].data();
    }
  }

  static int Sample(int x, int y) { return x * 7 + y * 13 + (x * y) % 5; }

  // The framed cell as it should look, built row range by row range.
  Bytes Expected() const {
    const int fw = layout.framed_width, fh = layout.framed_height;
    const int sh = layout.sample_height;
    const auto border = static_cast<std::uint8_t>(frame_colour & 0xFF);
    Bytes cell(static_cast<std::size_t>(fw) * fh, 0);
    auto at = [&](int x, int y) -> std::uint8_t& {
      return cell[static_cast<std::size_t>(y) * fw + x];
    };
    for (int y = 0; y < fh - 1; ++y) {
      for (int x = 0; x < fw - 1; ++x) at(x, y) = border;
    }
    for (int y = 1; y <= sh; ++y) {
      for (int x = 1; x <= layout.sample_width; ++x) {
        at(x, y) = static_cast<std::uint8_t>(Sample(x - 1, y - 1) % layout.output_shades);
      }
    }
    for (int r = 0; r < 8; ++r) {
      for (int x = 0; x < fw - 1; ++x) at(x, sh + 3 + r) = labels[r][x];
    }
    return cell;
  }

  Caption caption;
  std::vector<std::uint8_t> labels[8];
  std::uint16_t frame_colour;
  CellRows rows;
};

// A sheet's header and global table, the given image blocks, and the trailer.
std::string WrapInSheet(const Layout& layout, const std::string& blocks) {
  testing_support::GifBuilder gif;
  gif.Screen(layout.screen_width, layout.screen_height, testing_support::Greys(layout.output_shades), 0, "87a",
             layout.output_bits);
  return gif.Raw(blocks).Trailer().String();
}

// The bytes a sheet holds once it is open: header and global colour table.
std::size_t HeaderBytes(const Layout& layout) { return 13u + 3u * layout.output_shades; }

// Writes cell number `image` on a fresh sheet (the cells before it first) and
// returns that cell's image block; `image` becomes the sheet's count of cells.
std::string WriteCell(Cell& cell, std::uint16_t& image, const std::string& path) {
  auto encoder = std::make_unique<Encoder>();
  const OutputPalette palette;
  MultiImageSheet sheet(cell.layout, palette);
  EXPECT_EQ(sheet.Open(path), Status::kOk);
  EncodedCell code;
  for (std::uint16_t before = 0; before < image; ++before) {
    cell.rows.Start(cell.frame_colour);
    EncodeCell(cell.layout, cell.rows, *encoder, cell.heap, code);
    EXPECT_EQ(sheet.WriteEncodedCell(code, before), Status::kOk);
  }
  EXPECT_EQ(sheet.Flush(), Status::kOk);
  // Until it is closed, the sheet is its temporary file.
  const std::size_t start = ReadFile(sheet.file().TemporaryPath()).size();
  cell.rows.Start(cell.frame_colour);
  EncodeCell(cell.layout, cell.rows, *encoder, cell.heap, code);
  EXPECT_EQ(sheet.WriteEncodedCell(code, image), Status::kOk);
  image = sheet.cells();
  EXPECT_EQ(sheet.Close(), Status::kOk);
  const std::string bytes = ReadFile(path);
  EXPECT_EQ(bytes.back(), ';') << "trailer";
  return bytes.substr(start, bytes.size() - start - 1);
}

Bytes AsBytes(const std::string& text, std::size_t count) {
  return Bytes(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(count));
}

TEST(NextRow, RowsOfTheDefaultCell) {
  for (bool paged : {false, true}) {
    SCOPED_TRACE(paged ? "sample lines paged" : "sample lines in own buffers");
    Cell cell(LayoutOf({}), 0x1F5, paged);
    ASSERT_EQ(cell.layout.framed_width, 213);
    ASSERT_EQ(cell.layout.framed_height, 160);
    ASSERT_EQ(cell.store.needs_paging(), paged);
    const int fw = 213;
    const std::uint8_t border = 0xF5;
    cell.rows.Start(0x1F5);
    for (int y = 0; y < 160; ++y) {
      SCOPED_TRACE(y);
      // Every row is made whole: nothing may be left over from the one before.
      std::memset(cell.rows.raster, 0xAB, fw);
      const std::uint8_t* row = cell.rows.NextRow();
      ASSERT_EQ(row, cell.rows.raster);
      EXPECT_EQ(row[fw - 1], 0) << "right edge";
      Bytes expected(fw - 1u, border);
      if (y >= 1 && y <= 148) {
        for (int x = 1; x <= 210; ++x) {
          expected[static_cast<std::size_t>(x)] =
              static_cast<std::uint8_t>(Cell::Sample(x - 1, y - 1) % 256);
        }
      } else if (y >= 151 && y <= 158) {
        expected.assign(cell.labels[y - 151].begin(), cell.labels[y - 151].end() - 1);
      } else if (y == 159) {
        expected.assign(fw - 1u, 0);
      }  // rows 0, 149 and 150: all frame
      EXPECT_EQ(Bytes(row, row + fw - 1), expected);
      EXPECT_EQ(cell.rows.line, y + 1);
    }
    EXPECT_EQ(cell.rows.NextRow(), nullptr);
    EXPECT_EQ(cell.rows.line, 160);
  }
}

TEST(OutputImage, DescriptorPlacesTheCellOnTheSheet) {
  struct Case {
    std::uint16_t image;
    Bytes position;  // left and top, low byte first
  };
  const Case cases[] = {
      {0, {0x00, 0x00, 0x00, 0x00}},
      {4, {0xD5, 0x00, 0xA0, 0x00}},
      {8, {0xAA, 0x01, 0x40, 0x01}},
  };
  ScratchDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.image);
    Cell cell(LayoutOf({}), 0x1F5);
    std::uint16_t image = c.image;
    const std::string bytes = WriteCell(cell, image, dir / "SHEET.GIF");
    EXPECT_EQ(image, c.image + 1);
    ASSERT_GT(bytes.size(), 12u);
    Bytes expected = {0x2C};
    expected.insert(expected.end(), c.position.begin(), c.position.end());
    const Bytes size_and_depth = {0xD5, 0x00, 0xA0, 0x00, 0x07, 0x08};
    expected.insert(expected.end(), size_and_depth.begin(), size_and_depth.end());
    EXPECT_EQ(AsBytes(bytes, 11), expected);
    EXPECT_EQ(bytes.back(), '\0') << "block terminator";

    std::string error;
    const auto gif = testing_support::DecodeBytesWithGiflib(WrapInSheet(cell.layout, bytes),
                                                            &error);
    ASSERT_TRUE(gif.has_value()) << error;
    ASSERT_EQ(gif->frames.size(), 1u);
    const testing_support::GifFrame& frame = gif->frames[0];
    EXPECT_EQ(frame.left, (c.image % 3) * 213);
    EXPECT_EQ(frame.top, (c.image / 3) * 160);
    EXPECT_EQ(frame.width, 213);
    EXPECT_EQ(frame.height, 160);
    EXPECT_FALSE(frame.interlaced);
    EXPECT_TRUE(frame.local_colors.empty());
    EXPECT_TRUE(frame.pixels == cell.Expected());
  }
}

TEST(OutputImage, GreyCellsOfEveryDepth) {
  ScratchDir dir;
  for (int bits = 1; bits <= 8; ++bits) {
    SCOPED_TRACE(bits);
    Cell cell(LayoutOf({.width = 300, .height = 200, .rows = 2, .grey_bits = bits}),
              static_cast<std::uint16_t>((1 << bits) / 2));
    std::uint16_t image = 3;
    const std::string bytes = WriteCell(cell, image, dir / "GREY.GIF");
    EXPECT_EQ(image, 4);
    ASSERT_GT(bytes.size(), 12u);
    EXPECT_EQ(static_cast<std::uint8_t>(bytes[9]), bits - 1) << "packed byte";
    EXPECT_EQ(static_cast<std::uint8_t>(bytes[10]), bits < 2 ? 2 : bits) << "code size";
    std::string error;
    const auto gif = testing_support::DecodeBytesWithGiflib(WrapInSheet(cell.layout, bytes),
                                                            &error);
    ASSERT_TRUE(gif.has_value()) << error;
    ASSERT_EQ(gif->frames.size(), 1u);
    EXPECT_EQ(gif->frames[0].left, 150);
    EXPECT_EQ(gif->frames[0].top, 100);
    EXPECT_TRUE(gif->frames[0].pixels == cell.Expected());
  }
}

TEST(OutputImage, NoMemoryForTheEncoderEndsTheRun) {
  ScratchDir dir;
  Cell cell(LayoutOf({}), 0x1F5);
  auto encoder = std::make_unique<Encoder>();
  host::Heap no_near(0, host::kNoBudget);
  const OutputPalette palette;
  const std::string path = dir / "SHEET.GIF";
  MultiImageSheet sheet(cell.layout, palette);
  ASSERT_EQ(sheet.Open(path), Status::kOk);
  testing::internal::CaptureStdout();
  EncodedCell code;
  EncodeCell(cell.layout, cell.rows, *encoder, no_near, code);
  const Status status = sheet.WriteEncodedCell(code, 0).status;
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(status, Status::kNoBlockMemory);
  EXPECT_EQ(out, "") << "the sheet prints nothing";
  CollectedReport report;
  report.Tell(status);
  EXPECT_EQ(report.ProgressText(), "Compress routine error, code: 2\n");
  EXPECT_EQ(sheet.cells(), 0);
  ASSERT_EQ(sheet.Close(), Status::kOk);
  EXPECT_EQ(ReadFile(path).size(), HeaderBytes(cell.layout) + 11u + 1u)
      << "header, descriptor, code size and trailer only";
}

// A sheet on a full disk. Writes are buffered, so a write fails only once the bytes
// written so far no longer fit in what the file holds back: that amount is measured
// first, and each case fills it up to the point where the write it aims at fails.
class FullSheet : public testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_ / "FULL.GIF";
    ASSERT_TRUE(testing_support::MakeFullDevice(path_));
    host::OutputFile probe;
    ASSERT_TRUE(probe.Create(path_));
    while (held_ < kProbeLimit && probe.Put(0x55)) ++held_;
    ASSERT_LT(held_, kProbeLimit) << "writes to /dev/full never failed";
  }

  struct Outcome {
    Status status = Status::kOk;
    std::string out, err;  // as the input loop tells the status
    std::uint16_t image = 0;
  };

  // Writes `filler` bytes (the header among them), then the cell, encoded
  // beforehand, into the full sheet, with a flush after it, as the writer
  // flushes before it says "Done".
  Outcome WriteCellAfter(Cell& cell, std::size_t filler) {
    auto encoder = std::make_unique<Encoder>();
    const OutputPalette palette;
    MultiImageSheet sheet(cell.layout, palette);
    Outcome outcome;
    // Capturing flushes every stream: it must come before the sheet holds anything.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(sheet.Open(path_), Status::kOk);
    const std::size_t header = HeaderBytes(cell.layout);
    EXPECT_GE(filler, header);
    for (std::size_t i = header; i < filler; ++i) EXPECT_TRUE(sheet.file().Put(0x55)) << i;
    EncodedCell code;
    EncodeCell(cell.layout, cell.rows, *encoder, cell.heap, code);
    Fault fault = sheet.WriteEncodedCell(code, 0);
    if (!fault) fault = sheet.Flush();
    outcome.status = fault.status;
    outcome.image = sheet.cells();
    ConsoleReport console;
    if (fault) console.Tell(fault.status, path_, fault.error_number);
    outcome.err = testing::internal::GetCapturedStderr();
    outcome.out = testing::internal::GetCapturedStdout();
    return outcome;
  }
  // The image data of the cell alone, as the encoder writes it.
  std::size_t DataBytes(Cell& cell) {
    std::uint16_t image = 0;
    const std::string bytes = WriteCell(cell, image, dir_ / "CELL.GIF");
    return bytes.size() - 12;  // descriptor, code size and terminator
  }

  std::string WriteFailure() const {
    // Put together by hand: msg::With trips a false -Wrestrict warning of GCC 12 at -O3.
    const std::string format = msg::kCantWriteOutput;
    const std::size_t at = format.find("%s");
    return format.substr(0, at) + path_ + format.substr(at + 2) + ": " + std::strerror(ENOSPC) +
           "\n";
  }

  static constexpr std::size_t kProbeLimit = 1 << 20;
  ScratchDir dir_;
  std::string path_;
  std::size_t held_ = 0;
};

TEST_F(FullSheet, FailedDescriptorWriteNamesTheSheet) {
  Cell cell(LayoutOf({}), 0x1F5);
  struct Case {
    const char* what;
    std::size_t room;  // bytes that still fit when the cell starts
  };
  const Case cases[] = {{"descriptor", 0}, {"descriptor, part of it fits", 5},
                        {"minimum code size", 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_GE(held_, c.room);
    cell.rows.Start(cell.frame_colour);
    const Outcome outcome = WriteCellAfter(cell, held_ - c.room);
    EXPECT_EQ(outcome.status, Status::kCantWriteOutput);
    EXPECT_EQ(outcome.err, WriteFailure());
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.image, 0);
  }
}

TEST_F(FullSheet, FailedTerminatorWriteNamesTheSheet) {
  Cell cell(LayoutOf({.width = 20, .height = 20, .rows = 1}), 3);  // the smallest cell: little data
  const std::size_t data = DataBytes(cell);
  ASSERT_GE(held_, 11 + data);
  cell.rows.Start(cell.frame_colour);
  const Outcome outcome = WriteCellAfter(cell, held_ - 11 - data);
  EXPECT_EQ(outcome.status, Status::kCantWriteOutput);
  EXPECT_EQ(outcome.err, WriteFailure());
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.image, 0);
}

// Also a cell larger than the file's buffer, written block by block.
TEST_F(FullSheet, FailedSubBlockWriteNamesTheSheet) {
  struct Case {
    const char* what;
    bool small_cell;
    bool fail_last;          // room for every full sub-block, not for the last one
    std::size_t extra_room;  // otherwise: room beyond descriptor and code size
  };
  const Case cases[] = {{"first full sub-block", false, false, 0},
                        {"a later sub-block", false, false, 600},
                        {"the last, partial sub-block", true, true, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Cell cell = c.small_cell ? Cell(LayoutOf({.width = 20, .height = 20, .rows = 1}), 3)
                             : Cell(LayoutOf({}), 0x1F5);
    const std::size_t data = DataBytes(cell);
    const std::size_t room = c.fail_last ? data / 256 * 256 : c.extra_room;
    ASSERT_NE(data % 256, 0u);
    ASSERT_GT(data, room);
    ASSERT_GE(held_, 11 + room);
    cell.rows.Start(cell.frame_colour);
    const Outcome outcome = WriteCellAfter(cell, held_ - 11 - room);
    EXPECT_EQ(outcome.status, Status::kCantWriteOutput);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, WriteFailure());
    EXPECT_EQ(outcome.image, 0);
  }
}

// A cell meets a full disk as the sheet's write failure, whether it is written
// through at once (it fits the buffer) or block by block (it does not).
TEST_F(FullSheet, ACellFailsAsTheSheetWhereverTheDiskFills) {
  enum class Room { kBytes, kAllButTheTerminator, kTheWholeCellInTheBuffer };
  struct Case {
    const char* what;
    bool small_cell;
    Room room;
    std::size_t bytes;  // kBytes: bytes that still fit when the cell starts
  };
  const Case cases[] = {
      {"no room", true, Room::kBytes, 0},
      {"part of the descriptor", true, Room::kBytes, 5},
      {"all but the terminator", true, Room::kAllButTheTerminator, 0},
      {"the cell in the buffer, the flush failing", true, Room::kTheWholeCellInTheBuffer, 0},
      {"a large cell, no room", false, Room::kBytes, 0},
      {"a large cell, a later sub-block", false, Room::kBytes, 600},
      {"a large cell in the buffer", false, Room::kTheWholeCellInTheBuffer, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Cell cell = c.small_cell ? Cell(LayoutOf({.width = 20, .height = 20, .rows = 1}), 3)
                             : Cell(LayoutOf({}), 0x1F5);
    const std::size_t room = c.room == Room::kAllButTheTerminator ? 11 + DataBytes(cell) : c.bytes;
    ASSERT_GE(held_, room);
    const std::size_t filler =
        c.room == Room::kTheWholeCellInTheBuffer ? HeaderBytes(cell.layout) : held_ - room;
    cell.rows.Start(cell.frame_colour);
    const Outcome encoded = WriteCellAfter(cell, filler);
    EXPECT_EQ(encoded.status, Status::kCantWriteOutput) << "the disk is full";
    EXPECT_EQ(encoded.err, WriteFailure());
    EXPECT_EQ(encoded.out, "");
  }
}

}  // namespace
