// The built program as a user runs it: names on standard input, sheets on disk,
// checked with giflib.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/composite.h"
#include "tests/support/gif_files.h"
#include "tests/support/run_program.h"
#include "tests/support/sanitizers.h"
#include "tests/support/scratch_dir.h"

namespace {

using testing_support::DecodeWithGiflib;
using testing_support::GifFrame;
using testing_support::Lines;
using testing_support::Program;
using testing_support::ProgramResult;
using testing_support::ProgramRun;
using testing_support::ReadFile;
using testing_support::Rgb;
using testing_support::ScratchDir;
using testing_support::SmallGif;

const std::string kBinary = TESSELLA_BINARY;

// Runs the program in the scratch folder with names as its standard input. The entries of env set
// limits and folders for the single run.
ProgramResult Tessella(const ScratchDir& dir, const std::vector<std::string>& args,
                       const std::string& names, std::map<std::string, std::string> env = {}) {
  return testing_support::RunTessella(dir.path(), args, names, std::move(env));
}

// The lines of standard output after the prompt.
std::vector<std::string> Progress(const std::string& out) {
  const std::string prompt = "Enter the input file names, type ^D to quit:\n";
  const std::size_t at = out.find(prompt);
  // An empty list would pass for a run without any progress, which NoNamesNoSheet expects. The
  // marker makes a missing prompt fail the comparison instead.
  if (at == std::string::npos) return {"<no prompt>"};
  return Lines(out.substr(at + prompt.size()));
}

// The expected layout of a cell, frame and caption included. The defaults are a 640x480 sheet in
// three columns and three rows: 640 / 3 = 213 and 480 / 3 = 160.
struct CellGeometry {
  int framed_width = 213, framed_height = 160, columns = 3;
  // Three columns are not picture: the frame on the left, the frame on the right and the dark
  // edge. 213 leaves 210.
  int sample_width() const { return framed_width - 3; }
  // Twelve rows are not picture: one of frame above, two below, eight of caption and one dark
  // edge. 160 leaves 148.
  int sample_height() const { return framed_height - 12; }
};

// Frame, caption rows and edges of one cell, as decoded by giflib.
void ExpectFramedCell(const GifFrame& cell, int index, const CellGeometry& g, int border) {
  SCOPED_TRACE("cell " + std::to_string(index));
  // Cells fill a row from left to right before the next one starts. With the defaults, cell 4 lies
  // at left 213, top 160.
  EXPECT_EQ(cell.left, (index % g.columns) * g.framed_width);
  EXPECT_EQ(cell.top, (index / g.columns) * g.framed_height);
  // The loops below index pixels by the expected size, so a cell of another size has to end the
  // check here.
  ASSERT_EQ(cell.width, g.framed_width);
  ASSERT_EQ(cell.height, g.framed_height);
  EXPECT_FALSE(cell.interlaced);
  // Cells carry no colour table of their own; they rely on the one in the sheet's header.
  EXPECT_TRUE(cell.local_colors.empty());
  const int fw = g.framed_width, sh = g.sample_height();
  for (int y = 0; y < g.framed_height; ++y) {
    EXPECT_EQ(cell.at(fw - 1, y), 0) << "right edge, row " << y;
  }
  // The last column is left out because it belongs to the dark edge, which runs the full height
  // and was checked above.
  for (int x = 0; x < fw - 1; ++x) {
    EXPECT_EQ(cell.at(x, 0), border) << "top frame, column " << x;
    EXPECT_EQ(cell.at(x, sh + 1), border) << "frame under the picture, column " << x;
    EXPECT_EQ(cell.at(x, sh + 2), border) << "frame under the picture, column " << x;
    EXPECT_EQ(cell.at(x, g.framed_height - 1), 0) << "bottom edge, column " << x;
  }
  for (int y = 1; y <= sh; ++y) {
    EXPECT_EQ(cell.at(0, y), border) << "left frame, row " << y;
    EXPECT_EQ(cell.at(fw - 2, y), border) << "right frame, row " << y;
  }
  // The caption: text pixels (index 0) on the frame colour, nothing else.
  int text_pixels = 0;
  // The caption takes rows sh + 3 to sh + 10. With a height of 160 that is 151 to 158, just above
  // the dark edge in row 159.
  for (int y = sh + 3; y < sh + 11; ++y) {
    for (int x = 0; x < fw - 1; ++x) {
      const int v = cell.at(x, y);
      EXPECT_TRUE(v == 0 || v == border) << "caption pixel " << x << "," << y << " = " << v;
      text_pixels += v == 0;
    }
  }
  // An empty caption band would pass the loop above, so some text must really have been drawn.
  EXPECT_GT(text_pixels, 20);
}

class TessellaRun : public testing::Test {
 protected:
  void SetUp() override {
    // The pictures are smaller than a cell, larger than a cell and much wider than high, so
    // samples are both enlarged and reduced. The last two entries exist under a plausible name but
    // cannot be used as a GIF: one has the wrong content, the other is a folder.
    dir_.Write("a.gif", SmallGif(64, 48));
    dir_.Write("B.GIF", SmallGif(320, 200));
    dir_.Write("pics/Wide One.gif", SmallGif(700, 90));
    dir_.Write("notes.txt", "Not a GIF at all\n");
    std::filesystem::create_directory(dir_ / "folder.gif");
  }
  ScratchDir dir_;
};

TEST_F(TessellaRun, WritesOneFramedCellPerGif) {
  // The input mixes line ends, blanks and a quoted name, and leaves out extensions or changes
  // case. Three of the seven names lead to a cell.
  const ProgramResult r = Tessella(dir_, {"sheets", "/GREY=8"},
                                   "a.gif\nmissing.gif b notes.txt folder.gif \"pics/wide one.gif\" PICS\n");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find("\nTESSELLA Version 2.3 - Produce samples of GIF files.\n"), 0u);
  // Names are echoed as typed, with the extension added where it was missing, and not as spelled
  // on disk. A file gets its Processing line once it could be opened, so notes.txt has one while
  // the missing file and the folders do not.
  EXPECT_EQ(Progress(r.out), (std::vector<std::string>{
                                 "Created output file:  sheets.gif",
                                 "Processing:  a.gif...Done",
                                 "Processing:  b.gif...Done",
                                 "Processing:  notes.txt...Not a valid GIF file",
                                 "Processing:  pics/wide one.gif...Done",
                             }));
  EXPECT_EQ(Lines(r.err), (std::vector<std::string>{
                              "Can't open input file, missing.gif: No such file or directory",
                              "Can't open input file, folder.gif: Is a directory",
                              // a directory named without an extension is told as one
                              "Can't open input file, PICS: Is a directory",
                          }));
  const auto sheet = DecodeWithGiflib(dir_ / "sheets.gif");
  ASSERT_TRUE(sheet);
  EXPECT_EQ(sheet->version, "87a");
  EXPECT_EQ(sheet->width, 640);
  EXPECT_EQ(sheet->height, 480);
  ASSERT_EQ(sheet->global_colors.size(), 256u);
  for (int i = 0; i < 256; ++i) {
    // With /GREY=8 the table is a plain ramp in which index i is grey level i.
    EXPECT_EQ(sheet->global_colors[i], (Rgb{std::uint8_t(i), std::uint8_t(i), std::uint8_t(i)}));
  }
  ASSERT_EQ(sheet->frames.size(), 3u);  // the rejected file leaves no gap
  // The frame has the middle index of the table, here 256 / 2 = 128.
  for (int i = 0; i < 3; ++i) ExpectFramedCell(sheet->frames[i], i, CellGeometry{}, 128);
  const std::string bytes = ReadFile(dir_ / "sheets.gif");
  // The header holds NUL bytes, so the length is given. Sizes are stored low byte first: 80 02 is
  // 640 and e0 01 is 480. The flag byte f7 announces a global table of 256 entries.
  EXPECT_EQ(bytes.substr(0, 13), std::string("GIF87a\x80\x02\xe0\x01\xf7\0\0", 13));
  EXPECT_EQ(bytes.back(), ';');
}

