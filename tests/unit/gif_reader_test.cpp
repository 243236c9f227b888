// The GIF stream reader: signature, scale and centring, colour and grey tables,
// the block loop, and files that are odd, cut short or corrupt.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "host/memory.h"
#include "tessella/gif_reader.h"
#include "tessella/input_state.h"
#include "tessella/layout.h"
#include "tessella/line_sink.h"
#include "tessella/line_store.h"
#include "tessella/memory.h"
#include "tessella/report.h"
#include "tests/support/gif_bytes.h"
#include "tests/support/gif_files.h"
#include "tests/support/layout.h"

using namespace tessella;

namespace {

using Bytes = std::vector<std::uint8_t>;
using testing_support::GifBuilder;
using testing_support::Rgb;

// Read hands back everything the report told as one string, and the tests compare the whole of it,
// so a second message or changed wording fails as well.
const char* const kDecompressError = "Error during decompress\n";

// Entry 1 is the brightest, with a sum of 180 against 0, 90 and 60, so the grey levels must come
// out as 0, 255, 127 and 85.
const std::vector<Rgb> kGreys = {{0, 0, 0}, {60, 60, 60}, {30, 30, 30}, {20, 20, 20}};
// The reds 10, 200, 0 and 90 all differ, so the red sum of a cell with one pixel tells which index
// was drawn. Entry 3 alone is grey; the other three make the table count as coloured.
const std::vector<Rgb> kColours = {{10, 20, 30}, {200, 100, 50}, {0, 0, 255}, {90, 90, 90}};

// One run's reading state, reused file after file as the input loop does, on
// the cells of the default sheet.
struct Reader {
  // The store must have its directory, pool and line buffers before Read can map a line. The Near
  // total is taken last, so it includes these line buffers and Read can tell whatever a file adds
  // on top.
  Reader() : layout(testing_support::LayoutOf({})), memory(heap), sink(layout, state, store) {
    store.AllocateDirectory(memory, layout);
    store.AllocatePool(memory);
    store.AllocateLineBuffers(memory);
    near_in_use = heap.InUse(host::MemoryKind::Near);
  }
  // Signature and the rest, as the input loop runs them; the messages the
  // input loop tells for the outcome (the reader itself prints nothing).
  std::string Read(const Bytes& file) {
    // Clears the cells only. The colour tables in state and the decoder live on from file to file,
    // and several tests rely on that.
    store.Reset();
    InputStream stream{std::span<const std::uint8_t>(file)};
    GifInput input{stream, state, decoder, sink, heap, frame};
    // The capture spans both calls and has to be closed on the way out whatever the status, since
    // googletest allows one stdout capture at a time.
    testing::internal::CaptureStdout();
    status = ReadSignature(stream);
    // Kept apart from status, which ReadGif overwrites: a file can pass the signature and still
    // end in a format error.
    accepted = status == Status::kOk;
    if (accepted) status = ReadGif(input);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    CollectedReport report;
    if (status != Status::kOk) report.Tell(status);
    const std::string printed = report.ProgressText();
    rest.clear();
    // Drains what the reader did not consume. The int is needed because kEnd has to stay distinct
    // from a real 0xFF byte, which a narrower type could confuse with it.
    for (int byte; (byte = stream.Get()) != InputStream::kEnd;) rest.push_back(static_cast<std::uint8_t>(byte));
    // Checked after failed files too, so each way out of ReadGif has to return the Near memory it
    // took.
    EXPECT_EQ(heap.InUse(host::MemoryKind::Near), near_in_use) << "line buffer not given back";
    return printed;
  }
  // A mapped line holds the pixel counts from offset 0 and the red, green and blue sums at their
  // layout offsets. The values are sums, not averages: 40 pixels of red 200 in one cell read 8000.
  PixelSum Count(int x, int y) { return store.MapLine(y)[x]; }
  PixelSum Red(int x, int y) { return store.MapLine(y)[layout.red_offset + x]; }
  PixelSum Green(int x, int y) { return store.MapLine(y)[layout.green_offset + x]; }
  PixelSum Blue(int x, int y) { return store.MapLine(y)[layout.blue_offset + x]; }
  // The smallest rectangle holding every cell that got a pixel: x0, y0, x1, y1.
  std::vector<int> Covered() {
    // The start values are beyond any cell on either side, so the first hit sets all four. With no
    // hit the box comes back inverted, with -1 as its right and bottom.
    std::vector<int> box = {1 << 20, 1 << 20, -1, -1};
    for (int y = 0; y < layout.sample_height; ++y) {
      for (int x = 0; x < layout.sample_width; ++x) {
        if (Count(x, y) == 0) continue;
        box = {std::min(box[0], x), std::min(box[1], y), std::max(box[2], x), std::max(box[3], y)};
      }
    }
    return box;
  }
  // A sampled pixel adds one to a single cell however much the screen is shrunk, so this total
  // equals the number of pixels drawn: 10000 for a 100 x 100 image squeezed into about 15 x 15
  // cells.
  std::uint64_t TotalCount() {
    std::uint64_t total = 0;
    for (int y = 0; y < layout.sample_height; ++y) {
      for (int x = 0; x < layout.sample_width; ++x) total += Count(x, y);
    }
    return total;
  }

