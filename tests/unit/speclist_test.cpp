// The file list tool against an in-memory tree written the DOS way (drives, a
// current directory per drive, backslashes), so its behaviour can be checked
// exactly as DOS users know it, and the same stages in the host form.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "host/dir_search.h"
#include "speclist/expand.h"
#include "speclist/run.h"
#include "speclist/search.h"
#include "tests/support/run_program.h"
#include "tests/support/scratch_dir.h"

namespace {

using host::DirEntry;
using host::EntryKind;

// A tree of directories and files built from full paths; a path that ends with
// the separator is an empty directory, one that ends with '|' a device (neither
// file nor directory).
class MemoryTree : public host::FileSystem {
 public:
  // `current` maps a drive to its directory without drive, root or leading separator, as in
  // "PICS". An empty string is the root itself, and a drive left out of the map is one whose
  // current directory cannot be read.
  MemoryTree(const host::PathSyntax& syntax, char drive, std::map<char, std::string> current,
             const std::vector<std::string>& paths)
      : syntax_(syntax), drive_(drive), current_(std::move(current)) {
    for (const std::string& path : paths) Add(path);
  }

  const host::PathSyntax& Syntax() const override { return syntax_; }
  char CurrentDrive() const override { return drive_; }
  std::optional<std::string> CurrentDirectory(char drive) const override {
    const auto found = current_.find(drive);
    if (found == current_.end()) return std::nullopt;
    return found->second;
  }
  // The lookup is exact in case and expects the trailing separator, so any matching without case
  // is left to the code under test. nullptr means no such directory, while an empty one gives a
  // pointer to an empty list. The pointer stays good for the life of the tree, because Add runs
  // only in the constructor.
  const std::vector<DirEntry>* List(const std::string& directory) const override {
    const auto found = directories_.find(directory);
    return found == directories_.end() ? nullptr : &found->second;
  }

 private:
  // Enters each component in its parent's list and opens a list for each directory.
  // "C:\PICS\A.GIF" creates "C:\", puts PICS in it as a directory, creates "C:\PICS\" and puts
  // A.GIF in that as a regular file.
  void Add(const std::string& path) {
    const char separator = syntax_.separator;
    // The root runs up to and including the first separator: 3 characters for "C:\X", 1 for "/x".
    // Each path must therefore be a full one that contains a separator.
    std::size_t start = path.find(separator) + 1;  // past the root
    // Indexing the map is enough to create an empty list, so the root can be listed even if
    // nothing is put in it.
    directories_[path.substr(0, start)];
    // After a trailing separator `start` equals the size, so the loop ends without adding a file.
    // "C:\EMPTY\" thus leaves a directory with no entries.
    while (start < path.size()) {
      const std::size_t end = path.find(separator, start);
      // For the last component `end` is npos, and substr cuts the oversized length back to the end
      // of the string.
      std::string name = path.substr(start, end - start);
      EntryKind kind = end == std::string::npos ? EntryKind::kRegular : EntryKind::kDirectory;
      // back() needs at least one character, so paths must not contain doubled separators.
      if (name.back() == '|') {
        name.pop_back();
        kind = EntryKind::kOther;
      }
      auto& entries = directories_[path.substr(0, start)];
      // Paths often share directories, and PICS must be entered only once however many files lie
      // under it. Entries stay in the order given, so a sorted result has to come from the search
      // and not from this tree.
      bool known = false;
      for (const DirEntry& entry : entries) known = known || entry.name == name;
      if (!known) entries.push_back({name, kind});
      if (end == std::string::npos) break;
      // Opened as soon as the directory is named, so that it exists even when no further component
      // follows.
      directories_[path.substr(0, end + 1)];
      start = end + 1;
    }
  }

