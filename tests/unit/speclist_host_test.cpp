// The file list tool against a real directory tree: case kept and resolved on
// disk, links followed, hidden names and anything but regular files left out.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "host/dir_search.h"
#include "speclist/run.h"
#include "tests/support/run_program.h"
#include "tests/support/scratch_dir.h"

namespace {

using Lines = std::vector<std::string>;

// The real file system seen from a chosen current directory.
class FromDirectory : public host::SystemFileSystem {
 public:
  // `current` must be an absolute path and not empty: the leading '/' is dropped below because a
  // FileSystem gives its current directory without the root, and substr(1) throws on an empty
  // string.
  explicit FromDirectory(std::string current) : current_(std::move(current)) {}
  std::optional<std::string> CurrentDirectory(char) const override { return current_.substr(1); }

 private:
  std::string current_;
};

class RealTree : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"Pics/A.GIF", "Pics/b.gif", "Pics/cat.gif", "Pics/cat.txt", "Pics/.hidden.gif",
                             "Pics/Sub/x.gif", "root.txt", "my pics/a b.gif"}) {
      scratch_.Write(name, "data");
    }
    // canonical() gives an absolute path with no links in it, so dropping a ".." from the text
    // leads to the same folder as on disk.
    base_ = std::filesystem::canonical(scratch_.path()).string();
    pics_ = base_ + "/Pics";
    // The link targets are relative, so they resolve inside Pics. Every entry made here ends in
    // .gif and fits "*.gif" by name, which leaves its kind as the only ground for leaving it out.
    ASSERT_EQ(symlink("A.GIF", (pics_ + "/link.gif").c_str()), 0);
    ASSERT_EQ(symlink("gone.gif", (pics_ + "/dangling.gif").c_str()), 0);
    ASSERT_EQ(symlink("Sub", (pics_ + "/dirlink.gif").c_str()), 0);
    ASSERT_EQ(mkfifo((pics_ + "/fifo.gif").c_str(), 0600), 0);
  }

  // Runs the tool from the Pics folder; `out` and `console` get its lines.
  int RunTool(const std::vector<std::string>& arguments, Lines& out, Lines& console) const {
    // The current directory is simulated, so the test process never has to change its own.
    const FromDirectory files(pics_);
    std::FILE* out_file = std::tmpfile();
    std::FILE* console_file = std::tmpfile();
    const int status = speclist::RunSpecList(arguments, files, out_file, console_file);
    out = testing_support::Lines(testing_support::ReadBack(out_file));
    console = testing_support::Lines(testing_support::ReadBack(console_file));
    return status;
  }

  testing_support::ScratchDir scratch_;
  std::string base_, pics_;
};

