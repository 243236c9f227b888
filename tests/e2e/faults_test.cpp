// Failing resources under the built program: the paging file failing as it is
// created, written or read (through an LD_PRELOAD library that makes one call
// fail), sheets cut off at every size by a file size limit, LUT files that
// cannot be read or are short, and standard input closed or fed through a pipe
// whose writer dies half-way through a name. Every failure must end with its
// message and status 1; no run may end with status 0 after a write was lost.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/gif_bytes.h"
#include "tests/support/gif_files.h"
#include "tests/support/run_program.h"
#include "tests/support/sanitizers.h"
#include "tests/support/scratch_dir.h"

namespace {

using testing_support::DecodeWithGiflib;
using testing_support::Input;
using testing_support::ProgramResult;
using testing_support::ProgramRun;
using testing_support::ReadFile;
using testing_support::ScratchDir;
using testing_support::SmallGif;

const std::string kBinary = TESSELLA_BINARY;
// The same program linked so that LD_PRELOAD takes effect.
const std::string kPreloadableBinary = PRELOADABLE_BINARY;

ProgramRun Names(std::vector<std::string> args, std::string names, Input input = Input::Text) {
  ProgramRun run;
  run.args = std::move(args);
  run.input = std::move(names);
  run.stdin_mode = input;
  return run;
}

// Runs the program in `dir`, its output and errors through pipes (a file size
// limit must not cut them). A run still going after 30 seconds is killed and
// fails: a hang is a failure too. With Input::Pipe the names go to the program
// while it runs and the pipe then closes, as when the writer dies.
ProgramResult Start(const ScratchDir& dir, ProgramRun run) {
  run.args.insert(run.args.begin(), run.env.count("LD_PRELOAD") ? kPreloadableBinary : kBinary);
  run.directory = dir.path();
  run.env.emplace("TEMP", dir.path());
  run.deadline = std::chrono::seconds(30);
  return testing_support::Run(run);
}

// A sanitized build's options, with the preloaded library allowed before its runtime.
std::string AsanOptions() {
  const char* given = std::getenv("ASAN_OPTIONS");
  return std::string(given ? given : "") + ":verify_asan_link_order=0";
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

bool PagingFileLeft(const ScratchDir& dir) {
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    if (entry.path().filename().string().rfind("TESSELLA.", 0) == 0) return true;
  }
  return false;
}

class Faults : public testing::Test {
 protected:
  void SetUp() override {
    dir_.Write("a.gif", SmallGif(64, 48));
    dir_.Write("b.gif", SmallGif(320, 200));
  }
  ScratchDir dir_;
};

struct PagingFault {
  const char* fault;
  const char* output;   // colour or a grey option
  const char* far_limit;
  const char* error;    // the system's text in the error report
  bool before_input;    // the run ends before the first name is read
};

TEST_F(Faults, APagingFileThatFailsEndsTheRun) {
  const PagingFault cases[] = {
      {"create", "/GREY=8", "0", "No space left on device", true},
      {"create", "/SHARPEN", "32768", "No space left on device", true},
      {"write", "/GREY=8", "0", "No space left on device", false},
      {"write", "/SHARPEN", "32768", "No space left on device", false},
      {"read", "/GREY=8", "0", "Input/output error", false},
      {"read", "/SHARPEN", "32768", "Input/output error", false},
      {"short-write", "/GREY=2", "0", "Input/output error", false},
      {"short-read", "/GREY=2", "0", "Input/output error", false},
      {"short-read", "/SHARPEN", "32768", "Input/output error", false},
  };
  for (const PagingFault& c : cases) {
    SCOPED_TRACE(std::string(c.fault) + " " + c.output);
    // One worker: the operations counted are those of one cell's paging file.
    ProgramRun launch = Names({"sheet", c.output, "/JOBS=1"}, "a.gif b.gif");
    launch.env = {{"LD_PRELOAD", FAULT_INJECTOR},
                  {"TESSELLA_FAULT", c.fault},
                  {"TESSELLA_FAR_LIMIT", c.far_limit},
                  {"ASAN_OPTIONS", AsanOptions()}};
    const ProgramResult r = Start(dir_, launch);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(std::regex_search(r.err, std::regex("/TESSELLA\\.[a-z0-9]{16}: " + std::string(c.error) + "\n")))
        << r.err;
    EXPECT_FALSE(Contains(r.out, "Done")) << r.out;
    EXPECT_EQ(Contains(r.out, "Enter the input"), !c.before_input) << r.out;
    EXPECT_FALSE(PagingFileLeft(dir_));
  }
}

// A screen of 64 x 48 with its colour table and no image: every sample line of
// its cell stays background.
std::string ScreenOnlyGif() {
  const std::vector<testing_support::Rgb> colours = {{0, 0, 0}, {255, 255, 255}, {200, 40, 40}, {0, 0, 0}};
  return testing_support::GifBuilder().Screen(64, 48, colours, 0, "87a").Trailer().String();
}

// With every line paged, the reduction's two passes read back the 145 lines
// the pool of three has let go (on the 148 lines of the default cell) and the
// encoder reads them once more: read 223 fails under the encoder, which has
// its sub-block buffer in hand. Under AddressSanitizer any leak fails the run.
TEST_F(Faults, APagingReadThatFailsWhileTheCellIsEncoded) {
  dir_.Write("screen.gif", ScreenOnlyGif());
  for (const char* output : {"/GREY=8", "/GREY=1"}) {
    SCOPED_TRACE(output);
    ProgramRun launch = Names({"sheet", output, "/JOBS=1"}, "screen.gif a.gif");
    launch.env = {{"LD_PRELOAD", FAULT_INJECTOR},
                  {"TESSELLA_FAULT", "read"},
                  {"TESSELLA_FAULT_AFTER", "222"},
                  {"TESSELLA_FAR_LIMIT", "0"},
                  {"ASAN_OPTIONS", AsanOptions()}};
    const ProgramResult r = Start(dir_, launch);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(Contains(r.out, "Processing:  screen.gif...")) << r.out;
    EXPECT_TRUE(std::regex_search(r.err, std::regex("/TESSELLA\\.[a-z0-9]{16}: Input/output error\n"))) << r.err;
    EXPECT_FALSE(Contains(r.err, "LeakSanitizer")) << r.err;
    EXPECT_FALSE(Contains(r.out, "Done")) << r.out;
    EXPECT_FALSE(Contains(r.out, "a.gif")) << "the run ends with the failed cell";
    EXPECT_FALSE(PagingFileLeft(dir_));
  }
}

TEST_F(Faults, ALostSheetWriteNeverEndsWithStatusZero) {
  // A flat sheet's every write is the sheet's own: its failure is always the
  // write error report.
  for (const bool flat : {false, true}) {
    SCOPED_TRACE(flat ? "/FLAT" : "one image a cell");
    ProgramRun whole = Names({"sheet"}, "a.gif b.gif a.gif");
    if (flat) whole.args.push_back("/FLAT");
    const ProgramResult full = Start(dir_, whole);
    ASSERT_EQ(full.status, 0) << full.out << full.err;
    const std::string earlier = ReadFile(dir_ / "sheet.gif");
    const std::size_t size = earlier.size();
    ASSERT_GT(size, 1000u);
    std::vector<std::size_t> limits = {1, 12, 13, size - 2, size - 1};
    // Under ThreadSanitizer the runner's child, instrumented too, writes before
    // it starts the program: a limit of 0 ends it there.
    if (!testing_support::kSignalsHeldBackInCalls) limits.push_back(0);
    for (std::size_t at = 400; at < size; at += size / 40) limits.push_back(at);
    for (const std::size_t limit : limits) {
      SCOPED_TRACE("sheet cut at " + std::to_string(limit) + " of " + std::to_string(size));
      ProgramRun cut = whole;
      cut.file_size_limit = limit;
      const ProgramResult r = Start(dir_, cut);
      EXPECT_EQ(r.status, 1) << r.out << r.err;
      const bool sheet_saw_it =
          Contains(r.err, "\nCan't write output file, sheet.gif: File too large\n");
      const bool encoder_saw_it = Contains(r.out, "Compress routine error, code: 3\n");
      EXPECT_TRUE(sheet_saw_it || (encoder_saw_it && !flat)) << r.out << r.err;
      // The sheet is whole or absent: the earlier one stays as it was, and the
      // half-written one is gone.
      EXPECT_EQ(ReadFile(dir_ / "sheet.gif"), earlier);
      EXPECT_EQ(testing_support::TemporariesLeft(dir_.path()), std::vector<std::string>{});
    }
    ProgramRun roomy = whole;
    roomy.file_size_limit = size;
    EXPECT_EQ(Start(dir_, roomy).status, 0);
    std::filesystem::remove(dir_ / "sheet.gif");
  }
}

// Many workers code a flat sheet's rows of cells, and compress a PNG sheet's,
// away from the writer, which shows what follows a row only once it is
// written: wherever the sheet meets its limit (in a row, in the end of a PNG's
// image data, in its last chunk), the run shows, keeps and leaves what one
// worker's run does.
TEST_F(Faults, ASheetWrittenAwayFromTheWriterFailsAsWithOneWorker) {
  std::string names = "a.gif";  // a sheet's nine cells
  for (int i = 0; i < 4; ++i) names += " b.gif a.gif";
  const struct {
    const char* sheet;
    std::vector<std::string> options;
    std::size_t first_limit;  // past the header
  } kinds[] = {{"sheet.gif", {"/FLAT"}, 700}, {"sheet.png", {}, 60}};
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.sheet);
    std::vector<std::string> args = {kind.sheet, "/ROWS=3"};
    args.insert(args.end(), kind.options.begin(), kind.options.end());
    args.push_back("/JOBS=1");
    ProgramRun whole = Names(args, names);
    ASSERT_EQ(Start(dir_, whole).status, 0);
    const std::size_t size = ReadFile(dir_ / kind.sheet).size();
    std::filesystem::remove(dir_ / kind.sheet);
    std::vector<std::size_t> limits = {size - 1, size - 13};
    for (std::size_t limit = kind.first_limit; limit < size; limit += size / 9) limits.push_back(limit);
    for (const std::size_t limit : limits) {
      SCOPED_TRACE("sheet cut at " + std::to_string(limit) + " of " + std::to_string(size));
      ProgramRun one = whole;
      one.file_size_limit = limit;
      const ProgramResult alone = Start(dir_, one);
      ProgramRun many = one;
      many.args.back() = "/JOBS=8";
      const ProgramResult crew = Start(dir_, many);
      EXPECT_EQ(alone.status, 1);
      EXPECT_TRUE(Contains(alone.err, std::string("\nCan't write output file, ") + kind.sheet +
                                          ": File too large\n")) << alone.err;
      EXPECT_EQ(crew.status, alone.status);
      EXPECT_EQ(crew.out, alone.out);
      EXPECT_EQ(crew.err, alone.err);
      EXPECT_FALSE(std::filesystem::exists(dir_ / kind.sheet));
      EXPECT_EQ(testing_support::TemporariesLeft(dir_.path()), std::vector<std::string>{});
    }
  }
}

