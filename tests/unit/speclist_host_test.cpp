// The file list tool against a real directory tree: case kept and resolved on
// disk, links followed, hidden names and anything but regular files left out.
#include <gtest/gtest.h>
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
    base_ = std::filesystem::canonical(scratch_.path()).string();
    pics_ = base_ + "/Pics";
    ASSERT_EQ(symlink("A.GIF", (pics_ + "/link.gif").c_str()), 0);
    ASSERT_EQ(symlink("gone.gif", (pics_ + "/dangling.gif").c_str()), 0);
    ASSERT_EQ(symlink("Sub", (pics_ + "/dirlink.gif").c_str()), 0);
    ASSERT_EQ(mkfifo((pics_ + "/fifo.gif").c_str(), 0600), 0);
  }

  // Runs the tool from the Pics folder; `out` and `console` get its lines.
  int RunTool(const std::vector<std::string>& arguments, Lines& out, Lines& console) const {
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

void PrintTo(const HostCase& c, std::ostream* os) { *os << c.name; }

std::string Place(std::string text, const std::string& base) {
  if (const std::size_t at = text.find('@'); at != std::string::npos) text.replace(at, 1, base);
  return text;
}

class HostExamples : public RealTree, public testing::WithParamInterface<HostCase> {};

TEST_P(HostExamples, ListTheFilesOnDisk) {
  std::vector<std::string> arguments;
  for (const std::string& argument : GetParam().arguments) arguments.push_back(Place(argument, base_));
  Lines expected_out, expected_console;
  for (const std::string& line : GetParam().out) expected_out.push_back(Place(line, base_));
  for (const std::string& line : GetParam().console) expected_console.push_back(Place(line, base_));
  Lines out, console;
  EXPECT_EQ(RunTool(arguments, out, console), 0);
  EXPECT_EQ(out, expected_out);
  EXPECT_EQ(console, expected_console);
}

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
