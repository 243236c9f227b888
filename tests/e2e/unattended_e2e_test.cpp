// The built programs run unattended: closed standard streams, readers that go
// away, signals, links and FIFOs planted among the names, unreadable input, and
// folders where lookups could grow quadratic. Every sheet left is read by giflib.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/gif_bytes.h"
#include "tests/support/gif_files.h"
#include "tests/support/run_program.h"
#include "tests/support/sanitizers.h"
#include "tests/support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::DecodeWithGiflib;
using testing_support::GifFrame;
using testing_support::GifImage;
using testing_support::ProgramResult;
using testing_support::ProgramRun;
using testing_support::ReadFile;
using testing_support::ScratchDir;
using testing_support::TemporariesLeft;

const std::string kTessella = TESSELLA_BINARY;
const std::string kSpeclist = SPECLIST_BINARY;
const std::vector<std::string> kNone;

// A noisy GIF made by giflib: big enough that a run takes a while.
std::string NoisyGif(int width, int height, unsigned seed) {
  GifImage image;
  image.width = width;
  image.height = height;
  for (int i = 0; i < 256; ++i) {
    image.global_colors.push_back({static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i),
                                   static_cast<std::uint8_t>(i * 7)});
  }
  GifFrame frame;
  frame.width = width;
  frame.height = height;
  std::minstd_rand random(seed);
  frame.pixels.resize(static_cast<std::size_t>(width) * height);
  for (auto& pixel : frame.pixels) pixel = static_cast<std::uint8_t>(random() & 0xFF);
  image.frames.push_back(frame);
  return testing_support::EncodeWithGiflib(image);
}

// Runs `script` with /bin/sh in `dir`; $T is tessella, $S speclist.
ProgramResult Shell(const ScratchDir& dir, const std::string& script, const std::string& input = "") {
  ProgramRun run;
  run.args = {"/bin/sh", "-c", "T='" + kTessella + "' S='" + kSpeclist + "'\n" + script};
  run.input = input;
  run.directory = dir.path();
  run.env = {{"TEMP", dir.path()}};
  return testing_support::Run(run);
}

ProgramResult Tessella(const ScratchDir& dir, const std::vector<std::string>& args, const std::string& names,
                       std::map<std::string, std::string> env = {}) {
  return testing_support::RunTessella(dir.path(), args, names, std::move(env));
}

// The number of cells of a sheet, as giflib reads it; -1 when it cannot.
int CellsOf(const std::string& path) {
  const auto sheet = DecodeWithGiflib(path);
  return sheet ? static_cast<int>(sheet->frames.size()) : -1;
}

// The number of images Pillow reads from each sheet, all loaded; empty when
// Python has no Pillow (the check is then left to giflib alone).
std::optional<std::vector<int>> PillowCells(const std::vector<std::string>& paths) {
  ProgramRun run;
  run.args = {"/usr/bin/python3", "-c", "import PIL"};
  if (testing_support::Run(run).status != 0) return std::nullopt;
  run.args = {"/usr/bin/python3", "-c",
              "import sys\nfrom PIL import Image, ImageSequence\n"
              "for path in sys.argv[1:]:\n"
              "    try:\n"
              "        with Image.open(path) as im:\n"
              "            print(sum(1 for frame in ImageSequence.Iterator(im) if frame.load() or True))\n"
              "    except Exception:\n"
              "        print(-1)\n"};
  run.args.insert(run.args.end(), paths.begin(), paths.end());
  std::vector<int> cells;
  for (const std::string& line : testing_support::Lines(testing_support::Run(run).out)) cells.push_back(std::stoi(line));
  return cells;
}

class Unattended : public testing::Test {
 protected:
  void SetUp() override {
    dir_.Write("a.gif", NoisyGif(64, 48, 1));
    dir_.Write("b.gif", NoisyGif(320, 200, 2));
  }
  ScratchDir dir_;
};

