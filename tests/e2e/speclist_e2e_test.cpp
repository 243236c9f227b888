// The built speclist as a user runs it: a real tree, real streams, exit codes,
// and its listing piped into tessella.
#include <gtest/gtest.h>
#include <unistd.h>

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

// Wraps text for /bin/sh in single quotes, where nothing is special but the quote itself. A quote
// inside therefore closes the string, adds an escaped quote and opens a new one: a'b becomes
// 'a'\''b'.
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

// Here args[0] is the program to start and directory is its working folder, which the relative
// names in the arguments are looked up from.
ProgramResult RunIn(const std::string& directory, const std::vector<std::string>& args) {
  testing_support::ProgramRun run;
  run.args = args;
  run.directory = directory;
  return testing_support::Run(run);
}

class Speclist : public testing::Test {
 protected:
  void SetUp() override {
    // The names mix upper and lower case so that both matching without regard to case and the
    // order of the listing can be seen. The text file tells a pattern from a whole folder, and the
    // dot file has to stay out of both.
    scratch_.Write("Pics/A.GIF", SmallGif(40, 30, {255, 0, 0}, {0, 0, 255}));
    scratch_.Write("Pics/b.gif", SmallGif(64, 16, {0, 255, 0}, {255, 255, 0}));
    scratch_.Write("Pics/Cat.Gif", SmallGif(20, 50, {10, 10, 10}, {250, 250, 250}));
    scratch_.Write("Pics/notes.txt", "not a picture");
    scratch_.Write("Pics/.hidden.gif", SmallGif(8, 8, {0, 0, 0}, {1, 1, 1}));
    scratch_.Write("my pics/a b.gif", SmallGif(8, 8, {0, 0, 0}, {9, 9, 9}));
    // Expected listings are compared as whole strings, so links in the scratch path are resolved
    // first. The program's current folder then has the same spelling as base_.
    base_ = std::filesystem::canonical(scratch_.path()).string();
  }