  // Members are built in this order, not in that of the initialiser list. The heap has to precede
  // memory, and layout, store and state have to precede sink, which is constructed from them.
  host::Heap heap;
  Layout layout;
  Memory memory;
  LineStore store;
  InputState state;
  LzwDecoder decoder;
  LineSink sink;
  std::uint16_t frame = 0;      // the image sampled; 0 for all
  std::size_t near_in_use = 0;  // what set-up holds
  bool accepted = false;
  Status status = Status::kOk;
  bool format_error() const { return status == Status::kFormatError; }
  Bytes rest;  // what the reader left unread
};

TEST(GifReader, SignatureNeedsUpperCaseGifWhateverTheVersion) {
  struct Case {
    std::string header;
    bool accepted;
  };
  // Three bytes decide. "GIF" alone is accepted and also gives no message afterwards, as a file
  // that stops before its first block is not an error.
  const Case cases[] = {{"GIF87a", true}, {"GIF89a", true}, {"GIF00z", true}, {"GIF", true},
                        {"gif89a", false}, {"Gif89a", false}, {"GIX89a", false}, {"GI", false},
                        {"", false},       {"\x89PNG\r\n", false}};
  for (const Case& c : cases) {
    Reader reader;
    const std::string printed = reader.Read(Bytes(c.header.begin(), c.header.end()));
    EXPECT_EQ(reader.accepted, c.accepted) << c.header;
    EXPECT_EQ(printed, c.accepted ? "" : "Not a valid GIF file\n") << c.header;
  }
}

TEST(GifReader, ScaleAndCentringOfTheLogicalScreen) {
  struct Case {
    unsigned width, height;
    std::uint16_t scale_to, scale_from, margin_left, margin_top;
  };
  // The sheet is 210 x 148 cells and a screen is never enlarged. For 640 x 480, 148/480 is smaller
  // than 210/640, so height decides: the width becomes 640 * 148 / 480 = 197 and margin_left (210
  // - 197) / 2 = 6. For 320 x 200 width decides, the height becomes 131 and margin_top 8. At 420 x
  // 296 both ratios are one half and the height pair is the one stored. A 65535 x 1 screen shrinks
  // to height 0, hence margin_top 74. With one side zero, the other still gives the scale.
  const Case cases[] = {{640, 480, 148, 480, 6, 0},     {320, 200, 210, 320, 0, 8},
                        {100, 50, 100, 100, 55, 49},    {420, 296, 148, 296, 0, 0},
                        {1000, 1000, 148, 1000, 31, 0}, {65535, 1, 210, 65535, 0, 74},
                        {0, 30, 30, 30, 105, 59},       {30, 0, 30, 30, 90, 74}};
  for (const Case& c : cases) {
    Reader reader;
    EXPECT_EQ(reader.Read(GifBuilder().Screen(c.width, c.height).Trailer().bytes), "");
    EXPECT_EQ(reader.state.width, c.width);
    EXPECT_EQ(reader.state.height, c.height);
    EXPECT_EQ(reader.sink.geometry().scale_to, c.scale_to) << c.width << "x" << c.height;
    EXPECT_EQ(reader.sink.geometry().scale_from, c.scale_from) << c.width << "x" << c.height;
    EXPECT_EQ(reader.sink.geometry().margin_left, c.margin_left) << c.width << "x" << c.height;
    EXPECT_EQ(reader.sink.geometry().margin_top, c.margin_top) << c.width << "x" << c.height;
    EXPECT_EQ(reader.format_error(), false);
  }
}

TEST(GifReader, ImagePlacedByItsScaledPosition) {
  Reader reader;
  const GifBuilder file = GifBuilder()
                              .Screen(1000, 1000, kColours)
                              .Image(900, 900, 100, 100)
                              .Pixels(Bytes(100 * 100, 1))
                              .Trailer();
  EXPECT_EQ(reader.Read(file.bytes), "");
  // The position is scaled without the margin: 900 * 148 / 1000 = 133, cut down from 133.2.
  EXPECT_EQ(reader.sink.image().left, 133);
  EXPECT_EQ(reader.sink.image().top, 133);
  // Across, margin_left 31 is added to 133, giving 164; down, the margin is 0. The 100 pixels
  // shrink to 14.8 cells and so touch 15 each way.
  EXPECT_EQ(reader.Covered(), (std::vector<int>{164, 133, 178, 147}));
  EXPECT_EQ(reader.TotalCount(), 100u * 100u);
  // Every pixel has index 1, whose red is 200, so the sum must be 200 times however many pixels
  // fell into this cell.
  EXPECT_EQ(reader.Red(170, 140), 200u * reader.Count(170, 140));
}

TEST(GifReader, FixturesAreValidGifs) {
  // The hand-made files of these tests decode the same with giflib.
  const GifBuilder file = GifBuilder()
                              .Screen(7, 3, kColours)
                              .Image(1, 1, 3, 2, kGreys, 0x40)
                              .Pixels({0, 1, 2, 3, 2, 1})
                              .Trailer();
  std::string error;
  // The error text is passed on to the assertion below, which also has to come before any use of
  // decoded, since that is empty on failure.
  const auto decoded = testing_support::DecodeBytesWithGiflib(file.String(), &error);
  ASSERT_TRUE(decoded) << error;
  ASSERT_EQ(decoded->frames.size(), 1u);
  // Stored in pass order: rows 0 then 1.
  EXPECT_EQ(decoded->frames[0].pixels, (Bytes{0, 1, 2, 3, 2, 1}));
  EXPECT_EQ(decoded->frames[0].local_colors, kGreys);
}

TEST(GifReader, BlackAndWhiteWhileEveryActiveTableIsGrey) {
  struct Case {
    const char* name;
    GifBuilder file;
    bool expected;
  };
  const Bytes pixels = {0, 1, 2, 3};
  // The mark is decided by the entries an image actually draws with. A coloured global table
  // without an image leaves it true, and a grey local table of four entries replaces all four
  // coloured ones before the image counts.
  const Case cases[] = {
      {"grey global, coloured local",
       GifBuilder().Screen(4, 1, kGreys).Image(0, 0, 4, 1, kColours).Pixels(pixels).Trailer(), false},
      {"coloured global, no image", GifBuilder().Screen(4, 1, kColours).Trailer(), true},
      {"grey global, image", GifBuilder().Screen(4, 1, kGreys).Image(0, 0, 4, 1).Pixels(pixels).Trailer(),
       true},
      {"coloured global, image",
       GifBuilder().Screen(4, 1, kColours).Image(0, 0, 4, 1).Pixels(pixels).Trailer(), false},
      {"coloured global, grey local",
       GifBuilder().Screen(4, 1, kColours).Image(0, 0, 4, 1, kGreys).Pixels(pixels).Trailer(), true},
  };
  for (const Case& c : cases) {
    Reader reader;
    reader.Read(c.file.bytes);
    EXPECT_EQ(reader.state.all_grey, c.expected) << c.name;
  }
}

TEST(GifReader, GreyLevelsScaledToTheBrightestEntry) {
  struct Case {
    std::vector<Rgb> table;
    std::vector<std::uint16_t> grey;
  };
  // Each level is 255 * (r + g + b) / brightest sum, rounded down. In the last table the sums are
  // 255, 255, 765 and 3, giving 85, 85, 255 and 1. An all-black table has a brightest sum of 0 and
  // must give zeros without dividing by it.
  const Case cases[] = {
      {kGreys, {0, 255, 127, 85}},
      {{{0, 0, 0}, {0, 0, 0}}, {0, 0}},
      {{{255, 0, 0}, {0, 0, 255}, {255, 255, 255}, {1, 1, 1}}, {85, 85, 255, 1}},
  };
  for (const Case& c : cases) {
    // A new Reader for each table, because entries of an earlier file would otherwise stay in
    // state.
    Reader reader;
    reader.Read(GifBuilder().Screen(2, 1).Image(0, 0, 2, 1, c.table).Pixels({0, 1}).Trailer().bytes);
    // Compares the entries of this table only; those above it are not part of the case.
    const std::vector<std::uint16_t> grey(reader.state.grey, reader.state.grey + c.grey.size());
    EXPECT_EQ(grey, c.grey);
  }
}

TEST(GifReader, LocalTableOverwritesAndIsInheritedByTheNextImage) {
  const std::vector<Rgb> local = {{11, 12, 13}, {21, 22, 23}};
  // A 20 x 10 screen is not shrunk: margin_left 95, margin_top 69; column i at 96 + i.
  const GifBuilder file = GifBuilder()
                              .Screen(20, 10, kColours)
                              .Image(0, 0, 2, 1)
                              .Pixels({1, 2})
                              .Image(0, 2, 2, 1, local)
                              .Pixels({0, 1})
                              .Image(0, 5, 2, 1)
                              .Pixels({1, 2})
                              .Trailer();
  Reader reader;
  EXPECT_EQ(reader.Read(file.bytes), "");
  // Image column 0 lands one cell right of margin_left 95, while row 0 lands on margin_top itself.
  // The screen is not shrunk, so a cell holds one pixel and its sum is the table entry itself.
  EXPECT_EQ(reader.Red(96, 69), 200u);   // global entry 1
  EXPECT_EQ(reader.Red(96, 71), 11u);    // local entry 0
  EXPECT_EQ(reader.Red(96, 74), 21u);    // the local entry 1 stays for the third image
  EXPECT_EQ(reader.Green(96, 74), 22u);
  EXPECT_EQ(reader.Blue(97, 74), 255u);  // global entry 2, which the local table did not cover
  EXPECT_EQ(reader.Count(97, 74), 1u);

  // A file without any table keeps what the file before it left.
  reader.Read(GifBuilder().Screen(2, 1).Image(0, 0, 2, 1).Pixels({0, 1}).Trailer().bytes);
  // The same Reader goes on, and neither the cleared store nor the new file touches the tables.
  EXPECT_EQ(reader.state.red[1], 21);
  EXPECT_EQ(reader.state.blue[2], 255);
  // 255 * 36 / 66 = 139. Entry 3 is still (90, 90, 90) with a sum of 270, which would give 34, so
  // the brightest is sought among the first two entries only.
  EXPECT_EQ(reader.state.grey[0], 255 * (11 + 12 + 13) / (21 + 22 + 23)) << "from entries left";
}

TEST(GifReader, ExtensionsAndStrayBytesChangeNothing) {
  const Bytes pixels = {0, 1, 2, 3, 3, 2, 1, 0};
  // The graphic control sets the transparent flag with index 2, which the pixels do use. As frame
  // is 0 here, those pixels must still be counted. The stray bytes include none of 0x21, 0x2C and
  // 0x3B, the values that open a block or end the file.
  const Bytes extensions[] = {
      {0x21, 0xFE, 5, 'h', 'e', 'l', 'l', 'o', 0},                              // comment
      {0x21, 0xF9, 4, 0x05, 10, 0, 2, 0},                                        // graphic control
      {0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1, 0, 0, 0},
      {0x21, 0x01, 12, 0, 0, 0, 0, 8, 0, 8, 0, 1, 1, 0, 1, 2, 'h', 'i', 0},    // plain text
      {0x21, 0x2A, 0},                                                           // unknown label
      {0x00, 0x00, 0xFF, 0x11},                                                  // stray bytes
  };
  // The reference drawing; every cell of the other files is held against it.
  Reader plain;
  plain.Read(GifBuilder().Screen(4, 2, kColours).Image(0, 0, 4, 2).Pixels(pixels).Trailer().bytes);
  for (const Bytes& extension : extensions) {
    Reader reader;
    const GifBuilder file = GifBuilder()
                                .Screen(4, 2, kColours)
                                .Raw(extension)
                                .Image(0, 0, 4, 2)
                                .Pixels(pixels)
                                .Raw(extension)
                                .Trailer();
    EXPECT_EQ(reader.Read(file.bytes), "");
    EXPECT_EQ(reader.format_error(), false);
    // Walks the whole sheet of 210 x 148 cells. ASSERT leaves the test at the first difference
    // instead of listing thousands.
    for (int y = 0; y < 148; ++y) {
      for (int x = 0; x < 210; ++x) {
        ASSERT_EQ(reader.Count(x, y), plain.Count(x, y));
        ASSERT_EQ(reader.Red(x, y), plain.Red(x, y));
      }
    }
  }
}

TEST(GifReader, ExtensionCutShortEndsTheFile) {
  Reader reader;
  // The sub-block announces 200 bytes and has one. Running out of file inside an extension is a
  // quiet end, unlike running out inside image data.
  EXPECT_EQ(reader.Read(GifBuilder().Screen(4, 2).Raw({0x21, 0xFE, 200, 'x'}).bytes), "");
  EXPECT_EQ(reader.format_error(), false);
}

TEST(GifReader, NothingAfterTheTrailerIsRead) {
  const GifBuilder file =
      GifBuilder().Screen(4, 1, kColours).Trailer().Image(0, 0, 4, 1).Pixels({1, 1, 1, 1}).Trailer();
  Reader reader;
  EXPECT_EQ(reader.Read(file.bytes), "");
  EXPECT_EQ(reader.TotalCount(), 0u);
  // Skips 6 bytes of signature, 7 of screen descriptor, 4 * 3 of colour table and the trailer
  // byte, so the comparison begins with the image that follows the trailer.
  const Bytes after_trailer(file.bytes.begin() + 6 + 7 + 12 + 1, file.bytes.end());
  EXPECT_EQ(reader.rest, after_trailer);
}

TEST(GifReader, ImageOfWidthZeroFailsAfterItsTables) {
  const GifBuilder file = GifBuilder()
                              .Screen(100, 100, kColours)
                              .Image(40, 60, 0, 5, kGreys)
                              .Pixels({1, 2, 3})
                              .Trailer();
  Reader reader;
  EXPECT_EQ(reader.Read(file.bytes), kDecompressError);
  EXPECT_EQ(reader.format_error(), true);
  EXPECT_EQ(reader.state.grey[1], 255) << "the grey table is built first";
  EXPECT_EQ(reader.state.red[1], 60) << "the local table is read first";
  EXPECT_EQ(reader.sink.image().left, 40);
  EXPECT_EQ(reader.sink.image().top, 60);
  EXPECT_EQ(reader.TotalCount(), 0u);
  ASSERT_FALSE(reader.rest.empty());
  // The 2 is the minimum code size, the first byte of the image data. Finding it here shows that
  // the descriptor and the local table were consumed and nothing beyond them.
  EXPECT_EQ(reader.rest.front(), 2) << "the image data is left unread";
}

TEST(GifReader, ImageOfWidth65535IsDecoded) {
  Bytes pixels(65535);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i % 4);
  const GifBuilder file =
      GifBuilder().Screen(65535, 1, kColours).Image(0, 0, 65535, 1).Pixels(pixels).Trailer();
  Reader reader;
  EXPECT_EQ(reader.Read(file.bytes), "");
  EXPECT_EQ(reader.TotalCount(), 65535u);
  // The height scales to 0, so margin_top is 148 / 2 = 74 and the only row falls on that line.
  EXPECT_EQ(reader.Covered(), (std::vector<int>{0, 74, 209, 74}));
  // 65535 columns into 210: column 0 takes columns 0 to 311, column 209
  // takes 65222 to 65534 (the step of the very last column is held at the edge).
  EXPECT_EQ(reader.Count(0, 74), 312u);
  // The counts fit column i going to cell (i + 1) * 210 / 65535, rounded down. Column 311 gives
  // 312 * 210 / 65535 = 0 and column 312 gives 1; column 65534 gives 210, which is held at 209.
  EXPECT_EQ(reader.Count(209, 74), 313u);
}