TEST_F(Unattended, ClosedStandardStreamsNeverReceiveTheSheet) {
  const struct {
    const char* what;
    const char* redirection;
  } cases[] = {
      {"stdout closed", ">&-"}, {"stderr closed", "2>&-"}, {"both closed", ">&- 2>&-"},
      {"stdin closed too", ">&- 2>&- 0<&-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(dir_ / "s001.gif");
    // With standard input closed there are no names: no sheet at all.
    const bool names = std::string(c.redirection).find("0<&-") == std::string::npos;
    const ProgramResult r =
        Shell(dir_, std::string("printf 'a.gif b.gif' | \"$T\" s001 ") + c.redirection + "; echo \"status $?\"");
    EXPECT_NE(r.out.find("status 0"), std::string::npos) << r.out << r.err;
    if (names) {
      EXPECT_EQ(CellsOf(dir_ / "s001.gif"), 2);
      EXPECT_EQ(ReadFile(dir_ / "s001.gif").find("Processing"), std::string::npos);
    } else {
      EXPECT_FALSE(fs::exists(dir_ / "s001.gif"));
    }
    EXPECT_EQ(TemporariesLeft(dir_.path()), kNone);
  }
}

TEST_F(Unattended, AReaderThatGoesAwayDoesNotStopTheSheets) {
  std::string names;
  for (int i = 0; i < 12; ++i) names += (i % 2 ? "a.gif " : "b.gif ");
  const ProgramResult r =
      Shell(dir_, "printf '" + names + "' | \"$T\" s001 /ROWS=1 | head -c 10 >/dev/null\n"
                  "# the pipeline's status is head's: ask the sheets instead\n"
                  "printf '" + names + "' | { \"$T\" t001 /ROWS=1; echo \"status $?\" >&2; } | head -c 10");
  EXPECT_NE(r.err.find("status 0"), std::string::npos) << r.err;
  for (const char* sheet : {"s001.gif", "s012.gif", "t001.gif", "t012.gif"}) {
    EXPECT_EQ(CellsOf(dir_ / sheet), 1) << sheet;
  }
}

TEST_F(Unattended, OnlyRegularFilesAreRead) {
  ASSERT_EQ(::mkfifo((dir_ / "pipe.gif").c_str(), 0644), 0);
  ASSERT_TRUE(testing_support::MakeFullDevice(dir_ / "device.gif"));
  const ProgramResult r = Tessella(dir_, {"s001"}, "pipe.gif device.gif a.gif");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.err.find("Can't open input file, pipe.gif: not a regular file\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Can't open input file, device.gif: not a regular file\n"), std::string::npos) << r.err;
  EXPECT_EQ(CellsOf(dir_ / "s001.gif"), 1);

  // The LUT: a FIFO is a failed open, not a run that hangs (the report gives the
  // reason of the last place looked in, beside the program).
  ASSERT_EQ(::mkfifo((dir_ / "table.lut").c_str(), 0644), 0);
  const ProgramResult lut = Tessella(dir_, {"s101", "/LUT=table.lut"}, "a.gif");
  EXPECT_EQ(lut.status, 1);
  EXPECT_TRUE(lut.err.starts_with("\nCan't open LUT file, table.lut: ")) << lut.err;
  EXPECT_FALSE(fs::exists(dir_ / "s101.gif"));
}

TEST_F(Unattended, ASheetOfThisRunIsNeverReadAsAnInput) {
  const ProgramResult r = Tessella(dir_, {"s001", "/ROWS=1"}, "a.gif s001.gif b.gif");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.err.find("Can't open input file, s001.gif: is an output file of this run\n"), std::string::npos)
      << r.err;
  EXPECT_EQ(CellsOf(dir_ / "s001.gif"), 1);
  EXPECT_EQ(CellsOf(dir_ / "s002.gif"), 1);
}