  // Starts the binary directly from inside Pics. No shell stands in between, so a pattern such as
  // *.gif arrives unexpanded and speclist has to match it.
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
  // In byte order capitals come before small letters: A is 0x41, C is 0x43 and b is 0x62, so
  // Cat.Gif precedes b.gif. The lower-case pattern still matches .GIF and .Gif.
  EXPECT_EQ(r.out, base_ + "/Pics/A.GIF\n" + base_ + "/Pics/Cat.Gif\n" + base_ + "/Pics/b.gif\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(Speclist, ListsADirectoryNamedInAnotherCase) {
  const ProgramResult r = RunSpeclist({"../PICS"});
  EXPECT_EQ(r.status, 0);
  // The folder appears in its spelling on disk, not as typed. Without a pattern notes.txt is
  // listed too, while .hidden.gif stays out.
  EXPECT_EQ(Lines(r.out), (std::vector<std::string>{base_ + "/Pics/A.GIF", base_ + "/Pics/Cat.Gif",
                                                    base_ + "/Pics/b.gif", base_ + "/Pics/notes.txt"}));
}

TEST_F(Speclist, FindsANameWithoutItsExtension) {
  const ProgramResult r = RunSpeclist({"cat"});
  EXPECT_EQ(r.status, 0);
  // The argument lacks the extension and differs in case, yet the line shows the full name as it
  // is on disk.
  EXPECT_EQ(r.out, base_ + "/Pics/Cat.Gif\n");
}

TEST_F(Speclist, ReportsAMissingFileOnTheConsoleAndGoesOn) {
  const ProgramResult r = RunSpeclist({"none.xyz", "B.GIF", "../nodir/x"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, base_ + "/Pics/b.gif\n");
  // The two numbers tell the cases apart although the text is the same: 2 when the folder exists
  // but the name does not, 3 when the folder itself is missing. The ../ is already folded away in
  // the message, and the status stays 0 because the run goes on to list b.gif.
  EXPECT_EQ(r.err, "Error 2, No such file or directory: " + base_ + "/Pics/none.xyz\n" +
                       "Error 3, No such file or directory: " + base_ + "/nodir/x\n");
}

TEST_F(Speclist, ShowsTheUsageWithoutArguments) {
  const ProgramResult r = RunSpeclist({});
  EXPECT_EQ(r.status, 1);
  // With no arguments the usage goes to standard output. After an unknown option it goes to
  // standard error instead, as the UnknownShortOption case below expects.
  EXPECT_EQ(r.out, "Usage:  speclist [-0Rrtv] spec1 <spec2> ...\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(Speclist, QuotesPathsWithBlanks) {
  const ProgramResult r = RunSpeclist({base_ + "/my pics"});
  EXPECT_EQ(r.status, 0);
  // The quotes enclose the whole path, not just the part with the blank, so that a reader
  // splitting names at blanks gets it back in one piece.
  EXPECT_EQ(r.out, "\"" + base_ + "/my pics/a b.gif\"\n");
}

TEST_F(Speclist, StopsWhenStandardOutputCannotBeWritten) {
  // A listing, and the usage line when there are no arguments.
  for (const char* arguments : {" '*.gif'", ""}) {
    // With exec the program replaces the shell, so the status checked below is its own. Opening
    // /dev/full works, but writing to it fails with "No space left on device".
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
  // The status of a pipeline is that of its last command, here tessella. Trouble in speclist would
  // therefore show up as missing names further down, not in the status.
  const std::string command = Quoted(SPECLIST_BINARY) + " 'Pics/*.gif' 'my pics' | " +
                              Quoted(TESSELLA_BINARY) + " sheet /GREY=8";
  const ProgramResult r = RunIn(base_, {"/bin/sh", "-c", command});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::vector<std::string> processing;
  for (const std::string& line : Lines(r.out)) {
    // Looking backwards from position 0 can match only at the start, so this is a test for a
    // prefix.
    if (line.rfind("Processing:", 0) == 0) processing.push_back(line);
  }
  // The arguments are listed in the order given, so Pics comes before my pics. The last name was
  // quoted in the pipe and is shown here without its quotes, which proves that tessella took them
  // off.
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

// --- As an ordinary user: folders that may be searched but not read, locked
// folders, loops of links, folders that hold only folders -------------------

struct UserCase {
  const char* name;
  std::vector<std::string> arguments;
  std::vector<std::string> out;  // below the scratch folder
  std::vector<std::string> err;  // "@" stands for the scratch folder
  int status = 0;
};

// Found by googletest through the namespace of UserCase. Without it a failing case would be
// printed as raw bytes.
void PrintTo(const UserCase& c, std::ostream* os) { *os << c.name; }

class AsAUser : public testing::TestWithParam<UserCase> {
 protected:
  void SetUp() override {
    if (::geteuid() != 0 && ::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "no way to drop privileges";
    base_ = std::filesystem::canonical(scratch_.path()).string();
    for (const char* name : {"x711/f.gif", "d000/a.gif", "tree/a.gif", "tree/sub/b.gif", "tree/locked/c.gif",
                             "tree/z/d.gif", "onlydirs/a/x.gif"}) {
      // The files are written before any permission is taken away. Their content does not matter,
      // as speclist is only asked for names.
      scratch_.Write(name, "data");
    }
    std::filesystem::create_directories(base_ + "/onlydirs/b");
    // Each link names the other, relative to its own folder, so following either ends in "Too many
    // levels of symbolic links".
    ASSERT_EQ(symlink("loop2", (base_ + "/loop1").c_str()), 0);
    ASSERT_EQ(symlink("loop1", (base_ + "/loop2").c_str()), 0);
    namespace fs = std::filesystem;
    // User 65534 without groups falls under the rights for others. It may list and enter the base
    // folder, may enter but not list x711, and can do neither with d000 and tree/locked.
    fs::permissions(base_, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(base_ + "/x711", fs::perms::owner_all | fs::perms::others_exec);
    fs::permissions(base_ + "/d000", fs::perms::none);
    fs::permissions(base_ + "/tree/locked", fs::perms::none);
  }

  void TearDown() override {
    namespace fs = std::filesystem;
    for (const char* name : {"/d000", "/tree/locked"}) {
      // TearDown also runs after a skipped SetUp, when base_ is still empty and the path would
      // point at the root folder. The owner's rights are given back while scratch_ still exists,
      // since an ordinary user cannot clear out a folder that has no permissions.
      if (!base_.empty()) fs::permissions(base_ + name, fs::perms::owner_all);
    }
  }

  testing_support::ScratchDir scratch_;
  std::string base_;
};

TEST_P(AsAUser, ListsWhatItMayAndSaysWhyNot) {
  testing_support::ProgramRun run;
  // As an ordinary user: the superuser reads any folder.
  run.args = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", SPECLIST_BINARY};
  // The first four entries are setpriv and its three options. Without them args[0] is speclist
  // itself, so this has to happen before the case's arguments are added and must keep step with
  // the list above.
  if (::geteuid() != 0) run.args.erase(run.args.begin(), run.args.begin() + 4);
  run.args.insert(run.args.end(), GetParam().arguments.begin(), GetParam().arguments.end());
  run.directory = base_;
  const ProgramResult r = testing_support::Run(run);
  std::string out, err;
  for (const std::string& line : GetParam().out) out += base_ + "/" + line + "\n";
  for (std::string line : GetParam().err) {
    // Only the first @ of a line is replaced.
    if (const std::size_t at = line.find('@'); at != std::string::npos) line.replace(at, 1, base_);
    err += line + "\n";
  }
  EXPECT_EQ(r.out, out);
  EXPECT_EQ(r.err, err);
  EXPECT_EQ(r.status, GetParam().status);
}

// Entering a folder is enough for a plain name, so x711/f.gif is listed, while a pattern has to
// read the folder and fails. The link loop gives Error 2 as a name and Error 3 as a folder on the
// way to one. Names that fail on the command line leave the status at 0; a locked folder met
// during -R, or an unknown option, makes it 1. The function at the end turns each name into a test
// name, so names must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Table, AsAUser,
    testing::Values(
        // Read by tessella as it is, so listed as it is.
        UserCase{"FileInASearchOnlyFolder", {"x711/f.gif"}, {"x711/f.gif"}, {}},
        UserCase{"PatternInASearchOnlyFolder", {"x711/*.gif"}, {}, {"Error 3, Permission denied: @/x711/*.gif"}},
        UserCase{"LockedFolder",
                 {"d000", "d000/a.gif"},
                 {},
                 {"Error 3, Permission denied: @/d000", "Error 3, Permission denied: @/d000/a.gif"}},
        UserCase{"LoopOfLinks",
                 {"loop1", "loop1/a.gif"},
                 {},
                 {"Error 2, Too many levels of symbolic links: @/loop1",
                  "Error 3, Too many levels of symbolic links: @/loop1/a.gif"}},
        UserCase{"OnlyFolders", {"onlydirs"}, {}, {"Error 2, No files in directory: @/onlydirs"}},
        UserCase{"OnlyFoldersRecursive", {"-R", "onlydirs"}, {"onlydirs/a/x.gif"}, {}},
        // Everything else below is listed; the status says something was left out.
        UserCase{"RecursiveIntoALockedFolder",
                 {"-R", "tree"},
                 {"tree/a.gif", "tree/sub/b.gif", "tree/z/d.gif"},
                 {"Error 3, Permission denied: @/tree/locked"},
                 1},
        UserCase{"UnknownShortOption",
                 {"-R", "-x", "tree"},
                 {},
                 {"speclist: unknown option: -x", "Usage:  speclist [-0Rrtv] spec1 <spec2> ..."},
                 1},
        UserCase{"UnknownLongOption",
                 {"--bogus", "tree"},
                 {},
                 {"speclist: unknown option: --bogus", "Usage:  speclist [-0Rrtv] spec1 <spec2> ..."},
                 1},
        UserCase{"AfterTheEndOfOptions", {"--", "-x"}, {}, {"Error 2, No such file or directory: @/-x"}}),
    [](const testing::TestParamInfo<UserCase>& p) { return std::string(p.param.name); });

// Names a line cannot carry: told and left out of the lines, carried by -0 into tessella.
TEST_F(Speclist, LeavesOutNamesALineCannotCarryAndHandsThemOnWithNul) {
  // One name has a double quote beside a blank, the other a line break; the third is harmless and
  // must still be listed.
  scratch_.Write("odd/a\"b c.gif", SmallGif(8, 8, {0, 0, 0}, {200, 200, 200}));
  scratch_.Write("odd/line\nend.gif", SmallGif(8, 8, {0, 0, 0}, {100, 100, 100}));
  scratch_.Write("odd/plain.gif", SmallGif(8, 8, {0, 0, 0}, {50, 50, 50}));
  const ProgramResult text = RunIn(base_, {SPECLIST_BINARY, "odd"});
  EXPECT_EQ(text.status, 1);
  EXPECT_EQ(text.out, base_ + "/odd/plain.gif\n");
  const std::string left_out = "speclist: left out, a line of text cannot carry this name (list it with -0): ";
  // The line break is shown as a backslash and an n, so that each message stays on one line.
  EXPECT_EQ(text.err, left_out + base_ + "/odd/a\"b c.gif\n" + left_out + base_ + "/odd/line\\nend.gif\n");

  // Both programs need -0: one ends each name with a NUL, the other splits there instead of at
  // blanks, quotes and line ends.
  const std::string command =
      Quoted(SPECLIST_BINARY) + " -0 odd | " + Quoted(TESSELLA_BINARY) + " -0 sheet /GREY=8 >/dev/null";
  const ProgramResult piped = RunIn(base_, {"/bin/sh", "-c", command});
  ASSERT_EQ(piped.status, 0) << piped.err;
  std::string error;
  const auto sheet = DecodeWithGiflib(base_ + "/sheet.gif", &error);
  ASSERT_TRUE(sheet) << error;
  // Three cells: the plain file and the two that the text listing left out.
  EXPECT_EQ(sheet->frames.size(), 3u);
}

// The orders through the built program: natural, newest first, reversed, below.
TEST_F(Speclist, OrdersAsAsked) {
  for (const char* name : {"n/Photo 10.gif", "n/Photo 2.gif", "n/photo 1.gif", "n/sub/x.gif"}) scratch_.Write(name, "x");
  const std::string n = base_ + "/n/";
  const ProgramResult natural = RunIn(base_, {SPECLIST_BINARY, "-Rv", "n"});
  EXPECT_EQ(natural.status, 0);
  // Numbers count by value, so 2 comes before 10, and case is ignored, so photo 1 leads. The files
  // of a folder come before those of its subfolders, and sub/x.gif has no blank and so no quotes.
  EXPECT_EQ(Lines(natural.out), (std::vector<std::string>{"\"" + n + "photo 1.gif\"", "\"" + n + "Photo 2.gif\"",
                                                          "\"" + n + "Photo 10.gif\"", n + "sub/x.gif"}));
  const ProgramResult plain = RunIn(base_, {SPECLIST_BINARY, "n"});
  // Byte by byte "10" sorts before "2", and P before p. Without -R the subfolder is left out.
  EXPECT_EQ(Lines(plain.out), (std::vector<std::string>{"\"" + n + "Photo 10.gif\"", "\"" + n + "Photo 2.gif\"",
                                                        "\"" + n + "photo 1.gif\""}));
  const ProgramResult reversed = RunIn(base_, {SPECLIST_BINARY, "--reverse", "-0v", "n"});
  // With -0 there are no quotes, and the last name ends with a NUL as well. It is added as a char
  // because a "\0" literal would append nothing.
  EXPECT_EQ(reversed.out, n + "Photo 10.gif" + '\0' + n + "Photo 2.gif" + '\0' + n + "photo 1.gif" + '\0');
}

}  // namespace