// The packed byte is the GIF header's flag byte. The top bit says a table follows, and bits - 1
// stands in both the colour resolution and the table size: for 3 bits, 0x80 + 0x20 + 0x02 = 0xA2.
struct GreyHeader {
  int bits;
  unsigned char packed;
};

class GreySheets : public testing::TestWithParam<GreyHeader> {};

TEST_P(GreySheets, AnnounceTheirTable) {
  ScratchDir dir;
  dir.Write("a.gif", SmallGif(30, 30));
  const ProgramResult r =
      Tessella(dir, {"g", "/GREY=" + std::to_string(GetParam().bits), "/WIDTH=100",
                     "/HEIGHT=60", "/ROWS=2"},
               "a.gif");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string bytes = ReadFile(dir / "g.gif");
  // Six bytes of signature and four of width and height come before the flag byte.
  EXPECT_EQ(static_cast<unsigned char>(bytes[10]), GetParam().packed);
  // Three bytes for each of the 2^bits entries; 3 bits give 3 << 3 = 24.
  const std::size_t table = 3u << GetParam().bits;
  // The 13 header bytes and the table are followed directly by the first image descriptor, with no
  // extension block between.
  EXPECT_EQ(bytes[13 + table], ',');
  // Packed byte of the cell, then the minimum code size.
  EXPECT_EQ(bytes[13 + table + 9], GetParam().bits - 1);
  // GIF does not allow a minimum code size below 2, so a sheet of 1 bit uses 2 as well.
  EXPECT_EQ(bytes[13 + table + 10], std::max(GetParam().bits, 2));
  const auto sheet = DecodeWithGiflib(dir / "g.gif");
  ASSERT_TRUE(sheet);
  ASSERT_EQ(sheet->frames.size(), 1u);
  // A 100x60 sheet with two rows also gets two columns, since columns follow rows unless they are
  // given. Each cell is thus 50x30.
  ExpectFramedCell(sheet->frames[0], 0, CellGeometry{50, 30, 2}, (1 << GetParam().bits) / 2);
}