TEST_F(Unattended, LinksAtSheetNamesAreReplacedNeverFollowed) {
  dir_.Write("victim", "precious");
  fs::create_symlink("victim", dir_ / "s001.gif");
  fs::create_symlink("nowhere", dir_ / "s002.gif");  // dangling
  const ProgramResult r = Tessella(dir_, {"s001", "/ROWS=1"}, "a.gif b.gif");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(ReadFile(dir_ / "victim"), "precious");
  EXPECT_FALSE(fs::exists(dir_ / "nowhere"));
  for (const char* sheet : {"s001.gif", "s002.gif"}) {
    EXPECT_FALSE(fs::is_symlink(dir_ / sheet)) << sheet;
    EXPECT_EQ(CellsOf(dir_ / sheet), 1) << sheet;
    // The usual mode of a new file, not the temporary file's 0600.
    EXPECT_EQ(fs::status(dir_ / sheet).permissions() & fs::perms::group_read, fs::perms::group_read) << sheet;
  }
}

TEST_F(Unattended, InputThatCannotBeReadEndsTheRunWithStatusOne) {
  const ProgramResult r = Shell(dir_, "\"$T\" s001 < .; echo \"status $?\"");
  EXPECT_NE(r.out.find("status 1"), std::string::npos) << r.out << r.err;
  EXPECT_NE(r.err.find("\nCan't read the input names: Is a directory\n"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir_ / "s001.gif"));
}

TEST_F(Unattended, AQuotedNameAtThePathLimitIsOneName) {
  const std::string name = std::string(4096 - 4, 'x') + ".gif";
  const ProgramResult r = Tessella(dir_, {"s001"}, "\"" + name + "\" a.gif");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // One report for the long name (it does not exist), none for an empty one.
  EXPECT_EQ(testing_support::Lines(r.err).size(), 1u) << r.err;
  EXPECT_EQ(CellsOf(dir_ / "s001.gif"), 1);
}

// A sheet that ends with no cell is removed, said on standard output after the
// last file's messages; whatever was under its name before stays as it was.
TEST_F(Unattended, ASheetWithoutACellIsRemovedAndSaidSo) {
  dir_.Write("text.gif", "not a picture");
  const std::string removed = "Removed empty output file:  s002.gif\n";
  const struct {
    const char* what;
    const char* names;
    const char* before;  // what s002.gif held before the run: "" none, "link" a link to victim
    int cells;           // of s001.gif, -1 when there is none
  } cases[] = {
      {"the only sheet, names missing or no GIFs", "missing.gif text.gif", "", -1},
      {"after a full sheet", "a.gif text.gif", "", 1},
      {"an earlier file of that name", "a.gif missing.gif", "earlier sheet", 1},
      {"a link at that name", "a.gif text.gif", "link", 1},
      {"paged", "a.gif text.gif", "", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* name : {"s001.gif", "s002.gif", "victim"}) fs::remove(dir_ / name);
    const std::string before = c.before;
    if (before == "link") {
      dir_.Write("victim", "precious");
      fs::create_symlink("victim", dir_ / "s002.gif");
    } else if (!before.empty()) {
      dir_.Write("s002.gif", before);
    }
    // The first sheet is S001 unless it is the only one: then it is the removed one.
    const bool only = c.cells < 0;
    std::map<std::string, std::string> env;
    if (std::string(c.what) == "paged") env = {{"TESSELLA_FAR_LIMIT", "0"}};
    const ProgramResult r =
        Tessella(dir_, {only ? "s002" : "s001", "/ROWS=1", "/GREY=8"}, c.names, env);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // Told last, once, on standard output.
    EXPECT_TRUE(r.out.ends_with(removed)) << r.out;
    EXPECT_EQ(r.out.find(removed), r.out.rfind(removed)) << r.out;
    EXPECT_EQ(r.err.find("Removed"), std::string::npos) << r.err;
    EXPECT_EQ(CellsOf(dir_ / "s001.gif"), c.cells);
    if (c.cells > 0) {
      if (const auto pillow = PillowCells({dir_ / "s001.gif"})) {
        EXPECT_EQ(*pillow, std::vector<int>{c.cells});
      }
    }
    if (before == "link") {
      EXPECT_TRUE(fs::is_symlink(dir_ / "s002.gif"));
      EXPECT_EQ(ReadFile(dir_ / "victim"), "precious");
    } else if (!before.empty()) {
      EXPECT_EQ(ReadFile(dir_ / "s002.gif"), before);
    } else {
      EXPECT_FALSE(fs::exists(dir_ / "s002.gif"));
    }
    EXPECT_EQ(TemporariesLeft(dir_.path()), kNone);
  }
  // A sheet with a cell is never removed; nothing is said.
  const ProgramResult kept = Tessella(dir_, {"s003"}, "text.gif a.gif missing.gif");
  EXPECT_EQ(kept.out.find("Removed"), std::string::npos) << kept.out;
  EXPECT_EQ(CellsOf(dir_ / "s003.gif"), 1);
}