  host::PathSyntax syntax_;
  char drive_;
  std::map<char, std::string> current_;
  // Keys are full directory paths that end with the separator, such as "C:\PICS\" or "/".
  std::map<std::string, std::vector<DirEntry>> directories_;
};

// C: is the current drive, \PICS its current directory; D: is at \WORK; E: cannot be read.
MemoryTree DosTree(const std::vector<std::string>& paths) {
  return MemoryTree(host::kDosPaths, 'C', {{'C', "PICS"}, {'D', "WORK"}}, paths);
}

MemoryTree HostTree(const std::vector<std::string>& paths) {
  // The host form has no drives, so the single key 0 stands in for one. The current directory is
  // /home/ann, written without its leading '/'.
  return MemoryTree(host::kHostPaths, 0, {{0, "home/ann"}}, paths);
}

struct Captured {
  // Stays at -1 until the tool has returned, a value that no test expects.
  int status = -1;
  std::vector<std::string> out, console;
};

// Runs the tool with two temporary files in place of standard output and the console, then splits
// what each received into lines, so that listings and error messages can be checked apart.
Captured RunTool(const host::FileSystem& files, const std::vector<std::string>& arguments) {
  std::FILE* out = std::tmpfile();
  std::FILE* console = std::tmpfile();
  Captured captured;
  captured.status = speclist::RunSpecList(arguments, files, out, console);
  captured.out = testing_support::Lines(testing_support::ReadBack(out));
  captured.console = testing_support::Lines(testing_support::ReadBack(console));
  return captured;
}

using Lines = std::vector<std::string>;

// --- Expansion -------------------------------------------------------------

struct ExpandCase {
  const char* spec;
  const char* expanded;
};

// Makes googletest name a failing case by its spec instead of by its bytes.
void PrintTo(const ExpandCase& c, std::ostream* os) { *os << c.spec; }

class DosExpand : public testing::TestWithParam<ExpandCase> {};

TEST_P(DosExpand, GivesTheFullPath) {
  // The tree has no directories at all, so the expected paths can only come from the spec's text,
  // the current drive and the current directories. Expansion does not check that anything exists.
  const MemoryTree tree = DosTree({});
  EXPECT_EQ(speclist::ExpandSpec(GetParam().spec, tree), GetParam().expanded);
}

// A spec without a root is joined to the current directory of its drive, so "D:x" goes through
// \WORK. Dots are then resolved from left to right: in "\x\.\y\..\z" the "." vanishes, ".."
// removes Y, and X\Z is left. A bare "d:" keeps a trailing separator, whereas "." does not.
INSTANTIATE_TEST_SUITE_P(
    Examples, DosExpand,
    testing::Values(ExpandCase{"*.gif", "C:\\PICS\\*.GIF"}, ExpandCase{"cat", "C:\\PICS\\CAT"},
                    ExpandCase{"c:\\gifs", "C:\\GIFS"}, ExpandCase{"C:\\", "C:\\"},
                    ExpandCase{"..", "C:\\"}, ExpandCase{".", "C:\\PICS"},
                    ExpandCase{"D:x", "D:\\WORK\\X"}, ExpandCase{"none.xyz", "C:\\PICS\\NONE.XYZ"},
                    // A bare drive names its current directory.
                    ExpandCase{"d:", "D:\\WORK\\"}, ExpandCase{"c:..", "C:\\"},
                    // The drive is never climbed out of.
                    ExpandCase{"..\\..\\..", "C:\\"}, ExpandCase{"\\..\\x", "C:\\X"},
                    ExpandCase{"\\x\\.\\y\\..\\z", "C:\\X\\Z"},
                    // Only whole components of one or two dots count.
                    ExpandCase{"a\\...\\b..", "C:\\PICS\\A\\...\\B.."},
                    ExpandCase{".x\\..y", "C:\\PICS\\.X\\..Y"},
                    // An unreadable current directory leaves the root.
                    ExpandCase{"e:foo", "E:\\FOO"},
                    // Wildcards and forward slashes pass through.
                    ExpandCase{"?x*.g?f", "C:\\PICS\\?X*.G?F"}, ExpandCase{"a/b", "C:\\PICS\\A/B"}));

TEST(DosExpandLimits, CutsTheExpansionTo79Characters) {
  const MemoryTree tree = DosTree({});
  // "C:\PICS\" takes 8 of the 79 characters, so 71 of the 100 letters are left.
  const std::string expanded = speclist::ExpandSpec(std::string(100, 'a'), tree);
  EXPECT_EQ(expanded, "C:\\PICS\\" + std::string(71, 'A'));
}

TEST(DosExpandLimits, RootAsCurrentDirectoryAddsNoSeparator) {
  // An empty current directory is one that was read and is the root, unlike a drive missing from
  // the map. Joining must not turn "C:\" into "C:\\".
  const MemoryTree tree(host::kDosPaths, 'C', {{'C', ""}}, {});
  EXPECT_EQ(speclist::ExpandSpec("x", tree), "C:\\X");
  EXPECT_EQ(speclist::ExpandSpec("", tree), "C:\\");
}

class HostExpand : public testing::TestWithParam<ExpandCase> {};

TEST_P(HostExpand, GivesTheFullPath) {
  const MemoryTree tree = HostTree({});
  EXPECT_EQ(speclist::ExpandSpec(GetParam().spec, tree), GetParam().expanded);
}

// Unlike the DOS form, letters keep their case. A separator at the end of the spec is kept, and an
// empty spec gives the current directory with one added, while ".." gives "/home" without.
INSTANTIATE_TEST_SUITE_P(
    Examples, HostExpand,
    testing::Values(ExpandCase{"*.gif", "/home/ann/*.gif"}, ExpandCase{"Cat.Gif", "/home/ann/Cat.Gif"},
                    ExpandCase{"/", "/"}, ExpandCase{"..", "/home"}, ExpandCase{".", "/home/ann"},
                    ExpandCase{"../../../..", "/"}, ExpandCase{"/../x", "/x"},
                    ExpandCase{"/Gifs/./a/../b", "/Gifs/b"}, ExpandCase{"pics/", "/home/ann/pics/"},
                    ExpandCase{"a/.../b..", "/home/ann/a/.../b.."},
                    // Backslashes and colons are ordinary characters here.
                    ExpandCase{"c:\\x", "/home/ann/c:\\x"}, ExpandCase{"shot 12:30.gif", "/home/ann/shot 12:30.gif"},
                    ExpandCase{"", "/home/ann/"}));

TEST(HostExpandLimits, KeepsLongPathsWhole) {
  const MemoryTree tree = HostTree({});
  // Together with "/home/ann/" this makes 310 characters, far beyond the 79 at which the DOS form
  // is cut.
  const std::string name(300, 'a');
  EXPECT_EQ(speclist::ExpandSpec(name, tree), "/home/ann/" + name);
}

TEST(HostExpandLimits, UnreadableCurrentDirectoryLeavesTheRoot) {
  // No current directory is given for drive 0, so CurrentDirectory returns nullopt and the spec is
  // joined to the bare root.
  const MemoryTree tree(host::kHostPaths, 0, {}, {});
  EXPECT_EQ(speclist::ExpandSpec("x", tree), "/x");
}

// --- Wildcards -------------------------------------------------------------

struct MatchCase {
  const char* pattern;
  const char* name;
  bool matches;
};

void PrintTo(const MatchCase& c, std::ostream* os) { *os << c.pattern << " vs " << c.name; }

class Wildcards : public testing::TestWithParam<MatchCase> {};

TEST_P(Wildcards, MatchLikeDos) {
  EXPECT_EQ(host::WildcardMatch(GetParam().pattern, GetParam().name), GetParam().matches);
}

// "*.*" is a special case that also takes names without a dot, whereas "cat.*" does insist on one.
// In "a*b" against "abab" the star has to reach past the first b. Brackets are plain characters.
// The last row can never match, and a matcher that retried every way of sharing the letters among
// the stars would take very long to find that out.
INSTANTIATE_TEST_SUITE_P(
    Table, Wildcards,
    testing::Values(MatchCase{"*.*", "README", true}, MatchCase{"*.*", "a.b.c", true},
                    MatchCase{"*.gif", "A.GIF", true}, MatchCase{"*.GIF", "cat.gif", true},
                    MatchCase{"*.gif", "a.gif.bak", false}, MatchCase{"*.gif", "agif", false},
                    MatchCase{"?.gif", "a.gif", true}, MatchCase{"?.gif", "ab.gif", false},
                    MatchCase{"?.gif", ".gif", false}, MatchCase{"cat.*", "CAT.GIF", true},
                    MatchCase{"cat.*", "cat", false}, MatchCase{"cat", "CAT", true},
                    MatchCase{"cat", "cats", false}, MatchCase{"*", "x", true},
                    MatchCase{"a*b*c", "aXXbYYc", true}, MatchCase{"a*b*c", "aXXbYY", false},
                    MatchCase{"a*b", "abab", true}, MatchCase{"**", "x", true},
                    MatchCase{"", "x", false}, MatchCase{"[a].gif", "[A].GIF", true},
                    MatchCase{"*a*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false}));

// --- Directory search ------------------------------------------------------

TEST(FindFiles, ListsOnlyVisibleRegularFilesInByteOrder) {
  // The entries are given out of order, and all of them fit "*.gif" by name. The leading dot, the
  // directory made by "/d/sub.gif/x" and the device mark are what rule out three of them. 'A'
  // sorts before 'a' because its byte value is lower.
  const MemoryTree tree = HostTree({"/d/b.gif", "/d/A.GIF", "/d/a.gif", "/d/.hidden.gif", "/d/sub.gif/x",
                                    "/d/tty.gif|"});
  const host::FoundFiles found = host::FindFiles(tree, "/d/*.gif");
  EXPECT_EQ(found.error, 0);
  EXPECT_EQ(found.directory, "/d/");
  EXPECT_EQ(found.names, (Lines{"A.GIF", "a.gif", "b.gif"}));
}

TEST(FindFiles, ResolvesDirectoriesExactlyFirstThenWithoutCase) {
  const MemoryTree tree = HostTree({"/Pics/x.gif", "/pics/y.gif", "/PICS/z.gif", "/Only/w.gif"});
  // In byte order "pics" comes last of the three, after "PICS" and "Pics", so this result shows
  // that an exact match is looked for before any other.
  EXPECT_EQ(host::FindFiles(tree, "/pics/*.*").directory, "/pics/");
  // No exact match: the first in byte order of those that match without case.
  EXPECT_EQ(host::FindFiles(tree, "/piCS/*.*").directory, "/PICS/");
  // The directory comes back in the spelling of the tree and not of the spec, which is how the
  // right case reaches the output.
  const host::FoundFiles found = host::FindFiles(tree, "/ONLY/*.*");
  EXPECT_EQ(found.directory, "/Only/");
  EXPECT_EQ(found.names, Lines{"w.gif"});
}

TEST(FindFiles, AFileIsNoDirectoryOnTheWay) {
  const MemoryTree tree = HostTree({"/d/file", "/d/dir/x"});
  // The entry exists, but it is a regular file, so the search cannot pass through it and the path
  // counts as not found.
  EXPECT_EQ(host::FindFiles(tree, "/d/file/*.*").error, host::kPathNotFound);
  EXPECT_EQ(host::FindFiles(tree, "/d/DIR/*.*").names, Lines{"x"});
}

struct ErrorCase {
  const char* search_spec;
  int error;
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.search_spec; }

class FindFilesErrors : public testing::TestWithParam<ErrorCase> {};

TEST_P(FindFilesErrors, NumberTheFailure) {
  // PICS holds one file and EMPTY none, which separates a directory without matches from a
  // directory that does not exist.
  const MemoryTree tree = DosTree({"C:\\PICS\\A.GIF", "C:\\EMPTY\\"});
  const host::FoundFiles found = host::FindFiles(tree, GetParam().search_spec);
  EXPECT_EQ(found.error, GetParam().error);
  EXPECT_TRUE(found.names.empty());
}

// If the directory part can be followed but nothing fits the last component, the result is
// kFileNotFound. Any trouble before the last component gives kPathNotFound. The tool prints these
// as Error 2 and Error 3.
INSTANTIATE_TEST_SUITE_P(
    Table, FindFilesErrors,
    testing::Values(ErrorCase{"C:\\PICS\\*.TXT", host::kFileNotFound},
                    ErrorCase{"C:\\EMPTY\\*.*", host::kFileNotFound},
                    ErrorCase{"C:\\PICS", host::kFileNotFound},  // a directory is not a file
                    ErrorCase{"C:\\NONE\\*.*", host::kPathNotFound},
                    ErrorCase{"C:\\P*\\*.*", host::kPathNotFound},  // no wildcards on the way
                    ErrorCase{"Z:\\*.*", host::kPathNotFound},
                    ErrorCase{"PICS\\*.*", host::kPathNotFound}));  // not a full path

// --- Search order ----------------------------------------------------------

TEST(SearchOrder, TheSpecItselfComesFirst) {
  // A file without an extension wins over the directory and the ".*" searches.
  const MemoryTree tree = DosTree({"C:\\PICS\\CAT", "C:\\PICS\\CAT.GIF"});
  // Up to three searches are made for "cat": C:\PICS\CAT, then C:\PICS\CAT\*.*, then
  // C:\PICS\CAT.*. The first that finds a file ends the sequence, and search_spec tells which one
  // it was.
  const speclist::SpecMatches matches = speclist::SearchSpec("cat", tree);
  EXPECT_EQ(matches.search_spec, "C:\\PICS\\CAT");
  EXPECT_EQ(matches.found.names, Lines{"CAT"});
}

TEST(SearchOrder, ADirectoryComesBeforeNamesWithAnExtension) {
  const MemoryTree tree = DosTree({"C:\\PICS\\CAT\\KITTEN.GIF", "C:\\PICS\\CAT.GIF"});
  // The first search does meet an entry named CAT, but it is a directory and so does not count as
  // a found file.
  const speclist::SpecMatches matches = speclist::SearchSpec("cat", tree);
  EXPECT_EQ(matches.search_spec, "C:\\PICS\\CAT\\*.*");
  EXPECT_EQ(matches.found.names, Lines{"KITTEN.GIF"});
}

TEST(SearchOrder, ANameWithoutExtensionComesLast) {
  const MemoryTree tree = DosTree({"C:\\PICS\\CAT.GIF", "C:\\PICS\\CAT.TXT", "C:\\PICS\\CATS.GIF"});
  // CATS.GIF must not appear, because ".*" is added after the whole name and the dot has to follow
  // CAT directly. `expanded` keeps the path without the suffix, which is the form used in error
  // messages.
  const speclist::SpecMatches matches = speclist::SearchSpec("cat", tree);
  EXPECT_EQ(matches.expanded, "C:\\PICS\\CAT");
  EXPECT_EQ(matches.search_spec, "C:\\PICS\\CAT.*");
  EXPECT_EQ(matches.found.names, (Lines{"CAT.GIF", "CAT.TXT"}));
}

TEST(SearchOrder, ASpecEndingInTheSeparatorGetsNoSecondOne) {
  const MemoryTree tree = DosTree({"C:\\GIFS\\X.GIF"});
  EXPECT_EQ(speclist::SearchSpec("\\gifs\\", tree).search_spec, "C:\\GIFS\\*.*");
  const MemoryTree host_tree = HostTree({"/g/x"});
  EXPECT_EQ(speclist::SearchSpec("/g/", host_tree).search_spec, "/g/*.*");
  EXPECT_EQ(speclist::SearchSpec("/g", host_tree).search_spec, "/g/*.*");
}

TEST(SearchOrder, TheErrorIsThatOfTheLastSearch) {
  // The directory search fails with "path not found", the last with "file not found".
  const MemoryTree tree = DosTree({"C:\\PICS\\A.GIF"});
  const speclist::SpecMatches matches = speclist::SearchSpec("none.xyz", tree);
  // The search spec still shows the suffix of the last attempt, while the tool's message for the
  // same argument names only C:\PICS\NONE.XYZ.
  EXPECT_EQ(matches.search_spec, "C:\\PICS\\NONE.XYZ.*");
  EXPECT_EQ(matches.found.error, host::kFileNotFound);
}

TEST(SearchOrder, SearchSpecsAreCutLikeTheExpansion) {
  const MemoryTree tree = DosTree({});
  // 8 characters of directory and 75 letters make 83, which are cut to 79. Adding "\*.*" or ".*"
  // goes past the limit again, and the second cut brings back the same string.
  const speclist::SpecMatches matches = speclist::SearchSpec(std::string(75, 'a'), tree);
  EXPECT_EQ(matches.expanded.size(), 79u);
  EXPECT_EQ(matches.search_spec, matches.expanded);  // both suffixes cut away
}

// --- The whole tool, the DOS examples as written ---------------------------

struct ToolCase {
  // Used as the name of the test, so it must be unique in the table and hold only letters, digits
  // or underscores.
  const char* name;
  std::vector<std::string> files;
  std::vector<std::string> arguments;
  Lines out;
  Lines console;
  // Rows may leave this out, since a run counts as successful even when some specs match nothing.
  int status = 0;
};

void PrintTo(const ToolCase& c, std::ostream* os) { *os << c.name; }

class DosExamples : public testing::TestWithParam<ToolCase> {};

TEST_P(DosExamples, ListAsDosWould) {
  const ToolCase& c = GetParam();
  const MemoryTree tree = DosTree(c.files);
  const Captured captured = RunTool(tree, c.arguments);
  EXPECT_EQ(captured.status, c.status);
  EXPECT_EQ(captured.out, c.out);
  EXPECT_EQ(captured.console, c.console);
}

// Without arguments the usage line goes to the output stream, not the console, and the status is
// 1. Arguments are handled one after another: a spec with no match puts a line on the console and
// the rest are still listed. Files found twice are printed twice, as "C:\" and ".." both lead to
// ROOT.TXT. Subdirectories are not entered, so SUB\Z.GIF stays out of the list for \GIFS.
INSTANTIATE_TEST_SUITE_P(
    Table, DosExamples,
    testing::Values(
        ToolCase{"NoArguments", {"C:\\PICS\\A.GIF"}, {}, {"Usage:  speclist [-0] spec1 <spec2> ..."}, {}, 1},
        ToolCase{"Pattern",
                 {"C:\\PICS\\A.GIF", "C:\\PICS\\B.GIF", "C:\\PICS\\NOTE.TXT"},
                 {"*.gif"},
                 {"C:\\PICS\\A.GIF", "C:\\PICS\\B.GIF"},
                 {}},
        ToolCase{"NameWithoutExtension",
                 {"C:\\PICS\\CAT.GIF", "C:\\PICS\\CAT.PCX", "C:\\PICS\\CATS.GIF"},
                 {"cat"},
                 {"C:\\PICS\\CAT.GIF", "C:\\PICS\\CAT.PCX"},
                 {}},
        ToolCase{"Directory",
                 {"C:\\GIFS\\X.GIF", "C:\\GIFS\\Y.GIF", "C:\\GIFS\\SUB\\Z.GIF", "C:\\PICS\\A.GIF"},
                 {"c:\\gifs"},
                 {"C:\\GIFS\\X.GIF", "C:\\GIFS\\Y.GIF"},
                 {}},
        ToolCase{"RootAndParent",
                 {"C:\\ROOT.TXT", "C:\\PICS\\A.GIF"},
                 {"C:\\", ".."},
                 {"C:\\ROOT.TXT", "C:\\ROOT.TXT"},
                 {}},
        ToolCase{"SingleDot",
                 {"C:\\PICS\\A.GIF", "C:\\PICS\\B.GIF", "C:\\ROOT.TXT"},
                 {"."},
                 {"C:\\PICS\\A.GIF", "C:\\PICS\\B.GIF"},
                 {}},
        ToolCase{"OtherDrive", {"D:\\WORK\\X", "C:\\PICS\\X"}, {"D:x"}, {"D:\\WORK\\X"}, {}},
        ToolCase{"NoMatch",
                 {"C:\\PICS\\A.GIF"},
                 {"none.xyz"},
                 {},
                 {"Error 2, No such file or directory: C:\\PICS\\NONE.XYZ"}},
        ToolCase{"MissingDirectory",
                 {"C:\\PICS\\A.GIF"},
                 {"nodir\\x.gif"},
                 {},
                 {"Error 3, No such file or directory: C:\\PICS\\NODIR\\X.GIF"}},
        ToolCase{"SeveralArguments",
                 {"C:\\PICS\\A.GIF", "C:\\PICS\\B.GIF", "C:\\GIFS\\X.GIF"},
                 {"none.xyz", "b.gif", "\\gifs\\*.*", "nodir\\x"},
                 {"C:\\PICS\\B.GIF", "C:\\GIFS\\X.GIF"},
                 {"Error 2, No such file or directory: C:\\PICS\\NONE.XYZ",
                  "Error 3, No such file or directory: C:\\PICS\\NODIR\\X"}}),
    [](const testing::TestParamInfo<ToolCase>& p) { return std::string(p.param.name); });

TEST(DosLimits, CutsTheDirectoryPartTo67Characters) {
  // The directory part is 3 + 31 + 31 + 9 = 74 characters. With "*.*" added it is 77, still under
  // the 79 of a search spec, so the file is found before the shorter limit applies.
  const std::string deep = "C:\\" + std::string(30, 'A') + "\\" + std::string(30, 'B') + "\\" +
                           std::string(8, 'C') + "\\";
  const MemoryTree tree = DosTree({deep + "X"});
  const Captured captured = RunTool(tree, {deep});
  // Must stop the test if nothing was listed, because the next line indexes the first entry.
  ASSERT_EQ(captured.out.size(), 1u);
  // The cut falls after the second C and takes the closing separator with it, so the file name
  // follows directly: the line ends in "\CCX".
  EXPECT_EQ(captured.out[0], deep.substr(0, 67) + "X");
}

// --- Output ----------------------------------------------------------------

TEST(Output, QuotesPathsWithWhiteSpace) {
  // Quotes depend on the whole path and not only on the file name: c.gif gets them because of the
  // blank in its directory. A tab counts as white space too.
  const MemoryTree tree = HostTree({"/home/ann/my pics/a b.gif", "/home/ann/my pics/c.gif",
                                    "/home/ann/tab\there.gif", "/home/ann/plain.gif"});
  // Results keep the order of the arguments and are sorted only within each one, so the files of
  // "my pics" come before plain.gif.
  const Captured captured = RunTool(tree, {"my pics", "*.gif"});
  EXPECT_EQ(captured.out, (Lines{"\"/home/ann/my pics/a b.gif\"", "\"/home/ann/my pics/c.gif\"",
                                 "/home/ann/plain.gif", "\"/home/ann/tab\there.gif\""}));
}

TEST(Output, AFailedWriteStopsTheRun) {
  const MemoryTree tree = HostTree({"/home/ann/a.gif"});
  // This Linux device opens normally and fails every write with "No space left on device". A short
  // line may sit in the stdio buffer at first, so the tool can only notice the failure by flushing
  // before it returns.
  std::FILE* full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  std::FILE* console = std::tmpfile();
  EXPECT_EQ(speclist::RunSpecList({"a.gif"}, tree, full, console), 1);
  std::fclose(full);
  // The reason goes to the console stream, which still works here.
  EXPECT_EQ(testing_support::ReadBack(console), "speclist: can't write standard output: No space left on device\n");
}

TEST(Output, AFailedConsoleWriteStopsTheRun) {
  const MemoryTree tree = HostTree({"/home/ann/a.gif"});
  std::FILE* out = std::tmpfile();
  std::FILE* full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  // The error line for "none" cannot be written, so "a.gif" is never listed.
  EXPECT_EQ(speclist::RunSpecList({"none", "a.gif"}, tree, out, full), 1);
  // Closed only after the run, as the tool writes to the stream until it returns.
  std::fclose(full);
  // With the console itself failing, the status of 1 is the only sign of the error. The empty
  // output shows that the run stopped at the first argument.
  EXPECT_EQ(testing_support::ReadBack(out), "");
}

}  // namespace