TEST(GifReader, ZeroByZeroScreenIsAFormatError) {
  const GifBuilder file =
      GifBuilder().Screen(0, 0, kColours).Image(0, 0, 2, 1).Pixels({1, 1}).Trailer();
  Reader reader;
  EXPECT_EQ(reader.Read(file.bytes), kDecompressError);
  EXPECT_EQ(reader.format_error(), true);
  EXPECT_EQ(reader.state.red[1], 200) << "its global table is read";
  EXPECT_EQ(reader.TotalCount(), 0u);
  // The 25 bytes are the signature, the screen descriptor and the four-entry table. The file is
  // refused after that table, before the image is looked at.
  EXPECT_EQ(reader.rest.size(), file.bytes.size() - (6 + 7 + 12)) << "nothing after the table";
}

TEST(GifReader, EveryMinimumCodeSizeByteEnds) {
  for (int size = 0; size < 256; ++size) {
    // One sub-block of six bytes whose content varies with size and wraps at 256; it is not meant
    // to be a sensible code stream.
    Bytes data = {static_cast<std::uint8_t>(size), 6};
    for (int i = 0; i < 6; ++i) data.push_back(static_cast<std::uint8_t>(0x5A + 37 * i + size));
    data.push_back(0);
    const GifBuilder file = GifBuilder().Screen(3, 3, kColours).Image(0, 0, 3, 3).Raw(data).Trailer();
    Reader reader;
    const std::string printed = reader.Read(file.bytes);
    // Sizes outside 2 to 8 must be refused. Inside that range the bytes may decode or fail, and
    // the test only asks that reading ends with one of the two known results.
    if (size < 2 || size > 8) {
      EXPECT_EQ(printed, kDecompressError) << size;
      EXPECT_EQ(reader.format_error(), true) << size;
    } else {
      EXPECT_TRUE(printed.empty() || printed == kDecompressError) << size << ": " << printed;
    }
  }
}