INSTANTIATE_TEST_SUITE_P(Bits, GreySheets,
                         testing::Values(GreyHeader{1, 0x80}, GreyHeader{2, 0x91},
                                         GreyHeader{3, 0xA2}, GreyHeader{4, 0xB3},
                                         GreyHeader{5, 0xC4}, GreyHeader{6, 0xD5},
                                         GreyHeader{7, 0xE6}, GreyHeader{8, 0xF7}));

TEST_F(TessellaRun, NumbersTheSheetsAsTheyFill) {
  std::string names;
  // Ten names are one more than a sheet of nine holds, so the last one opens a second sheet. Even
  // positions are b.gif, which makes that last one a.gif.
  for (int i = 0; i < 10; ++i) names += (i % 2 ? "a.gif\n" : "b.gif\n");
  const ProgramResult r = Tessella(dir_, {"tiles001", "/GREY=4"}, names);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const auto lines = Progress(r.out);
  // One line for each of the two sheets and one for each of the ten pictures. The second sheet is
  // announced at index 10, after the first one and its nine cells.
  ASSERT_EQ(lines.size(), 12u);
  EXPECT_EQ(lines[0], "Created output file:  tiles001.gif");
  EXPECT_EQ(lines[10], "Created output file:  tiles002.gif");
  EXPECT_EQ(lines[11], "Processing:  a.gif...Done");
  const auto first = DecodeWithGiflib(dir_ / "tiles001.gif");
  const auto second = DecodeWithGiflib(dir_ / "tiles002.gif");
  ASSERT_TRUE(first && second);
  ASSERT_EQ(first->frames.size(), 9u);
  ASSERT_EQ(second->frames.size(), 1u);
  for (int i = 0; i < 9; ++i) ExpectFramedCell(first->frames[i], i, CellGeometry{}, 8);
  ExpectFramedCell(second->frames[0], 0, CellGeometry{}, 8);
  // The first sheet must be closed with its trailer when the second begins, not just the one open
  // at the end.
  EXPECT_EQ(ReadFile(dir_ / "tiles001.gif").back(), ';');
  EXPECT_EQ(ReadFile(dir_ / "tiles002.gif").back(), ';');
}