// A break that ends a run whose sheet got no cell removes it too.
TEST_F(Unattended, ABreakBeforeAnyCellLeavesNoSheet) {
  if (testing_support::kSignalsHeldBackInCalls) {
    GTEST_SKIP() << "signals are held back in reads under ThreadSanitizer";
  }
  dir_.Write("text.gif", "not a picture");
  ProgramRun run;
  run.args = {kTessella, "s001", "/GREY=8"};
  run.stdin_mode = testing_support::Input::Pipe;
  run.directory = dir_.path();
  run.env = {{"TEMP", dir_.path()}};
  testing_support::Program program(run);
  ASSERT_TRUE(program.started());
  ASSERT_TRUE(program.Send("text.gif\n"));
  ASSERT_TRUE(program.ReadUntil("Not a valid GIF file\n"));
  ASSERT_TRUE(program.WaitUntilBlocked());
  program.Signal(SIGINT);
  ASSERT_TRUE(program.ReadUntil("Break after next image\n"));
  const ProgramResult r = program.Wait();  // the run ends without another name
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.ends_with("Removed empty output file:  s001.gif\n")) << r.out;
  EXPECT_FALSE(fs::exists(dir_ / "s001.gif"));
  EXPECT_EQ(TemporariesLeft(dir_.path()), kNone);
}

// 1 MB of images declaring 65535 columns and holding no pixels: one whole cell
// (bench/wide_images times it; the set-up follows the cell, not the width).
TEST_F(Unattended, WideImagesWithoutPixelsMakeOneCell) {
  testing_support::GifBuilder gif;
  gif.Screen(65535, 65535, {{0, 0, 0}, {0, 0, 0}}, 0, "87a");
  // Each image: its descriptor, code size 8 and at once the terminator.
  for (int i = 0; i < (1 << 20) / 12; ++i) gif.Image(0, 0, 65535, 65535).Raw({8, 0});
  gif.Trailer();
  dir_.Write("wide.gif", gif.String());
  const ProgramResult r = Tessella(dir_, {"w001"}, "wide.gif");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Processing:  wide.gif...Done\n"), std::string::npos) << r.out;
  EXPECT_EQ(CellsOf(dir_ / "w001.gif"), 1);
}

// A paged run killed where nothing can clean up leaves no paging file.
TEST_F(Unattended, NoPagingFileIsLeftEvenAfterSigkill) {
  for (int run = 0; run < 3; ++run) {
    const ProgramResult r = Shell(dir_,
                                  "(sleep 1; printf a.gif) 2>/dev/null | TESSELLA_FAR_LIMIT=0 \"$T\" s001 /GREY=8 & \n"
                                  "sleep 0.3; kill -KILL $!; wait $!; echo \"status $?\"");
    EXPECT_NE(r.out.find("status 137"), std::string::npos) << r.out << r.err;
    EXPECT_EQ(TemporariesLeft(dir_.path()), kNone);
  }
}