TEST(GifReader, DecodingFailuresReportOnceAndStopTheFile) {
  struct Case {
    const char* name;
    Bytes data;  // image data of a 2 x 2 image, size 2
  };
  // Codes are packed low bit first and are 3 bits wide at size 2, where 4 is clear and 5 is end.
  // 0xC4 0x0B reads 100, 000, 111, 101: clear, 0, 7, end. After clear and one pixel the next free
  // code is 6, so 7 is beyond it. 0x7C 0x01 gives 7 right after the clear, where only a pixel from
  // 0 to 3 can stand. In the last case the second 7 is already 4 bits wide.
  const Case cases[] = {
      {"code beyond the next free code", {2, 2, 0xC4, 0x0B, 0}},  // clear, 0, 7, end
      {"first code not a pixel", {2, 2, 0x7C, 0x01, 0}},          // clear, 7, end
      {"bad code size", {9, 1, 0, 0}},
      {"self-linked entry", {2, 3, 0xC4, 0x71, 0x05, 0}},  // clear, 0, 7, 0, 7, end
  };
  for (const Case& c : cases) {
    GifBuilder file = GifBuilder().Screen(2, 2, kColours).Image(0, 0, 2, 2).Raw(c.data);
    // A sound image and a second broken one follow the first failure, and the result must still be
    // exactly one message.
    file.Image(0, 0, 2, 2).Pixels({1, 1, 1, 1}).Image(0, 0, 2, 2).Raw(c.data).Trailer();
    Reader reader;
    EXPECT_EQ(reader.Read(file.bytes), kDecompressError) << c.name;
    EXPECT_EQ(reader.format_error(), true) << c.name;
  }
  {
    Reader reader;
    // Two data bytes are announced and the file ends after one, which holds a clear and the start
    // of the pixels.
    const GifBuilder cut = GifBuilder().Screen(2, 2, kColours).Image(0, 0, 2, 2).Raw({2, 2, 0x84});
    EXPECT_EQ(reader.Read(cut.bytes), kDecompressError) << "cut inside the data";
    EXPECT_EQ(reader.format_error(), true);
  }
  // The next file starts clean.
  Reader reader;
  // The broken file and the sound one go through the same Reader, so the failure has every chance
  // to leak through the decoder it shares.
  reader.Read(GifBuilder().Screen(2, 1).Image(0, 0, 2, 1).Raw({2, 2, 0x7C, 0x01, 0}).Trailer().bytes);
  EXPECT_EQ(reader.format_error(), true);
  EXPECT_EQ(reader.Read(GifBuilder().Screen(2, 1).Image(0, 0, 2, 1).Pixels({1, 1}).Trailer().bytes), "");
  EXPECT_EQ(reader.format_error(), false);
  EXPECT_EQ(reader.decoder.bad_code_count, 0);
}