TEST_F(TessellaRun, StopsWhenTheSheetNameCannotAdvance) {
  std::string names;
  for (int i = 0; i < 10; ++i) names += "a.gif ";
  // The next sheet's name comes from counting up the digits at the end, as tiles001 became
  // tiles002. This name has none, so the tenth picture finds no place.
  const ProgramResult r = Tessella(dir_, {"sheets", "/GREY=1"}, names);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Done\n\nOutput file is full and new file name can't be generated.\n"),
            std::string::npos)
      << r.out;
  const auto sheet = DecodeWithGiflib(dir_ / "sheets.gif");
  ASSERT_TRUE(sheet);
  // The full sheet stays behind complete and readable although the run ended with status 1.
  EXPECT_EQ(sheet->frames.size(), 9u);
}

TEST_F(TessellaRun, OneCellPerSheetWithOneRow) {
  // One row means one column too, so each of the three names fills a sheet and the digit in the
  // name rises from 7 to 9.
  const ProgramResult r = Tessella(dir_, {"one7", "/ROWS=1", "/GREY=2"}, "a b a");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  for (const char* name : {"one7.gif", "one8.gif", "one9.gif"}) {
    const auto sheet = DecodeWithGiflib(dir_ / name);
    ASSERT_TRUE(sheet) << name;
    EXPECT_EQ(sheet->frames.size(), 1u) << name;
  }
}

// Cells are the width over the columns by the height over the rows, placed row
// by row, and a sheet holds rows x columns of them.
TEST_F(TessellaRun, ColumnsIndependentOfRows) {
  // A set of options, the cell size they must give and the number of cells on a full sheet. The
  // size is written out and not computed, so the program's arithmetic is checked against fixed
  // numbers.
  struct Case {
    std::vector<std::string> options;
    CellGeometry cell;
    int per_sheet;
  };
  // Divisions drop the remainder: 101 / 2 = 50 and 333 / 4 = 83. If just the columns are given,
  // rows stay at three, which makes three cells of 640x160. The last two cases reach 20, the
  // smallest cell side, once in width and once in height.
  const Case cases[] = {
      {{"/ROWS=2", "/COLUMNS=5"}, {128, 240, 5}, 10},
      {{"/COLUMNS=1"}, {640, 160, 1}, 3},
      {{"/ROWS=4", "-columns=2", "/WIDTH=101", "/HEIGHT=333"}, {50, 83, 2}, 8},
      {{"/ROWS=1", "/COLUMNS=32"}, {20, 480, 32}, 32},
      {{"/ROWS=24", "/COLUMNS=4"}, {160, 20, 4}, 96},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options.front() + " " + c.options.back());
    ScratchDir dir;
    dir.Write("a.gif", SmallGif(64, 48));
    const int names = c.per_sheet + 3;  // a full sheet and three cells of the next
    std::string list;
    for (int i = 0; i < names; ++i) list += "a.gif\n";
    std::vector<std::string> args = {"cols001", "/GREY=8"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const ProgramResult r = Tessella(dir, args, list);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto first = DecodeWithGiflib(dir / "cols001.gif");
    const auto second = DecodeWithGiflib(dir / "cols002.gif");
    ASSERT_TRUE(first && second);
    // The names were counted to end in the second sheet, so a third one would mean that a sheet
    // was closed too early.
    EXPECT_FALSE(std::filesystem::exists(dir / "cols003.gif"));
    ASSERT_EQ(first->frames.size(), static_cast<std::size_t>(c.per_sheet));
    ASSERT_EQ(second->frames.size(), 3u);
    for (int i = 0; i < c.per_sheet; ++i) ExpectFramedCell(first->frames[i], i, c.cell, 128);
    for (int i = 0; i < 3; ++i) ExpectFramedCell(second->frames[i], i, c.cell, 128);
  }
}

TEST_F(TessellaRun, NoNamesNoSheet) {
  // Blanks and line ends alone make no name. The sheet is not even announced, as the empty
  // progress list shows.
  const ProgramResult r = Tessella(dir_, {"sheets"}, " \n ");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Progress(r.out), std::vector<std::string>{});
  EXPECT_FALSE(std::filesystem::exists(dir_ / "sheets.gif"));
}