// The sheets' folder renamed while a sheet is being written: the sheet is
// finished in the folder under its new name, and nothing temporary is left.
TEST_F(Unattended, AFolderRenamedDuringTheRunKeepsItsSheet) {
  fs::create_directory(dir_ / "out");
  ProgramRun run = testing_support::TessellaRun(dir_.path(), {"out/s001", "/JOBS=1"}, "a.gif\n");
  run.stdin_mode = testing_support::Input::Pipe;
  testing_support::Program program(run);
  ASSERT_TRUE(program.ReadUntil("Done"));
  fs::rename(dir_ / "out", dir_ / "moved");
  ASSERT_TRUE(program.Send("b.gif\n"));
  const ProgramResult r = program.Finish();
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(CellsOf(dir_ / "moved/s001.gif"), 2);
  EXPECT_EQ(TemporariesLeft(dir_ / "moved"), kNone);
}

// The CPU time limit ends the run as SIGTERM does: by its signal, without a core
// file, the temporary sheet removed and an earlier sheet of that name untouched.
TEST_F(Unattended, TheCpuTimeLimitEndsTheRunLikeSigterm) {
  const std::string earlier = dir_.Write("s001.gif", "an earlier sheet");
  dir_.Write("big.gif", NoisyGif(2000, 2000, 4));
  ProgramRun run = testing_support::TessellaRun(dir_.path(), {"s001", "/ROWS=20"}, "");
  for (int i = 0; i < 2000; ++i) run.input += "big.gif\n";  // far more work than the limit allows
  run.cpu_seconds_limit = 1;
  const ProgramResult r = testing_support::Run(run);
  EXPECT_EQ(r.status, 128 + SIGXCPU) << r.err;
  EXPECT_EQ(ReadFile(earlier), "an earlier sheet");
  EXPECT_EQ(TemporariesLeft(dir_.path()), kNone);
  EXPECT_FALSE(fs::exists(dir_ / "core"));
}

// Another user's writable file at the sheet's name in a sticky folder (as in
// /tmp) cannot be renamed over: that is found when the sheet opens, before any
// cell is made, and the file stays as it was.
TEST(UnattendedSticky, AnotherUsersFileAtTheSheetsNameFailsWhenTheSheetOpens) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs two other users to set up";
  ScratchDir dir;
  dir.Write("a.gif", NoisyGif(64, 48, 1));
  const std::string theirs = dir.Write("s001.gif", "someone else's");
  ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
  fs::permissions(theirs, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                              fs::perms::group_write | fs::perms::others_read | fs::perms::others_write);
  fs::permissions(dir.path(), fs::perms::all | fs::perms::sticky_bit);
  fs::permissions(dir / "a.gif", fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
  ProgramRun run = testing_support::TessellaRun(dir.path(), {"s001"}, "a.gif a.gif");
  run.args.insert(run.args.begin(), {"/usr/bin/setpriv", "--reuid=65533", "--regid=65533", "--clear-groups"});
  const ProgramResult r = testing_support::Run(run);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.err.find("\nCan't open output file, s001.gif: Operation not permitted\n"), std::string::npos)
      << r.err;
  EXPECT_EQ(r.out.find("Done"), std::string::npos) << r.out;
  EXPECT_EQ(ReadFile(theirs), "someone else's");
  EXPECT_EQ(TemporariesLeft(dir.path()), kNone);
  // Their file in a folder that is not sticky is replaced as usual.
  fs::permissions(dir.path(), fs::perms::all);
  EXPECT_EQ(testing_support::Run(run).status, 0);
  EXPECT_EQ(CellsOf(theirs), 2);
}