TEST(GifReader, MissingBytesReadAsFF) {
  Reader reader;
  // Cut after the packed byte of the screen: the background reads 255.
  EXPECT_EQ(reader.Read({'G', 'I', 'F', '8', '9', 'a', 4, 0, 2, 0, 0}), "");
  // The packed byte is 0, so no colour table is expected and the file simply ends where its first
  // block would begin.
  EXPECT_EQ(reader.state.background, 255);
  EXPECT_EQ(reader.format_error(), false);
  // Cut inside an image descriptor: its size reads 65535, then the data is missing.
  EXPECT_EQ(reader.Read(GifBuilder().Screen(4, 2, kColours).Raw({0x2C, 0, 0, 0, 0}).bytes),
            kDecompressError);
  // The descriptor fields are stored before decoding fails, so they can still be looked at after
  // the error.
  EXPECT_EQ(reader.sink.image().width, 65535);
  EXPECT_EQ(reader.sink.image().height, 65535);
}

TEST(GifReader, CutFilesNeverHangOrCrash) {
  Bytes pixels(40 * 30);
  // Steps of 7 modulo 16 visit all sixteen values, matching the local table of 16 entries and the
  // code size 4 used below.
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 7 % 16);
  const GifBuilder file = GifBuilder()
                              .Screen(40, 30, kColours)
                              .Raw({0x21, 0xF9, 4, 0, 0, 0, 0, 0})
                              .Image(0, 0, 40, 30, std::vector<Rgb>(16, Rgb{1, 2, 3}), 0x40)
                              .Pixels(pixels, 4)
                              .Trailer();
  Reader reader;
  // One Reader takes all the cuts in turn, so whatever a broken file leaves behind meets the next
  // one, and the memory check in Read runs for each length.
  for (std::size_t cut = 0; cut < file.bytes.size(); ++cut) {
    const Bytes part(file.bytes.begin(), file.bytes.begin() + static_cast<std::ptrdiff_t>(cut));
    const std::string printed = reader.Read(part);
    EXPECT_TRUE(printed.empty() || printed == kDecompressError || printed == "Not a valid GIF file\n")
        << cut;
    // A cut file may draw part of the image, but never more than its 1200 pixels.
    EXPECT_LE(reader.TotalCount(), pixels.size()) << cut;
  }
  EXPECT_EQ(reader.Read(file.bytes), "");
  EXPECT_EQ(reader.TotalCount(), pixels.size());
}