struct HostCase {
  const char* name;
  std::vector<std::string> arguments;  // "@" stands for the scratch folder
  Lines out;                           // "@" stands for the scratch folder
  Lines console;
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// HostCase. Without it a failing case would be shown as raw bytes.
void PrintTo(const HostCase& c, std::ostream* os) { *os << c.name; }

// Replaces only the first '@' and returns text without one unchanged. With a base of /t,
// "@/root.txt" becomes "/t/root.txt".
std::string Place(std::string text, const std::string& base) {
  if (const std::size_t at = text.find('@'); at != std::string::npos) text.replace(at, 1, base);
  return text;
}

// TestWithParam would bring in a second testing::Test base beside the one in RealTree, so only the
// parameter interface is added.
class HostExamples : public RealTree, public testing::WithParamInterface<HostCase> {};

TEST_P(HostExamples, ListTheFilesOnDisk) {
  std::vector<std::string> arguments;
  // The scratch path is known only once SetUp has run, after the table was built, so the marks are
  // filled in here.
  for (const std::string& argument : GetParam().arguments) arguments.push_back(Place(argument, base_));
  Lines expected_out, expected_console;
  for (const std::string& line : GetParam().out) expected_out.push_back(Place(line, base_));
  for (const std::string& line : GetParam().console) expected_console.push_back(Place(line, base_));
  Lines out, console;
  // The status is 0 also for the rows that expect an error line: a spec without matches does not
  // make the run fail.
  EXPECT_EQ(RunTool(arguments, out, console), 0);
  EXPECT_EQ(out, expected_out);
  EXPECT_EQ(console, expected_console);
}

// Letter case is ignored in matching but output uses the spelling on disk, so "../PICS" lists
// "@/Pics/...". Error 2 means the folder was reached but nothing in it matched, Error 3 that the
// folder itself was not found. A hidden file counts as no match even when named in full. The case
// names become test names, so they must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, HostExamples,
    testing::Values(
        // Byte order puts capitals first; the link to a file is listed, the others not.
        HostCase{"Pattern", {"*.gif"}, {"@/Pics/A.GIF", "@/Pics/b.gif", "@/Pics/cat.gif", "@/Pics/link.gif"}, {}},
        HostCase{"PatternInOtherCase", {"*.GIF"}, {"@/Pics/A.GIF", "@/Pics/b.gif", "@/Pics/cat.gif", "@/Pics/link.gif"}, {}},
        HostCase{"NameWithoutExtension", {"CAT"}, {"@/Pics/cat.gif", "@/Pics/cat.txt"}, {}},
        HostCase{"NameInOtherCase", {"a.gif"}, {"@/Pics/A.GIF"}, {}},
        HostCase{"DirectoryFoundOnDisk",
                 {"../PICS"},
                 {"@/Pics/A.GIF", "@/Pics/b.gif", "@/Pics/cat.gif", "@/Pics/cat.txt", "@/Pics/link.gif"},
                 {}},
        HostCase{"Subdirectory", {"sub"}, {"@/Pics/Sub/x.gif"}, {}},
        HostCase{"AbsoluteWithSeparator", {"@/"}, {"@/root.txt"}, {}},
        HostCase{"Parent", {".."}, {"@/root.txt"}, {}},
        HostCase{"SingleDot",
                 {"."},
                 {"@/Pics/A.GIF", "@/Pics/b.gif", "@/Pics/cat.gif", "@/Pics/cat.txt", "@/Pics/link.gif"},
                 {}},
        HostCase{"HiddenByName", {".hidden.gif"}, {}, {"Error 2, No such file or directory: @/Pics/.hidden.gif"}},
        HostCase{"NoMatch", {"none.xyz"}, {}, {"Error 2, No such file or directory: @/Pics/none.xyz"}},
        HostCase{"MissingDirectory", {"nodir/x"}, {}, {"Error 3, No such file or directory: @/Pics/nodir/x"}},
        HostCase{"Blanks", {"../my pics"}, {"\"@/my pics/a b.gif\""}, {}},
        HostCase{"SeveralArguments",
                 {"none", "b.GIF", "../Root.TXT"},
                 {"@/Pics/b.gif", "@/root.txt"},
                 {"Error 2, No such file or directory: @/Pics/none"}}),
    [](const testing::TestParamInfo<HostCase>& p) { return std::string(p.param.name); });

TEST_F(RealTree, AnUnreadableDirectoryIsToldWithTheSystemsReason) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads every directory";
  ASSERT_EQ(chmod((pics_ + "/Sub").c_str(), 0), 0);
  Lines out, console;
  EXPECT_EQ(RunTool({"Sub/*.gif"}, out, console), 0);
  chmod((pics_ + "/Sub").c_str(), 0700);
  EXPECT_EQ(console, Lines{"Error 3, Permission denied: " + pics_ + "/Sub/*.gif"});
}

}  // namespace

// --- Orders on a real tree: modification times, links, hidden folders ------

// Files whose modification times are set: several share one, to show the ties.
class TimedTree : public testing::Test {
 protected:
  void SetUp() override {
    base_ = std::filesystem::canonical(scratch_.path()).string();
    // name, seconds: "b 10" and "B 9" and "a 2" share the newest time.
    Stamp("d/old.gif", 1000);
    Stamp("d/b 10.gif", 3000);
    Stamp("d/B 9.gif", 3000);
    Stamp("d/a 2.gif", 3000);
    Stamp("d/mid.gif", 2000);
    Stamp("d/sub1/x.gif", 500);
    Stamp("d/sub2/y.gif", 500);
    Stamp("d/.hidden/h.gif", 4000);
    // A link back up would never end if it were followed.
    ASSERT_EQ(symlink("..", (base_ + "/d/sub1/up").c_str()), 0);
    SetTime(base_ + "/d/sub1", 100);
    SetTime(base_ + "/d/sub2", 200);
    SetTime(base_ + "/d/.hidden", 300);
  }