// A name past the path limit is one name, reported as too long: its end never
// names a file ("/" x 4096 + "evil.gif" is no "evil.gif"), with -0 and quoted.
TEST_F(Unattended, ANameTooLongIsReportedAndSkippedWhole) {
  dir_.Write("evil.gif", NoisyGif(64, 48, 3));
  const std::string slashes(4096, '/');
  const struct {
    std::vector<std::string> args;
    std::string names;
  } cases[] = {
      {{"s001"}, "\"" + slashes + "evil.gif\" a.gif"},
      {{"s001"}, slashes + "evil.gif a.gif"},
      {{"s001", "-0"}, slashes + "evil.gif" + std::string(1, '\0') + "a.gif"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    const ProgramResult r = Tessella(dir_, c.args, c.names);
    EXPECT_EQ(r.status, 0) << r.err.substr(0, 200);
    EXPECT_EQ(testing_support::Lines(r.err).size(), 1u);
    EXPECT_TRUE(r.err.starts_with("Can't open input file, " + slashes)) << r.err.substr(0, 200);
    EXPECT_TRUE(r.err.ends_with(": File name too long\n")) << r.err.substr(r.err.size() - 100);
    EXPECT_EQ(r.out.find("evil"), std::string::npos);
    EXPECT_EQ(CellsOf(dir_ / "s001.gif"), 1);  // a.gif alone
  }
}

// A NUL in the text form ends the name; the progress line is whole.
TEST_F(Unattended, ANulEndsANameInTheTextForm) {
  const ProgramResult r = Tessella(dir_, {"s001"}, std::string("a.gif\0b.gif", 11));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Processing:  a.gif...Done\nProcessing:  b.gif...Done\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(CellsOf(dir_ / "s001.gif"), 2);
}

TEST(UnattendedSpeclist, APermissionErrorIsReportedAsOne) {
  if (::geteuid() != 0 && ::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "no way to drop privileges";
  ScratchDir dir;
  dir.Write("locked/a.gif", "x");
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(dir / "locked", fs::perms::none);
  ProgramRun run;
  // As an ordinary user: the superuser reads any directory.
  run.args = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", kSpeclist,
              dir / "locked/*.gif", dir / "missing/*.gif"};
  if (::geteuid() != 0) run.args.erase(run.args.begin(), run.args.begin() + 4);
  const ProgramResult r = testing_support::Run(run);
  fs::permissions(dir / "locked", fs::perms::owner_all);
  EXPECT_NE(r.err.find("Error 3, Permission denied: " + dir / "locked/*.gif"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Error 3, No such file or directory: " + dir / "missing/*.gif"), std::string::npos) << r.err;
}

// Signals at random moments, paged and not: whatever is under a sheet's name is a
// whole GIF, and no temporary sheet or paging file is left.
TEST(SignalLoop, SheetsAreWholeOrAbsentAndNothingIsLeft) {
  ScratchDir dir;
  std::string names;
  for (int i = 0; i < 30; ++i) {
    const std::string name = "in" + std::to_string(i) + ".gif";
    dir.Write(name, NoisyGif(200 + 13 * i, 150 + 7 * i, static_cast<unsigned>(i)));
    names += name + "\n";
  }
  // Each name eight times, so that a run with every CPU at work still
  // outlasts most of the delays.
  for (int doubling = 0; doubling < 3; ++doubling) names += names;
  const int signals[] = {SIGTERM, SIGHUP, SIGPIPE, SIGXCPU};
  std::minstd_rand random(20240611);
  int cut_short = 0;  // runs that a signal ended before their end of input
  for (int run = 0; run < 50; ++run) {
    const int signal_number = signals[run % 4];
    const bool paged = run % 2 == 1;
    const auto delay = std::chrono::microseconds(random() % 120000);
    SCOPED_TRACE("run " + std::to_string(run) + ", signal " + std::to_string(signal_number) +
                 (paged ? ", paged" : "") + ", after " + std::to_string(delay.count()) + " us");
    // Paged: no far memory at all, so every sample line goes through the file
    // (grey, as the colour table needs far memory of its own).
    std::map<std::string, std::string> env;
    if (paged) env["TESSELLA_FAR_LIMIT"] = "0";
    testing_support::Program program(testing_support::TessellaRun(
        dir.path(), {"s001", "/ROWS=2", paged ? "/GREY=8" : "/SHARPEN"}, names, env));
    ASSERT_TRUE(program.started());
    // The delay runs from the banner: the program is up and has its handlers.
    ASSERT_TRUE(program.ReadUntil("\n"));
    std::this_thread::sleep_for(delay);
    program.CloseOutput();  // the reader goes away, as `| head` does
    program.Signal(signal_number);
    const int status = program.Wait().wait_status;
    if (signal_number == SIGPIPE) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;  // ignored
    } else {
      EXPECT_TRUE((WIFSIGNALED(status) && WTERMSIG(status) == signal_number) ||
                  (WIFEXITED(status) && WEXITSTATUS(status) == 0))
          << status;
      if (WIFSIGNALED(status)) ++cut_short;
    }
    std::vector<std::string> sheets;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      const std::string name = entry.path().filename().string();
      if (!name.starts_with("s0")) continue;
      std::string error;
      EXPECT_TRUE(DecodeWithGiflib(entry.path(), &error)) << name << ": " << error;
      sheets.push_back(entry.path());
    }
    if (const auto pillow = PillowCells(sheets)) {
      ASSERT_EQ(pillow->size(), sheets.size());
      for (std::size_t i = 0; i < sheets.size(); ++i) EXPECT_GE((*pillow)[i], 1) << sheets[i];
    }
    EXPECT_EQ(TemporariesLeft(dir.path()), kNone);
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      if (entry.path().filename().string().starts_with("s0")) fs::remove(entry.path());
    }
  }
  // The delays must reach into the runs, or the loop shows nothing.
  EXPECT_GE(cut_short, 20) << "of 38 runs given SIGTERM, SIGHUP or SIGXCPU";
}

}  // namespace

// What a run under a resource limit leaves: status, messages and every sheet.
struct LimitedRun {
  int status = -1;
  std::string out, err;
  std::map<std::string, std::string> sheets;
  std::vector<std::string> temporaries;
};

// The names of `names` into out/s001 (cleared first), two rows of cells, under
// the limits that `limit` sets on the run.
LimitedRun RunLimited(const ScratchDir& dir, const std::string& jobs, const std::string& names,
                      const std::function<void(ProgramRun&)>& limit) {
  const fs::path out = fs::path(dir.path()) / "out";
  fs::remove_all(out);
  fs::create_directory(out);
  ProgramRun run = testing_support::TessellaRun(dir.path(), {"out/s001", "/ROWS=2", jobs}, names);
  if (limit) limit(run);
  const ProgramResult r = testing_support::Run(run);
  LimitedRun result{r.status, r.out, r.err, {}, TemporariesLeft(out)};
  for (const auto& entry : fs::directory_iterator(out)) result.sheets[entry.path().filename()] = ReadFile(entry.path());
  return result;
}

// Names for the limits: files as written and in another case (resolved through
// a listing of their folder), a missing one, one that is no picture; four sheets.
std::string LimitNames(const ScratchDir& dir) {
  dir.Write("Pics/Cat.gif", NoisyGif(90, 70, 3));
  dir.Write("notes.gif", "not a picture");
  std::string names = "a.gif pics/cat.gif missing.gif notes.gif\n";
  for (int i = 0; i < 8; ++i) names += i % 2 == 0 ? "b.gif PICS/CAT.GIF\n" : "a.gif\n";
  return names;
}

// Descriptors that run out are the run's problem, not a file's: at every limit
// the run can work with, one worker or fifteen, the sheets and messages are
// those of a run without one; below it (the sheet's own file and folder, or one
// input beside them, do not fit) the run ends with the failed open told and
// status 1, nothing left behind.
TEST_F(Unattended, TooFewDescriptorsNeverDropAnInput) {
  if (testing_support::kSanitized) GTEST_SKIP() << "sanitizers need descriptors of their own";
  const std::string names = LimitNames(dir_);
  const LimitedRun reference = RunLimited(dir_, "/JOBS=1", names, {});
  ASSERT_EQ(reference.status, 0) << reference.err;
  ASSERT_EQ(reference.sheets.size(), 4u);
  struct Limit {
    rlim_t descriptors;
    bool works;
  };
  // 3 standard streams, 2 for the sheet, 1 for an input and 2 while a name is
  // matched in another case; 6 works or not as the folder's listing was read
  // before the sheet opened.
  for (const Limit limit : {Limit{4, false}, Limit{5, false}, Limit{7, true}, Limit{8, true}, Limit{10, true},
                            Limit{16, true}}) {
    if (!limit.works && testing_support::kChecksNeedDescriptors) continue;
    for (const std::string jobs : {"/JOBS=1", "/JOBS=15"}) {
      SCOPED_TRACE(std::to_string(limit.descriptors) + " descriptors, " + jobs);
      const LimitedRun r = RunLimited(dir_, jobs, names, [&](ProgramRun& run) {
        run.open_files_limit = limit.descriptors;
      });
      EXPECT_EQ(r.temporaries, kNone);
      if (limit.works) {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, reference.out);
        EXPECT_EQ(r.err, reference.err);
        EXPECT_TRUE(r.sheets == reference.sheets);
      } else {
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.err.find(": Too many open files\n"), std::string::npos) << r.err;
        EXPECT_TRUE(r.sheets.empty());
      }
    }
  }
}

// Under an address-space limit nothing aborts: a thread that cannot start is a
// worker fewer (the sheets those of one worker), and memory that cannot be had
// ends the run with the shortfall report and status 1, its temporary sheet
// removed. The limits run from the smallest the program starts in (the
// system cannot load it below that) up to one that holds the whole run.
TEST_F(Unattended, AMemoryLimitNeverAbortsTheRun) {
  if (testing_support::kSanitized) GTEST_SKIP() << "sanitizers reserve more address space than any limit";
  const std::string names = LimitNames(dir_);
  const LimitedRun reference = RunLimited(dir_, "/JOBS=1", names, {});
  ASSERT_EQ(reference.status, 0) << reference.err;
  const auto with_memory = [](rlim_t bytes) { return [bytes](ProgramRun& run) { run.memory_limit = bytes; }; };
  const LimitedRun many = RunLimited(dir_, "/JOBS=15", names, with_memory(256u << 20));
  EXPECT_EQ(many.status, 0) << many.err;
  EXPECT_TRUE(many.sheets == reference.sheets);

  constexpr rlim_t kStep = 64 << 10;
  rlim_t smallest = 1 << 20;
  for (;; smallest += kStep) {
    ASSERT_LT(smallest, rlim_t{64} << 20) << "tessella --version never ran";
    ProgramRun version = testing_support::Command({kTessella, "--version"});
    version.memory_limit = smallest;
    if (testing_support::Run(version).status == 0) break;
  }
  int short_runs = 0;
  for (rlim_t bytes = smallest;; bytes += kStep) {
    ASSERT_LT(bytes, smallest + (rlim_t{64} << 20)) << "no limit held the run";
    for (const std::string jobs : {"/JOBS=1", "/JOBS=15"}) {
      SCOPED_TRACE(std::to_string(bytes >> 10) + " KiB, " + jobs);
      const LimitedRun r = RunLimited(dir_, jobs, names, with_memory(bytes));
      EXPECT_EQ(r.temporaries, kNone);
      ASSERT_TRUE(r.status == 0 || r.status == 1) << r.status << "\n" << r.err;
      if (r.status == 1) {
        ++short_runs;
        EXPECT_NE(r.out.find("\nNot enough memory for requested image size.\n"), std::string::npos) << r.out;
        EXPECT_TRUE(r.sheets.empty());
      } else {
        EXPECT_TRUE(r.sheets == reference.sheets);
      }
    }
    if (RunLimited(dir_, "/JOBS=15", names, with_memory(bytes)).status == 0) break;
  }
  EXPECT_GT(short_runs, 0);
}
