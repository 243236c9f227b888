// The built speclist as a user runs it: a real tree, real streams, exit codes,
// and its listing piped into tessella.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/gif_files.h"
#include "tests/support/run_program.h"
#include "tests/support/scratch_dir.h"

namespace {

using testing_support::DecodeWithGiflib;
using testing_support::Lines;
using testing_support::ProgramResult;
using testing_support::ScratchDir;
using testing_support::SmallGif;

std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

ProgramResult RunIn(const std::string& directory, const std::vector<std::string>& args) {
  testing_support::ProgramRun run;
  run.args = args;
  run.directory = directory;
  return testing_support::Run(run);
}

class Speclist : public testing::Test {
 protected:
  void SetUp() override {
    scratch_.Write("Pics/A.GIF", SmallGif(40, 30, {255, 0, 0}, {0, 0, 255}));
    scratch_.Write("Pics/b.gif", SmallGif(64, 16, {0, 255, 0}, {255, 255, 0}));
    scratch_.Write("Pics/Cat.Gif", SmallGif(20, 50, {10, 10, 10}, {250, 250, 250}));
    scratch_.Write("Pics/notes.txt", "not a picture");
    scratch_.Write("Pics/.hidden.gif", SmallGif(8, 8, {0, 0, 0}, {1, 1, 1}));
    scratch_.Write("my pics/a b.gif", SmallGif(8, 8, {0, 0, 0}, {9, 9, 9}));
    base_ = std::filesystem::canonical(scratch_.path()).string();
  }

  ProgramResult RunSpeclist(const std::vector<std::string>& arguments) const {
    std::vector<std::string> args{SPECLIST_BINARY};
    args.insert(args.end(), arguments.begin(), arguments.end());
    return RunIn(base_ + "/Pics", args);
  }

  ScratchDir scratch_;
  std::string base_;
};

TEST_F(Speclist, ListsAPatternInByteOrderWithCaseKept) {
  const ProgramResult r = RunSpeclist({"*.gif"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, base_ + "/Pics/A.GIF\n" + base_ + "/Pics/Cat.Gif\n" + base_ + "/Pics/b.gif\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(Speclist, ListsADirectoryNamedInAnotherCase) {
  const ProgramResult r = RunSpeclist({"../PICS"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Lines(r.out), (std::vector<std::string>{base_ + "/Pics/A.GIF", base_ + "/Pics/Cat.Gif",
                                                    base_ + "/Pics/b.gif", base_ + "/Pics/notes.txt"}));
}

TEST_F(Speclist, FindsANameWithoutItsExtension) {
  const ProgramResult r = RunSpeclist({"cat"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, base_ + "/Pics/Cat.Gif\n");
}

TEST_F(Speclist, ReportsAMissingFileOnTheConsoleAndGoesOn) {
  const ProgramResult r = RunSpeclist({"none.xyz", "B.GIF", "../nodir/x"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, base_ + "/Pics/b.gif\n");
  EXPECT_EQ(r.err, "Error 2, No such file or directory: " + base_ + "/Pics/none.xyz\n" +
                       "Error 3, No such file or directory: " + base_ + "/nodir/x\n");
}

TEST_F(Speclist, ShowsTheUsageWithoutArguments) {
  const ProgramResult r = RunSpeclist({});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Usage:  speclist [-0] spec1 <spec2> ...\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(Speclist, QuotesPathsWithBlanks) {
  const ProgramResult r = RunSpeclist({base_ + "/my pics"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "\"" + base_ + "/my pics/a b.gif\"\n");
}

TEST_F(Speclist, StopsWhenStandardOutputCannotBeWritten) {
  // A listing, and the usage line when there are no arguments.
  for (const char* arguments : {" '*.gif'", ""}) {
    std::string command = "exec " + Quoted(SPECLIST_BINARY);
    command += arguments;
    command += " >/dev/full";
    const ProgramResult r = RunIn(base_ + "/Pics", {"/bin/sh", "-c", command});
    EXPECT_NE(r.status, 0) << command;
    EXPECT_EQ(r.err, "speclist: can't write standard output: No space left on device\n") << command;
  }
}

// Every listed GIF becomes one cell of the sheet.
TEST_F(Speclist, FeedsTessellaThroughAPipe) {
  const std::string command = Quoted(SPECLIST_BINARY) + " 'Pics/*.gif' 'my pics' | " +
                              Quoted(TESSELLA_BINARY) + " sheet /GREY=8";
  const ProgramResult r = RunIn(base_, {"/bin/sh", "-c", command});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::vector<std::string> processing;
  for (const std::string& line : Lines(r.out)) {
    if (line.rfind("Processing:", 0) == 0) processing.push_back(line);
  }
  const std::vector<std::string> expected = {
      "Processing:  " + base_ + "/Pics/A.GIF" + "...Done",
      "Processing:  " + base_ + "/Pics/Cat.Gif" + "...Done",
      "Processing:  " + base_ + "/Pics/b.gif" + "...Done",
      "Processing:  " + base_ + "/my pics/a b.gif" + "...Done",
  };
  EXPECT_EQ(processing, expected) << r.out << r.err;
  std::string error;
  const auto sheet = DecodeWithGiflib(base_ + "/sheet.gif", &error);
  ASSERT_TRUE(sheet) << error;
  EXPECT_EQ(sheet->frames.size(), expected.size());
}

}  // namespace