// A sheet with no cell is removed; only where nothing can be removed (a FIFO
// at its name, written directly) does its reader get header and trailer.
TEST_F(TessellaRun, ASheetWithNoCellIsRemovedOrHoldsHeaderAndTrailer) {
  const ProgramResult r = Tessella(dir_, {"empty", "/GREY=1"}, "nothing.gif");
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "empty.gif"));

  ASSERT_EQ(::mkfifo((dir_ / "empty.gif").c_str(), 0644), 0);
  std::string read;
  // Opening a FIFO for writing waits until a reader opens it too. The reader therefore needs its
  // own thread, started before the program runs.
  std::thread reader([&read, this] { read = ReadFile(dir_ / "empty.gif"); });
  const ProgramResult fifo = Tessella(dir_, {"empty", "/GREY=1"}, "nothing.gif");
  // Joining comes before the comparison because the thread writes to read until the program has
  // closed its end.
  reader.join();
  EXPECT_EQ(fifo.status, 0);
  // Thirteen bytes of header, six for the black and white table of a 1 bit sheet and one for the
  // trailer make 20. The length is given because of the NULs.
  EXPECT_EQ(read, std::string("GIF87a\x80\x02\xe0\x01\x80\0\0\0\0\0\xff\xff\xff;", 20));
  EXPECT_EQ(fifo.out.find("Removed"), std::string::npos) << fifo.out;
}

TEST_F(TessellaRun, BadOptionsSayWhatIsWrongAndReadNothing) {
  // With the default height, 480 / 25 = 19, one pixel short of the smallest cell.
  const ProgramResult r = Tessella(dir_, {"sheets", "/ROWS=25"}, "a.gif");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "tessella: /ROWS=25 is out of range (cells must be at least 20x20)\n"
            "Try 'tessella --help' for more information.\n");
  EXPECT_EQ(r.out, "");  // no help, no banner
  EXPECT_FALSE(std::filesystem::exists(dir_ / "sheets.gif"));
}

// Paging: the sheets do not change, whatever share of the lines is paged.
TEST_F(TessellaRun, PagingIsInvisible) {
  const std::string names = "a.gif b.gif \"pics/wide one.gif\" b.gif a.gif";
  const ProgramResult plain = Tessella(dir_, {"plain", "/SHARPEN"}, names);
  ASSERT_EQ(plain.status, 0) << plain.out << plain.err;
  const std::string expected = ReadFile(dir_ / "plain.gif");
  // A sample line is 210 pixels wide and a cell has 148 of them. Above a base of 32768 bytes the
  // budgets leave room for none, for 74, which is half, and for 147, all but one. This covers
  // everything paged, a mix of both, and a single paged line.
  const std::size_t line_bytes = 16 * 210;
  for (std::size_t far : {std::size_t{32768}, 32768 + 74 * line_bytes, 32768 + 147 * line_bytes}) {
    SCOPED_TRACE("far budget " + std::to_string(far));
    const ProgramResult paged = Tessella(dir_, {"paged", "/SHARPEN"}, names,
                                         {{"TESSELLA_FAR_LIMIT", std::to_string(far)}});
    ASSERT_EQ(paged.status, 0) << paged.out << paged.err;
    // The sheets must agree byte for byte, so a line that was read back wrongly or in the wrong
    // order cannot hide.
    EXPECT_EQ(ReadFile(dir_ / "paged.gif"), expected);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "TESSELLA.$$1"));
  }
  // Grey lines are half as long.
  const ProgramResult grey = Tessella(dir_, {"grey", "/GREY=3"}, names);
  // Grey sheets run even with a budget of 0, while the colour runs above need at least their base.
  const ProgramResult grey_paged =
      Tessella(dir_, {"greypage", "/GREY=3"}, names, {{"TESSELLA_FAR_LIMIT", "0"}});
  ASSERT_EQ(grey.status, 0);
  ASSERT_EQ(grey_paged.status, 0) << grey_paged.out << grey_paged.err;
  EXPECT_EQ(ReadFile(dir_ / "grey.gif"), ReadFile(dir_ / "greypage.gif"));
}