TEST_F(Faults, LutFilesThatCannotBeRead) {
  std::filesystem::create_directory(dir_ / "table.lut");
  // A name that does not open is looked for beside the program too: the report
  // gives the cause of that last try, after the name as typed.
  const struct {
    std::string lut, error;
  } cases[] = {
      {"table.lut", ""},                         // a directory
      {"/proc/self/mem", "Input/output error\n"},  // opens, but its first bytes cannot be read
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lut);
    const ProgramResult r = Start(dir_, Names({"sheet", "/LUT=" + c.lut}, "a.gif"));
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Contains(r.err, "\nCan't open LUT file, " + c.lut + ": " + c.error)) << r.err;
    EXPECT_FALSE(Contains(r.out, "Enter the input")) << r.out;
    EXPECT_FALSE(std::filesystem::exists(dir_ / "sheet.gif"));
  }
}

TEST_F(Faults, AShortLutReadsItsMissingBytesAs255) {
  std::string lut;
  for (int i = 0; i < 256; ++i) lut += {char(i), char(i / 2), char(255 - i)};
  lut.append(16384, '\x03');  // half the table: the frame's entry (16,16,16) is past it
  for (const std::size_t length : {std::size_t{0}, std::size_t{100}, lut.size()}) {
    SCOPED_TRACE("LUT of " + std::to_string(length) + " bytes");
    dir_.Write("short.lut", lut.substr(0, length));
    const ProgramResult r = Start(dir_, Names({"sheet", "/LUT=short.lut"}, "a.gif"));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto sheet = DecodeWithGiflib(dir_ / "sheet.gif");
    ASSERT_TRUE(sheet);
    ASSERT_EQ(sheet->global_colors.size(), 256u);
    for (std::size_t i = 0; i < 256; ++i) {
      const auto byte = [&](std::size_t at) {
        return at < length ? static_cast<std::uint8_t>(lut[at]) : std::uint8_t{255};
      };
      ASSERT_EQ(sheet->global_colors[i].r, byte(3 * i)) << i;
      ASSERT_EQ(sheet->global_colors[i].g, byte(3 * i + 1)) << i;
      ASSERT_EQ(sheet->global_colors[i].b, byte(3 * i + 2)) << i;
    }
    ASSERT_EQ(sheet->frames.size(), 1u);
    EXPECT_EQ(sheet->frames[0].at(0, 0), 255);  // the frame colour: a byte past the end
    // Inside the picture every colour maps through the table: 3 where it was read.
    if (length == lut.size()) {
      EXPECT_EQ(sheet->frames[0].at(20, 20), 3);
    }
  }
}