TEST(InputStream, FileAndMemoryGiveTheSameBytes) {
  Bytes bytes(200000);
  // The i / 256 term keeps the pattern from repeating every 256 bytes, so a position that is off
  // by 256 gives a different value.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 31 + i / 256);
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
  // C requires a repositioning between writing and reading the same stream; it also sets the
  // reader at byte 0.
  std::rewind(file);
  InputStream from_file(file);
  InputStream from_memory{std::span<const std::uint8_t>(bytes)};
  // Skips that cross the 64 KB buffer, single bytes and words in between.
  for (std::size_t step : {1u, 70000u, 3u, 65536u, 1u}) {
    // With three bytes read after each skip, the five rounds end at byte 135556 of 200000, so
    // every skip here must succeed.
    EXPECT_TRUE(from_file.Skip(step));
    EXPECT_TRUE(from_memory.Skip(step));
    EXPECT_EQ(from_file.Get(), from_memory.Get());
    EXPECT_EQ(from_file.Word(), from_memory.Word());
  }
  // A skip past the end reports false and leaves the stream at its end, as the reads below
  // confirm. Get tells the end apart, whereas Byte and Word stand in set bits for what is missing.
  EXPECT_FALSE(from_file.Skip(bytes.size()));
  EXPECT_FALSE(from_memory.Skip(bytes.size()));
  EXPECT_EQ(from_file.Get(), InputStream::kEnd);
  EXPECT_EQ(from_memory.Get(), InputStream::kEnd);
  EXPECT_EQ(from_file.Byte(), 0xFF);
  EXPECT_EQ(from_memory.Word(), 0xFFFF);
  std::fclose(file);
}

// Graphic Control Extensions: a transparent index, with its flag clear, and
// ones that are malformed (first sub-block not 4 bytes) or cut short.
Bytes Control(std::uint8_t flags, std::uint8_t index) {
  return GifBuilder().GraphicControl(flags, 10, index).bytes;
}

// Three 4 x 1 images at rows 0, 2 and 4 of a 4 x 6 screen (not shrunk: column
// i at 104 + i, row j on line 71 + j), each of its own index: 1, 2, 3.
GifBuilder ThreeImages(const Bytes& before_each = {}) {
  GifBuilder file;
  file.Screen(4, 6, kColours);
  for (std::uint8_t i = 1; i <= 3; ++i) {
    // Image i is filled with index i alone, so the colour found on a line shows which image was
    // drawn there.
    file.Raw(before_each).Image(0, 2 * (i - 1), 4, 1).Pixels(Bytes(4, i));
  }
  return file.Trailer();
}