TEST_F(TessellaRun, ShortfallEndsTheRunBeforeAnyInput) {
  // The limit of 1000 is below the base that a colour run needs, so paging cannot make up for it.
  const ProgramResult far = Tessella(dir_, {"sheets"}, "a.gif", {{"TESSELLA_FAR_LIMIT", "1000"}});
  EXPECT_EQ(far.status, 1);
  EXPECT_NE(far.out.find("\nNot enough memory for requested image size.\n"
                         "Additional memory needed = 33K DOS.\n"),
            std::string::npos)
      << far.out;
  // Here the near budget falls short while the far one suffices, hence the 0K. The near amount is
  // matched without its number.
  const ProgramResult near = Tessella(dir_, {"sheets", "/GREY=8"}, "a.gif",
                                      {{"TESSELLA_NEAR_LIMIT", "100"}});
  EXPECT_EQ(near.status, 1);
  EXPECT_NE(near.out.find("Additional memory needed = 0K DOS, "), std::string::npos) << near.out;
  EXPECT_NE(near.out.find("K C internal.\n"), std::string::npos);
  // Both runs have to end before the prompt, so that no name is read and no sheet is created.
  for (const ProgramResult* r : {&far, &near}) {
    EXPECT_EQ(r->out.find("Enter the input"), std::string::npos);
  }
  EXPECT_FALSE(std::filesystem::exists(dir_ / "sheets.gif"));
}

TEST_F(TessellaRun, PerImageBuffersFailWithTheirStatuses) {
  // Set-up takes every near buffer; the per-image buffers no longer fit.
  std::size_t low = 0, high = 1 << 20;
  // The smallest near budget that set-up accepts (grey, 1 bit).
  while (low + 1 < high) {
    // The budget low counts as too small and high as sufficient, and each run moves one of them to
    // the middle. Once they are neighbours, high is the smallest budget that works. The input is
    // empty, so the status depends on set-up alone.
    const std::size_t mid = (low + high) / 2;
    const ProgramResult r = Tessella(dir_, {"x", "/GREY=1"}, "",
                                     {{"TESSELLA_NEAR_LIMIT", std::to_string(mid)}});
    (r.status == 0 ? high : low) = mid;
  }
  // At exactly that budget set-up succeeds, and the first picture then asks for memory that is no
  // longer there.
  const ProgramResult r = Tessella(dir_, {"x", "/GREY=1"}, "a.gif",
                                   {{"TESSELLA_NEAR_LIMIT", std::to_string(high)}});
  EXPECT_EQ(r.status, 1);
  // The decoder's line buffer fails first (-10, a format error), then the encoder (2).
  EXPECT_NE(r.out.find("Processing:  a.gif...Error during decompress\n"
                       "Compress routine error, code: 2\n"),
            std::string::npos)
      << r.out;
}

TEST_F(TessellaRun, WriteFailuresEndWithStatusOne) {
  // From here on full.gif accepts being opened but not being written, so the failure comes in the
  // middle of the work.
  ASSERT_TRUE(testing_support::MakeFullDevice(dir_ / "full.gif"));
  const ProgramResult full = Tessella(dir_, {"full"}, "a.gif b.gif");
  EXPECT_EQ(full.status, 1);
  // Whichever write meets the full disk first reports it: the encoder's, or the sheet's.
  const bool encoder_saw_it = full.out.find("Compress routine error, code: 3\n") != std::string::npos;
  const bool sheet_saw_it =
      full.err.find("\nCan't write output file, full.gif: No space left on device\n") !=
      std::string::npos;
  EXPECT_TRUE(encoder_saw_it || sheet_saw_it) << full.err << full.out;
  // A picture whose cell did not reach the disk must not be reported as done.
  EXPECT_EQ(full.out.find("Done"), std::string::npos);

  // Folders cannot be created below /proc, so opening fails even for the superuser.
  const ProgramResult nowhere = Tessella(dir_, {"/proc/no/such/place/sheet"}, "a.gif");
  EXPECT_EQ(nowhere.status, 1);
  EXPECT_NE(nowhere.err.find("\nCan't open output file, /proc/no/such/place/sheet.gif: "),
            std::string::npos)
      << nowhere.err;

  // 40000 bytes are enough to start a colour run but not to hold all its lines, so a paging file
  // is needed, and TEMP points to a folder that does not exist. The message has to name the full
  // path, and the run ends before the prompt.
  const ProgramResult no_temp = Tessella(dir_, {"sheets"}, "a.gif",
                                         {{"TESSELLA_FAR_LIMIT", "40000"},
                                          {"TEMP", dir_ / "no/such/dir"}});
  EXPECT_EQ(no_temp.status, 1);
  EXPECT_NE(no_temp.err.find(dir_ / "no/such/dir/TESSELLA."), std::string::npos) << no_temp.err;
  EXPECT_NE(no_temp.err.find(": No such file or directory"), std::string::npos) << no_temp.err;
  EXPECT_EQ(no_temp.out.find("Enter the input"), std::string::npos);
}