TEST_F(Faults, StandardInputClosed) {
  for (const char* far : {"", "32768"}) {  // with paging, the paging file may take descriptor 0
    SCOPED_TRACE(std::string("far limit ") + far);
    ProgramRun launch = Names({"sheet"}, "", Input::Closed);
    if (*far) launch.env["TESSELLA_FAR_LIMIT"] = far;
    const ProgramResult r = Start(dir_, launch);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(Contains(r.out, "Enter the input file names")) << r.out;
    EXPECT_FALSE(Contains(r.out, "Processing")) << r.out;
    EXPECT_FALSE(std::filesystem::exists(dir_ / "sheet.gif"));
    EXPECT_FALSE(PagingFileLeft(dir_));
  }
}

TEST_F(Faults, NamesFromAWriterThatDies) {
  // The names that came before the writer died are sampled; its last, cut-off
  // name is one more that cannot be opened; the run then ends as at the end of input.
  const ProgramResult r = Start(dir_, Names({"sheet"}, "a.gif b.gif b.g", Input::Pipe));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(Contains(r.out, "Processing:  a.gif...Done\nProcessing:  b.gif...Done\n")) << r.out;
  EXPECT_TRUE(Contains(r.err, "Can't open input file, b.g: No such file or directory\n")) << r.err;
  const auto sheet = DecodeWithGiflib(dir_ / "sheet.gif");
  ASSERT_TRUE(sheet);
  EXPECT_EQ(sheet->frames.size(), 2u);

  std::filesystem::remove(dir_ / "sheet.gif");
  const ProgramResult silent = Start(dir_, Names({"sheet"}, "", Input::Pipe));
  EXPECT_EQ(silent.status, 0) << silent.out << silent.err;
  EXPECT_FALSE(std::filesystem::exists(dir_ / "sheet.gif"));
}

}  // namespace