TEST(GifReaderFrame, OnlyTheChosenImageIsSampled) {
  struct Case {
    std::uint16_t frame;
    std::vector<int> rows;  // the sample lines that got pixels
  };
  // Images are counted from 1. A number beyond the last one, here 4 or 65535, draws nothing and is
  // not an error.
  const Case cases[] = {{0, {71, 73, 75}}, {1, {71}}, {2, {73}}, {3, {75}}, {4, {}}, {65535, {}}};
  for (const Case& c : cases) {
    Reader reader;
    reader.frame = c.frame;
    EXPECT_EQ(reader.Read(ThreeImages().bytes), "") << c.frame;
    std::vector<int> rows;
    for (int y = 0; y < 148; ++y) {
      // Column 104 holds the first pixel of each image: margin_left is (210 - 4) / 2 = 103, and
      // column 0 falls one further.
      if (reader.Count(104, y) != 0) rows.push_back(y);
    }
    EXPECT_EQ(rows, c.rows) << c.frame;
    EXPECT_EQ(reader.TotalCount(), 4 * c.rows.size()) << c.frame;
    if (!c.rows.empty() && c.frame != 0) {
      EXPECT_EQ(reader.Red(105, c.rows[0]), kColours[c.frame].r) << c.frame;
    }
    EXPECT_FALSE(reader.format_error()) << c.frame;
  }
}

// The images before the sampled one are passed over undecoded: a broken code
// stream, a descriptor no image could have, a coloured local table leave no
// trace; the sampled image is read, and nothing after it.
TEST(GifReaderFrame, ImagesPassedOverLeaveNoTrace) {
  const std::vector<Rgb> local = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}};
  // Every 3-bit code here is 7, with no clear at the start, so decoding this data has to fail.
  const Bytes broken_codes = {2, 3, 0xFF, 0xFF, 0xFF, 0};  // codes beyond every free one
  const GifBuilder file = GifBuilder()
                            .Screen(4, 6, kGreys)
                            .Image(0, 0, 4, 1, local)
                            .Raw(broken_codes)
                            .Image(0, 0, 0, 1)  // no columns
                            .Pixels({1})
                            .Image(0, 2, 4, 1)
                            .Pixels({1, 2, 3, 1})
                            .Raw({0x21, 0xFE, 200, 'x'});  // cut short: never read
  Reader reader;
  reader.frame = 3;
  EXPECT_EQ(reader.Read(file.bytes), "");
  EXPECT_FALSE(reader.format_error());
  EXPECT_TRUE(reader.state.all_grey) << "the coloured local table was not read";
  EXPECT_EQ(reader.state.red[1], 60);
  // Only the four pixels of the third image count. The passed-over images lie on another line, so
  // a trace of them would raise this total.
  EXPECT_EQ(reader.TotalCount(), 4u);
  EXPECT_EQ(reader.Red(104, 73), 60u);
  EXPECT_EQ(reader.Red(105, 73), 30u);
  EXPECT_EQ(reader.rest, (Bytes{0, 0x21, 0xFE, 200, 'x'})) << "the decoder leaves the terminator";

  // The same images summed: the broken one is an error and ends the file.
  Reader all;
  // With frame 0 the first image is decoded, so its coloured table is read and then its codes
  // fail.
  EXPECT_EQ(all.Read(file.bytes), kDecompressError);
  EXPECT_FALSE(all.state.all_grey);
}

// Caption marks follow the sampled image: its own table decides the grey mark,
// its own decoding the error mark.
TEST(GifReaderFrame, MarksFollowTheSampledImage) {
  const Bytes broken_codes = {2, 3, 0xFF, 0xFF, 0xFF, 0};
  const GifBuilder file = GifBuilder()
                            .Screen(4, 6, kGreys)
                            .Image(0, 0, 4, 1, kColours)
                            .Pixels({1, 1, 1, 1})
                            .Image(0, 2, 4, 1)
                            .Raw(broken_codes)
                            .Trailer();
  struct Case {
    std::uint16_t frame;
    bool all_grey, format_error;
  };
  // Image 1 brings the coloured table and decodes; image 2 draws with the grey global table and
  // has broken codes. Frame 0 meets both, frames 1 and 2 one each. Frame 3 does not exist, so both
  // images are passed over and neither mark is set.
  const Case cases[] = {{0, false, true}, {1, false, false}, {2, true, true}, {3, true, false}};
  for (const Case& c : cases) {
    Reader reader;
    reader.frame = c.frame;
    reader.Read(file.bytes);
    EXPECT_EQ(reader.state.all_grey, c.all_grey) << c.frame;
    EXPECT_EQ(reader.format_error(), c.format_error) << c.frame;
  }
}