TEST_F(TessellaRun, AnExistingPagingFileIsNeverReused) {
  // The planted file has the name that the first paging file would take. The run has to choose
  // another, leave this content alone and clear away its own file at the end.
  const std::string planted = dir_.Write("TESSELLA.$$1", "someone else's");
  const ProgramResult r =
      Tessella(dir_, {"sheets", "/GREY=8"}, "a.gif", {{"TESSELLA_FAR_LIMIT", "0"}});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(ReadFile(planted), "someone else's");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "TESSELLA.$$2"));
}

TEST_F(TessellaRun, LutFiles) {
  // Missing: the message names the file as typed.
  const ProgramResult missing = Tessella(dir_, {"s", "/LUT=nowhere/My.lut"}, "a.gif");
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("\nCan't open LUT file, nowhere/My.lut: No such file or directory"),
            std::string::npos)
      << missing.err;
  EXPECT_EQ(missing.out.find("Enter the input"), std::string::npos);

  // 768 bytes: the palette alone; every table entry reads as 255, so the frame
  // (the entry for mid grey) is 255 too.
  std::string palette;
  // Each channel follows its own rule, so swapped channels would show. Entry 7 is 7, 255 - 7 = 248
  // and 7 / 2 = 3, which is what the sheet is checked for below.
  for (int i = 0; i < 256; ++i) palette += {char(i), char(255 - i), char(i / 2)};
  dir_.Write("short.lut", palette);
  // The table's name is matched as written, never without regard to case.
  const ProgramResult other_case = Tessella(dir_, {"s", "/LUT=SHORT.LUT"}, "a.gif");
  EXPECT_EQ(other_case.status, 1);
  EXPECT_NE(other_case.err.find("\nCan't open LUT file, SHORT.LUT: No such file or directory"),
            std::string::npos)
      << other_case.err;
  const ProgramResult shorter = Tessella(dir_, {"s", "/LUT=short.lut"}, "a.gif");
  ASSERT_EQ(shorter.status, 0) << shorter.out << shorter.err;
  const auto sheet = DecodeWithGiflib(dir_ / "s.gif");
  ASSERT_TRUE(sheet);
  EXPECT_EQ(sheet->global_colors[7], (Rgb{7, 248, 3}));
  ASSERT_EQ(sheet->frames.size(), 1u);
  ExpectFramedCell(sheet->frames[0], 0, CellGeometry{}, 255);
  const GifFrame& cell = sheet->frames[0];
  for (int y = 1; y <= 148; ++y) {
    // The picture area without the frame is 210x148, or 31080 pixels. The assertion ends the test
    // at the first wrong one, which avoids thousands of equal messages.
    for (int x = 1; x <= 210; ++x) ASSERT_EQ(cell.at(x, y), 255) << x << "," << y;
  }
}

