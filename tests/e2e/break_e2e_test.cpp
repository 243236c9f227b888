// The break key at a terminal (a pseudo-terminal whose Ctrl-C signals the
// program) and on a pipe: a first break while the program waits for the next
// name ends the run at once with the sheet closed; a second one while a file is
// in hand ends it at once too, the sheet kept with every cell already written.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/composite.h"
#include "tests/support/gif_bytes.h"
#include "tests/support/gif_files.h"
#include "tests/support/run_program.h"
#include "tests/support/sanitizers.h"
#include "tests/support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
namespace ts = testing_support;
using ts::Input;

// One image of 65535 x 65535 in one colour, its codes each one pixel longer
// than the one before: about 8 million pixels every 5.5 KB, so that reading
// it takes seconds (about 2 s on the machine of the last run) and a break
// finds it in hand.
std::string SlowGif() {
  ts::CodeWriter codes(2);
  for (int table = 0; table < 150; ++table) {
    codes.Clear();
    codes.Code(0);
    while (codes.slot() < 4095) codes.Code(codes.slot());
  }
  codes.End();
  return ts::OneImageFile(65535, 65535, ts::Greys(4), codes.ImageData(), "87a").String();
}

// Until the program has `name` open: the file is in hand.
bool WaitUntilOpen(pid_t pid, const std::string& name) {
  const fs::path descriptors = "/proc/" + std::to_string(pid) + "/fd";
  for (int tries = 0; tries < 20000; ++tries) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(descriptors, error)) {
      if (fs::read_symlink(entry.path(), error).filename() == name) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

struct BreakCase {
  const char* name;
  Input input;                       // Terminal or Pipe
  std::vector<std::string> options;  // after the sheet's name
  bool second_break;                 // a second break while a file is in hand
};

class Break : public testing::TestWithParam<BreakCase> {
 protected:
  static void SetUpTestSuite() { slow_ = new std::string(SlowGif()); }
  static void TearDownTestSuite() { delete slow_; }
  void SetUp() override {
    if (ts::kSignalsHeldBackInCalls) GTEST_SKIP() << "signals are held back in calls under ThreadSanitizer";
    dir_.Write("a.gif", ts::SmallGif(64, 48));
    dir_.Write("slow.gif", *slow_);
  }
  // A break as the case's input gives it: Ctrl-C typed, or SIGINT.
  void Press(ts::Program& program) {
    if (GetParam().input == Input::Terminal) {
      ASSERT_TRUE(program.Send("\x03"));
    } else {
      program.Signal(SIGINT);
    }
  }
  static std::string* slow_;
  ts::ScratchDir dir_;
};
std::string* Break::slow_ = nullptr;

TEST_P(Break, EndsAtOnceAndKeepsEveryCellWritten) {
  const BreakCase& c = GetParam();
  std::vector<std::string> args = {"brk", "/GREY=8"};
  args.insert(args.end(), c.options.begin(), c.options.end());
  ts::ProgramRun run = ts::TessellaRun(dir_.path(), args, "");
  run.stdin_mode = c.input;
  run.name = c.name;
  ts::Program program(run);
  ASSERT_TRUE(program.started());
  ASSERT_TRUE(program.Send("a.gif\n"));
  ASSERT_TRUE(program.ReadUntil("a.gif...Done\n"));
  if (c.second_break) {
    ASSERT_TRUE(program.Send("slow.gif\n"));
    ASSERT_TRUE(WaitUntilOpen(program.pid(), "slow.gif"));
    ASSERT_NO_FATAL_FAILURE(Press(program));
    ASSERT_TRUE(program.ReadUntil("Break after next image\n"));
  } else {
    ASSERT_TRUE(program.WaitUntilBlocked());  // waiting for the next name
  }
  ASSERT_NO_FATAL_FAILURE(Press(program));
  if (!c.second_break) {
    ASSERT_TRUE(program.ReadUntil("Break after next image\n"));
  }
  // No more input, and no end of it: the run ends by itself.
  const ts::ProgramResult r = program.Wait();
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find("slow.gif"), std::string::npos) << r.out;
  EXPECT_EQ(ts::TemporariesLeft(dir_.path()), std::vector<std::string>{});
  // The sheet holds the one cell written, whole: the sheet of that name alone.
  std::vector<std::string> multi = {"ref", "/GREY=8"};
  for (const std::string& option : c.options) {
    if (option != "/FLAT") multi.push_back(option);
  }
  const ts::ProgramResult reference = ts::RunTessella(dir_.path(), multi, "a.gif");
  ASSERT_EQ(reference.status, 0) << reference.err;
  const auto sheet = ts::DecodeWithGiflib(dir_ / "brk.gif");
  ASSERT_TRUE(sheet);
  EXPECT_EQ(ts::ReadFile(dir_ / "brk.gif").back(), ';');
  if (multi.size() == args.size()) {
    EXPECT_TRUE(ts::ReadFile(dir_ / "brk.gif") == ts::ReadFile(dir_ / "ref.gif"));
  } else {
    EXPECT_EQ(sheet->frames.size(), 1u);
    EXPECT_TRUE(ts::FlatEqualsComposite(dir_ / "brk.gif", dir_ / "ref.gif"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    AtATerminalAndOnAPipe, Break,
    testing::Values(BreakCase{"TerminalWaitingForAName", Input::Terminal, {"/JOBS=1"}, false},
                    BreakCase{"TerminalWaitingForANameFlat", Input::Terminal, {"/FLAT", "/ROWS=2"}, false},
                    BreakCase{"TerminalFileInHand", Input::Terminal, {"/JOBS=1"}, true},
                    BreakCase{"TerminalFileInHandFlat", Input::Terminal, {"/FLAT"}, true},
                    BreakCase{"TerminalFileInHandWorkers", Input::Terminal, {"/JOBS=4"}, true},
                    BreakCase{"IdlePipe", Input::Pipe, {}, false},
                    BreakCase{"PipeFileInHandFlat", Input::Pipe, {"/FLAT", "/JOBS=3"}, true}),
    [](const testing::TestParamInfo<BreakCase>& param) { return std::string(param.param.name); });

}  // namespace