TEST(GifReaderFrame, GraphicControlGivesTheNextImageItsTransparentIndex) {
  struct Case {
    const char* name;
    GifBuilder file;
    std::uint16_t frame;
    PixelSum count;  // pixels of the sampled image that were added
  };
  const Bytes no_extension;
  // Image 2 is all index 2, so a count of 0 means transparency applied and 4 that it did not. Bit
  // 0 of the flags decides: 0x1D has it set. An extension holds for the next image only, even a
  // passed-over one. A comment or a malformed extension in between leaves it standing, while a
  // well-formed one with the flag clear cancels it. With frame 0 all 12 pixels are added
  // regardless.
  const Case cases[] = {
      {"transparent 2", ThreeImages(Control(0x01, 2)), 2, 0},
      {"transparent 2, other bits set", ThreeImages(Control(0x1D, 2)), 2, 0},
      {"index of no pixel", ThreeImages(Control(0x01, 3)), 2, 4},
      {"flag clear", ThreeImages(Control(0x00, 2)), 2, 4},
      {"first sub-block of 3", ThreeImages({0x21, 0xF9, 3, 0x01, 10, 2, 0}), 2, 4},
      {"first sub-block of 5", ThreeImages({0x21, 0xF9, 5, 0x01, 10, 0, 2, 2, 0}), 2, 4},
      {"empty", ThreeImages({0x21, 0xF9, 0}), 2, 4},
      {"other label", ThreeImages({0x21, 0xFE, 4, 0x01, 10, 0, 2, 0}), 2, 4},
      {"more sub-blocks after", ThreeImages({0x21, 0xF9, 4, 0x01, 10, 0, 2, 1, 9, 0}), 2, 0},
      {"before the image passed over only",
       GifBuilder().Screen(4, 6, kColours).Raw(Control(0x01, 2)).Image(0, 0, 4, 1)
           .Pixels(Bytes(4, 2)).Image(0, 2, 4, 1).Pixels(Bytes(4, 2)).Trailer(), 2, 4},
      {"comment between", GifBuilder().Screen(4, 6, kColours).Raw(Control(0x01, 2))
           .Raw({0x21, 0xFE, 1, 'x', 0}).Image(0, 2, 4, 1).Pixels(Bytes(4, 2)).Trailer(), 1, 0},
      {"malformed one after", GifBuilder().Screen(4, 6, kColours).Raw(Control(0x01, 2))
           .Raw({0x21, 0xF9, 2, 1, 1, 0}).Image(0, 2, 4, 1).Pixels(Bytes(4, 2)).Trailer(), 1, 0},
      {"one without flag after", GifBuilder().Screen(4, 6, kColours).Raw(Control(0x01, 2))
           .Raw(Control(0x00, 2)).Image(0, 2, 4, 1).Pixels(Bytes(4, 2)).Trailer(), 1, 4},
      {"summing every image: ignored", ThreeImages(Control(0x01, 2)), 0, 12},
  };
  for (const Case& c : cases) {
    Reader reader;
    reader.frame = c.frame;
    // Malformed extensions must not produce a message either; they are skipped like unknown ones.
    EXPECT_EQ(reader.Read(c.file.bytes), "") << c.name;
    EXPECT_EQ(reader.TotalCount(), c.count) << c.name;
  }
}

TEST(GifReaderFrame, ExtensionCutShortSetsNothing) {
  // The cuts fall after the label, after the size, just before the transparent index, and inside a
  // sub-block of the wrong size.
  const Bytes cut[] = {{0x21, 0xF9}, {0x21, 0xF9, 4}, {0x21, 0xF9, 4, 1, 0, 0}, {0x21, 0xF9, 7, 1}};
  for (const Bytes& extension : cut) {
    Reader reader;
    reader.frame = 1;
    EXPECT_EQ(reader.Read(GifBuilder().Screen(4, 2, kColours).Raw(extension).bytes), "");
    EXPECT_FALSE(reader.format_error());
    EXPECT_EQ(reader.TotalCount(), 0u);
    // The reader has to run to the end of the file rather than stop at the odd extension.
    EXPECT_TRUE(reader.rest.empty());
  }
}

// A partly transparent image in a fixture giflib reads back the same way.
TEST(GifReaderFrame, TransparentFixtureIsWhatGiflibReads) {
  const GifBuilder file = GifBuilder()
                            .Screen(4, 1, kColours)
                            .Raw(Control(0x01, 2))
                            .Image(0, 0, 4, 1)
                            .Pixels({2, 1, 2, 3})
                            .Trailer();
  const auto decoded = testing_support::DecodeBytesWithGiflib(file.String());
  ASSERT_TRUE(decoded);
  ASSERT_EQ(decoded->frames.size(), 1u);
  Reader reader;
  reader.frame = 1;
  reader.Read(file.bytes);
  for (int x = 0; x < 4; ++x) {
    // Index 2 is the transparent one, so the pixels 2, 1, 2, 3 must give counts 0, 1, 0, 1. The
    // row is at 73 because margin_top is (148 - 1) / 2.
    EXPECT_EQ(reader.Count(104 + x, 73), decoded->frames[0].at(x, 0) == 2 ? 0u : 1u) << x;
  }
}

}  // namespace