// A file in the current folder whose name differs from the table's only in case
// never stands in for the program's own table.
TEST_F(TessellaRun, ATableInOtherCaseIsNotTheTable) {
  const ProgramResult own = Tessella(dir_, {"own"}, "a.gif");
  ASSERT_EQ(own.status, 0) << own.out << own.err;
  // The size is a 768 byte palette plus 32768 table entries, so the planted file is complete and
  // would be usable. Every entry is 5, which would change the sheet visibly if it were picked up.
  dir_.Write("TeSSeLLa.LuT", std::string(33536, '\x05'));
  const ProgramResult planted = Tessella(dir_, {"planted"}, "a.gif");
  ASSERT_EQ(planted.status, 0) << planted.out << planted.err;
  // Comparing inside EXPECT_TRUE keeps the binary content of two sheets out of the failure
  // message.
  EXPECT_TRUE(ReadFile(dir_ / "planted.gif") == ReadFile(dir_ / "own.gif"));
}

TEST_F(TessellaRun, FindsTheLutBesideTheProgram) {
  // The program is copied into a folder of its own, away from the working folder, which holds no
  // table. A table found in this run therefore comes from beside the program.
  ScratchDir install;
  std::filesystem::copy_file(kBinary, install / "tessella");
  std::filesystem::permissions(install / "tessella", std::filesystem::perms::owner_all);
  std::string lut(33536, '\x05');
  install.Write("tessella.lut", lut);
  ProgramRun run;
  // Started through Run directly, because the Tessella helper has no argument for the program to
  // start and this has to be the copy.
  run.args = {install / "tessella", "sheet"};
  run.input = "a.gif";
  run.directory = dir_.path();
  const ProgramResult r = testing_support::Run(run);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const auto sheet = DecodeWithGiflib(dir_ / "sheet.gif");
  ASSERT_TRUE(sheet);
  // Every entry of the installed table is 5, so the frame has index 5, which shows that this table
  // was used.
  ExpectFramedCell(sheet->frames.at(0), 0, CellGeometry{}, 5);
}

// The program with its standard input on a pipe, so a test can hand it names
// one at a time and interrupt it half-way.
// `options` come after the sheet name and /GREY=8.
ProgramRun Interactive(const std::string& directory, const std::string& sheet,
                       const std::vector<std::string>& options = {}) {
  ProgramRun run;
  run.args = {kBinary, sheet, "/GREY=8"};
  run.args.insert(run.args.end(), options.begin(), options.end());
  // A pipe stays open after a name is sent, so the program waits for the next one and does not see
  // the end of its input.
  run.stdin_mode = testing_support::Input::Pipe;
  run.directory = directory;
  return run;
}

// A quiet run says nothing of a break either: standard output stays empty.
TEST_F(TessellaRun, AQuietBreakPrintsNothing) {
  if (testing_support::kSignalsHeldBackInCalls) {
    GTEST_SKIP() << "signals are held back in reads under ThreadSanitizer";
  }
  Program program(Interactive(dir_.path(), "brkq", {"/QUIET"}));
  ASSERT_TRUE(program.started());
  ASSERT_TRUE(program.Send("a.gif\n"));
  // The signal must find the program waiting in a read, after a.gif has been taken in. Sent
  // earlier, it could arrive during start-up or in the middle of a cell.
  ASSERT_TRUE(program.WaitUntilBlocked());
  program.Signal(SIGINT);  // while it waits for the next name: the run ends
  const ProgramResult r = program.Wait();
  // A break counts as a normal end: the status is 0, and the sheet is finished so that giflib can
  // read it.
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  const auto sheet = DecodeWithGiflib(dir_ / "brkq.gif");
  ASSERT_TRUE(sheet);
  EXPECT_GE(sheet->frames.size(), 1u);
}

TEST_F(TessellaRun, NamesInOtherCaseAndAbsolutePaths) {
  // On disk this is pics/Wide One.gif, so the folder is matched without regard to case as well as
  // the file. The quotes around it in the input keep the blank from splitting the name.
  const std::string absolute = dir_.path() + "/Pics/WIDE ONE.GIF";
  const ProgramResult r = Tessella(dir_, {dir_.path() + "/Sheet", "-grey=2"},
                                   "\"" + absolute + "\"\nA.gif");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Processing:  " + absolute + "...Done\nProcessing:  A.gif...Done\n"),
            std::string::npos)
      << r.out;
  // The new sheet keeps the capital S as typed, and its absolute path is used as given.
  EXPECT_TRUE(DecodeWithGiflib(dir_ / "Sheet.gif"));
}

}  // namespace