  void Stamp(const std::string& name, long seconds) { SetTime(scratch_.Write(name, "data"), seconds); }

  static void SetTime(const std::string& path, long seconds) {
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
  }

  // The listing of `arguments`, each path without the scratch folder in front.
  Lines Listed(const std::vector<std::string>& arguments, int* status = nullptr) const {
    const FromDirectory files(base_);
    std::FILE* out = std::tmpfile();
    std::FILE* console = std::tmpfile();
    const int code = speclist::RunSpecList(arguments, files, out, console);
    if (status != nullptr) *status = code;
    Lines listed;
    for (std::string line : testing_support::Lines(testing_support::ReadBack(out))) {
      if (line.front() == '"') line = line.substr(1, line.size() - 2);
      listed.push_back(line.substr(base_.size() + 1));
    }
    EXPECT_EQ(testing_support::ReadBack(console), "");
    return listed;
  }

  testing_support::ScratchDir scratch_;
  std::string base_;
};

struct TimeCase {
  const char* name;
  std::vector<std::string> arguments;
  Lines listed;
};

void PrintTo(const TimeCase& c, std::ostream* os) { *os << c.name; }

class TimeOrders : public TimedTree, public testing::WithParamInterface<TimeCase> {};

TEST_P(TimeOrders, ListAsAsked) {
  int status = -1;
  EXPECT_EQ(Listed(GetParam().arguments, &status), GetParam().listed);
  EXPECT_EQ(status, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TimeOrders,
    testing::Values(
        TimeCase{"Bytes", {"d"}, {"d/B 9.gif", "d/a 2.gif", "d/b 10.gif", "d/mid.gif", "d/old.gif"}},
        // Newest first; the three of one time in byte order, or in natural order with -v.
        TimeCase{"Newest", {"-t", "d"}, {"d/B 9.gif", "d/a 2.gif", "d/b 10.gif", "d/mid.gif", "d/old.gif"}},
        TimeCase{"NewestNatural", {"-tv", "d"}, {"d/a 2.gif", "d/B 9.gif", "d/b 10.gif", "d/mid.gif", "d/old.gif"}},
        // Reversed: the ties too.
        TimeCase{"OldestFirst", {"-t", "-r", "d"}, {"d/old.gif", "d/mid.gif", "d/b 10.gif", "d/a 2.gif", "d/B 9.gif"}},
        TimeCase{"OldestFirstNatural",
                 {"-trv", "d"},
                 {"d/old.gif", "d/mid.gif", "d/b 10.gif", "d/B 9.gif", "d/a 2.gif"}},
        // Subdirectories by their own times; hidden ones and links to directories not entered.
        TimeCase{"RecursiveNewest",
                 {"-Rt", "d"},
                 {"d/B 9.gif", "d/a 2.gif", "d/b 10.gif", "d/mid.gif", "d/old.gif", "d/sub2/y.gif", "d/sub1/x.gif"}},
        TimeCase{"RecursiveBytes",
                 {"--recursive", "d/*.gif"},
                 {"d/B 9.gif", "d/a 2.gif", "d/b 10.gif", "d/mid.gif", "d/old.gif", "d/sub1/x.gif", "d/sub2/y.gif"}},
        // A hidden folder named on the command line is listed, as every folder named is.
        TimeCase{"HiddenFolderNamed", {"-R", "d/.hidden"}, {"d/.hidden/h.gif"}}),
    [](const testing::TestParamInfo<TimeCase>& p) { return std::string(p.param.name); });

TEST_F(TimedTree, NulEndedOrdersAsTheLines) {
  const FromDirectory files(base_);
  std::FILE* out = std::tmpfile();
  std::FILE* console = std::tmpfile();
  EXPECT_EQ(speclist::RunSpecList({"-R0tv", "d"}, files, out, console), 0);
  std::string expected;
  for (const std::string& name : Listed({"-Rtv", "d"})) expected += base_ + "/" + name + '\0';
  EXPECT_EQ(testing_support::ReadBack(out), expected);
  EXPECT_EQ(testing_support::ReadBack(console), "");
}
