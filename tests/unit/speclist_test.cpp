// The file list tool against an in-memory tree written the DOS way (drives, a
// current directory per drive, backslashes), so its behaviour can be checked
// exactly as DOS users know it, and the same stages in the host form.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "host/dir_search.h"
#include "speclist/command_line.h"
#include "speclist/expand.h"
#include "speclist/order.h"
#include "speclist/output.h"
#include "speclist/run.h"
#include "speclist/search.h"
#include "tests/support/run_program.h"
#include "tests/support/scratch_dir.h"

namespace {

using host::DirEntry;
using host::EntryKind;

// A tree of directories and files built from full paths; a path that ends with
// the separator is an empty directory, one that ends with '|' a device (neither
// file nor directory), one that ends with '@' a loop of links. A directory whose
// name ends with '!' may be searched but not read (mode 711): Examine finds what
// is in it, List does not.
class MemoryTree : public host::FileSystem {
 public:
  // `current` maps a drive to its current directory, written without the root: "PICS" stands for
  // C:\PICS and "" for the root itself. The host form uses drive 0.
  MemoryTree(const host::PathSyntax& syntax, char drive, std::map<char, std::string> current,
             const std::vector<std::string>& paths)
      : syntax_(syntax), drive_(drive), current_(std::move(current)) {
    // Entries stay in the order in which the paths are given. Sorted results in the tests
    // therefore come from the code under test and not from this tree.
    for (const std::string& path : paths) Add(path);
  }

  const host::PathSyntax& Syntax() const override { return syntax_; }
  char CurrentDrive() const override { return drive_; }
  // A drive missing from the map counts as one whose current directory cannot be read, which is
  // how the tests get the fallback to the root.
  std::optional<std::string> CurrentDirectory(char drive) const override {
    const auto found = current_.find(drive);
    if (found == current_.end()) return std::nullopt;
    return found->second;
  }
  // Returns null both for a directory that does not exist and for one marked '!'; ListError tells
  // the two apart. The pointer leads into directories_, which does not change after construction,
  // so it stays good as long as the tree does.
  const std::vector<DirEntry>* List(const std::string& directory) const override {
    // Counted before the lookup, so failed attempts count too and a count of 0 means that no
    // listing was even tried.
    ++lists_;
    const auto found = directories_.find(directory);
    return found == directories_.end() || unreadable_.contains(directory) ? nullptr : &found->second;
  }
  // Gives 0 for a directory that is merely missing. Only the '!' directories have a reason of
  // their own to report.
  int ListError(const std::string& directory) const override {
    return unreadable_.contains(directory) ? EACCES : 0;
  }
  // Looks into directories_ without asking unreadable_, so a name inside a '!' directory is found
  // although List refuses it. Names are compared exactly, case included, and the call does not
  // count as a listing.
  host::EntryStatus Examine(const std::string& path) const override {
    host::EntryStatus status;
    // The answer unless an entry matches below, whether the directory or just the name is missing.
    status.error = ENOENT;
    // The directory part keeps its separator, as the keys of directories_ do: "/home/ann/a.gif"
    // splits into "/home/ann/" and "a.gif". A path that ends with the separator leaves an empty
    // name, which matches no entry.
    const std::size_t last = path.rfind(syntax_.separator);
    const auto directory = directories_.find(path.substr(0, last + 1));
    if (directory == directories_.end()) return status;
    for (const DirEntry& entry : directory->second) {
      if (entry.name != path.substr(last + 1)) continue;
      // A loop of links is an entry that exists but reports ELOOP, so callers can tell it from a
      // missing name.
      status.error = loops_.contains(path) ? ELOOP : 0;
      status.kind = entry.kind;
    }
    return status;
  }
  // How often a directory was read.
  int Lists() const { return lists_; }

 private:
  // Walks the path one component at a time, entering each in its parent and creating the
  // directories on the way. The path must contain the separator and no doubled one, since an empty
  // component has no last character to test for a mark.
  void Add(std::string path) {
    const char separator = syntax_.separator;
    // For "C:\PICS\A.GIF" this is 3 and the root is "C:\"; for "/d/x" it is 1 and the root is "/".
    std::size_t start = path.find(separator) + 1;  // past the root
    // The subscript alone creates the entry, so the root exists as an empty directory even if
    // nothing follows.
    directories_[path.substr(0, start)];
    // A path that ends with the separator leaves the loop here, after its last directory was
    // created, so no file is added.
    while (start < path.size()) {
      const std::size_t end = path.find(separator, start);
      std::string name = path.substr(start, end - start);
      // A component with a separator behind it is a directory and the last one a file, unless a
      // mark says otherwise.
      EntryKind kind = end == std::string::npos ? EntryKind::kRegular : EntryKind::kDirectory;
      const char mark = name.back();
      if (mark == '|' || mark == '@' || mark == '!') name.pop_back();
      // '!' is left out here because the component stays a directory; only its reading is refused.
      if (mark == '|' || mark == '@') kind = EntryKind::kOther;
      const std::string parent = path.substr(0, start);
      if (mark == '@') loops_.insert(parent + name);
      auto& entries = directories_[parent];
      // Several paths share their upper directories, so each name is entered just once per
      // directory, with the kind it had the first time.
      bool known = false;
      for (const DirEntry& entry : entries) known = known || entry.name == name;
      if (!known) entries.push_back({name, kind});
      if (end == std::string::npos) break;
      const std::string directory = parent + name + syntax_.separator;
      // Creates the key for the directory even if it stays empty. List then returns an empty
      // listing for it instead of null, which the searches report differently.
      directories_[directory];
      if (mark == '!') unreadable_.insert(directory);
      // Later parents are cut from `path` itself, so the mark has to go before the next round:
      // "/home/ann/x711!/f.gif" becomes "/home/ann/x711/f.gif". Only then is directory.size() the
      // start of the next component.
      path.replace(start, end - start, name);  // the rest of the path without the mark
      start = directory.size();
    }
  }

  host::PathSyntax syntax_;
  char drive_;
  std::map<char, std::string> current_;
  // Keyed by the full path with its separator at the end, as in "C:\PICS\".
  std::map<std::string, std::vector<DirEntry>> directories_;
  // unreadable_ holds directory paths ending in the separator like the keys above, while loops_
  // holds entry paths without one, as Examine is given them.
  std::set<std::string> unreadable_, loops_;
  // Mutable because List is const in the interface and still has to be counted.
  mutable int lists_ = 0;
};

// C: is the current drive, \PICS its current directory; D: is at \WORK; E: cannot be read.
MemoryTree DosTree(const std::vector<std::string>& paths) {
  return MemoryTree(host::kDosPaths, 'C', {{'C', "PICS"}, {'D', "WORK"}}, paths);
}

MemoryTree HostTree(const std::vector<std::string>& paths) {
  // There are no drives in this form, so 0 stands for the only one. Relative specs in the host
  // tests expand below /home/ann.
  return MemoryTree(host::kHostPaths, 0, {{0, "home/ann"}}, paths);
}

struct Captured {
  int status = -1;
  std::vector<std::string> out, console;
};

// Runs the whole tool with the two streams going to separate temporary files. The order of lines
// within each stream is kept, but not how the two were mixed.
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

// Lets googletest name the case in its messages by the spec, where it would otherwise print the
// bytes of the struct.
void PrintTo(const ExpandCase& c, std::ostream* os) { *os << c.spec; }

class DosExpand : public testing::TestWithParam<ExpandCase> {};

TEST_P(DosExpand, GivesTheFullPath) {
  // The tree has no files, so the results depend on the current drive and directories alone and
  // not on whether a path exists.
  const MemoryTree tree = DosTree({});
  EXPECT_EQ(speclist::ExpandSpec(GetParam().spec, tree), GetParam().expanded);
}

// The DOS form turns the spec into capitals and puts the current drive and directory in front
// where the spec names none. A directory reached through dots has no separator at its end except
// the root, whereas a bare drive keeps one.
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
  const std::string expanded = speclist::ExpandSpec(std::string(100, 'a'), tree);
  // "C:\PICS\" takes 8 of the 79 characters, which leaves 71 of the 100 letters.
  EXPECT_EQ(expanded, "C:\\PICS\\" + std::string(71, 'A'));
}

TEST(DosExpandLimits, RootAsCurrentDirectoryAddsNoSeparator) {
  // An empty current directory is the root. Joining it like any other would give two separators in
  // a row, as in "C:\\X".
  const MemoryTree tree(host::kDosPaths, 'C', {{'C', ""}}, {});
  EXPECT_EQ(speclist::ExpandSpec("x", tree), "C:\\X");
  EXPECT_EQ(speclist::ExpandSpec("", tree), "C:\\");
}

class HostExpand : public testing::TestWithParam<ExpandCase> {};

TEST_P(HostExpand, GivesTheFullPath) {
  const MemoryTree tree = HostTree({});
  EXPECT_EQ(speclist::ExpandSpec(GetParam().spec, tree), GetParam().expanded);
}

// The host form keeps the case and a trailing separator as typed, and climbing with ".." ends at
// the root just as it does in the DOS form.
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
  const std::string name(300, 'a');
  // The same kind of name that the DOS form cuts at 79 characters comes through here with all 310.
  EXPECT_EQ(speclist::ExpandSpec(name, tree), "/home/ann/" + name);
}

TEST(HostExpandLimits, UnreadableCurrentDirectoryLeavesTheRoot) {
  // The map is empty, so asking for the current directory gives nothing.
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

// "*.*" matches README although it has no dot, but "cat.*" does not match "cat", so only the full
// "*.*" waives the dot. A "?" stands for exactly one character, and brackets are ordinary
// characters. The last case has many stars and no match, on which a matcher that tries every split
// would take far too long.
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
  // The paths are given out of order so that sorting shows. sub.gif is a directory and tty.gif a
  // device: both match the pattern, yet neither is a regular file.
  const MemoryTree tree = HostTree({"/d/b.gif", "/d/A.GIF", "/d/a.gif", "/d/.hidden.gif", "/d/sub.gif/x",
                                    "/d/tty.gif|"});
  const host::FoundFiles found = host::FindFiles(tree, "/d/*.gif");
  EXPECT_EQ(found.error, 0);
  EXPECT_EQ(found.directory, "/d/");
  // In byte order capitals come before small letters, so "A.GIF" precedes "a.gif".
  EXPECT_EQ(found.names, (Lines{"A.GIF", "a.gif", "b.gif"}));
}

TEST(FindFiles, ResolvesDirectoriesExactlyFirstThenWithoutCase) {
  const MemoryTree tree = HostTree({"/Pics/x.gif", "/pics/y.gif", "/PICS/z.gif", "/Only/w.gif"});
  // The exact name wins although "/PICS/" comes earlier in byte order.
  EXPECT_EQ(host::FindFiles(tree, "/pics/*.*").directory, "/pics/");
  // No exact match: the first in byte order of those that match without case.
  EXPECT_EQ(host::FindFiles(tree, "/piCS/*.*").directory, "/PICS/");
  const host::FoundFiles found = host::FindFiles(tree, "/ONLY/*.*");
  // The directory is given back as it is spelled on disk and not as it was asked for, so paths
  // built from it can be opened where case counts.
  EXPECT_EQ(found.directory, "/Only/");
  EXPECT_EQ(found.names, Lines{"w.gif"});
}

TEST(FindFiles, AFileIsNoDirectoryOnTheWay) {
  const MemoryTree tree = HostTree({"/d/file", "/d/dir/x"});
  // The name exists, but a regular file cannot lead further, so this is a failure of the path and
  // not of the last name.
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
  const MemoryTree tree = DosTree({"C:\\PICS\\A.GIF", "C:\\EMPTY\\"});
  const host::FoundFiles found = host::FindFiles(tree, GetParam().search_spec);
  EXPECT_EQ(found.error, GetParam().error);
  EXPECT_TRUE(found.names.empty());
}

// The number tells how far the search got. If every directory on the way exists but no file
// matches, the file was not found; if a directory is missing or the spec does not start at a root,
// the path was not found.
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
  const speclist::SpecMatches matches = speclist::SearchSpec("cat", tree);
  // The first search already found a file, so search_spec is the expansion with nothing added.
  EXPECT_EQ(matches.search_spec, "C:\\PICS\\CAT");
  EXPECT_EQ(matches.found.names, Lines{"CAT"});
}

TEST(SearchOrder, ADirectoryComesBeforeNamesWithAnExtension) {
  const MemoryTree tree = DosTree({"C:\\PICS\\CAT\\KITTEN.GIF", "C:\\PICS\\CAT.GIF"});
  const speclist::SpecMatches matches = speclist::SearchSpec("cat", tree);
  // CAT is a directory, so the first search for a regular file finds nothing. The second adds
  // "\*.*" and succeeds, which is why CAT.GIF, a match for the third search only, is absent.
  EXPECT_EQ(matches.search_spec, "C:\\PICS\\CAT\\*.*");
  EXPECT_EQ(matches.found.names, Lines{"KITTEN.GIF"});
}

TEST(SearchOrder, ANameWithoutExtensionComesLast) {
  const MemoryTree tree = DosTree({"C:\\PICS\\CAT.GIF", "C:\\PICS\\CAT.TXT", "C:\\PICS\\CATS.GIF"});
  const speclist::SpecMatches matches = speclist::SearchSpec("cat", tree);
  // `expanded` keeps the spec as it was before the searches, while search_spec names the search
  // whose result is in `found`. CATS.GIF is left out because a dot has to follow CAT.
  EXPECT_EQ(matches.expanded, "C:\\PICS\\CAT");
  EXPECT_EQ(matches.search_spec, "C:\\PICS\\CAT.*");
  EXPECT_EQ(matches.found.names, (Lines{"CAT.GIF", "CAT.TXT"}));
}

TEST(SearchOrder, ASpecEndingInTheSeparatorGetsNoSecondOne) {
  const MemoryTree tree = DosTree({"C:\\GIFS\\X.GIF"});
  // Only "*.*" is added when the separator is already there, so both ways of writing the directory
  // lead to the same search.
  EXPECT_EQ(speclist::SearchSpec("\\gifs\\", tree).search_spec, "C:\\GIFS\\*.*");
  const MemoryTree host_tree = HostTree({"/g/x"});
  EXPECT_EQ(speclist::SearchSpec("/g/", host_tree).search_spec, "/g/*.*");
  EXPECT_EQ(speclist::SearchSpec("/g", host_tree).search_spec, "/g/*.*");
}

TEST(SearchOrder, TheErrorIsThatOfTheLastSearch) {
  // The directory search fails with "path not found", the last with "file not found".
  const MemoryTree tree = DosTree({"C:\\PICS\\A.GIF"});
  const speclist::SpecMatches matches = speclist::SearchSpec("none.xyz", tree);
  // The third search is tried even for a name that has an extension, which gives "NONE.XYZ.*". The
  // console shows the expansion instead, as the NoMatch example below expects.
  EXPECT_EQ(matches.search_spec, "C:\\PICS\\NONE.XYZ.*");
  EXPECT_EQ(matches.found.error, host::kFileNotFound);
}

TEST(SearchOrder, SearchSpecsAreCutLikeTheExpansion) {
  const MemoryTree tree = DosTree({});
  // With "C:\PICS\" in front the expansion would have 83 characters and is cut to 79, so there is
  // no room for either suffix and all the searches use the same text.
  const speclist::SpecMatches matches = speclist::SearchSpec(std::string(75, 'a'), tree);
  EXPECT_EQ(matches.expanded.size(), 79u);
  EXPECT_EQ(matches.search_spec, matches.expanded);  // both suffixes cut away
}

// --- The whole tool, the DOS examples as written ---------------------------

struct ToolCase {
  // Becomes part of the test's name, so it must consist of letters and digits and differ from the
  // others in its table.
  const char* name;
  std::vector<std::string> files;
  std::vector<std::string> arguments;
  Lines out;
  Lines console;
  // A spec that finds nothing still ends with 0, so these cases leave the default in place and
  // rely on the console line.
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

// Without arguments the usage goes to the output and not to the console. In RootAndParent both
// specs expand to C:\, and its file is listed twice, because repeats are not removed. In
// SeveralArguments a spec that fails does not keep the later ones from being listed.
INSTANTIATE_TEST_SUITE_P(
    Table, DosExamples,
    testing::Values(
        ToolCase{"NoArguments", {"C:\\PICS\\A.GIF"}, {}, {"Usage:  speclist [-0Rrtv] spec1 <spec2> ..."}, {}, 1},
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
  // The directory has 3 + 30 + 1 + 30 + 1 + 8 + 1 = 74 characters, so even with "*.*" behind it
  // the search spec stays below the limit of 79 and only the cut at 67 takes effect.
  const std::string deep = "C:\\" + std::string(30, 'A') + "\\" + std::string(30, 'B') + "\\" +
                           std::string(8, 'C') + "\\";
  const MemoryTree tree = DosTree({deep + "X"});
  const Captured captured = RunTool(tree, {deep});
  ASSERT_EQ(captured.out.size(), 1u);
  // The first 65 characters reach the separator after the Bs, so two of the eight Cs remain and
  // the name follows them directly: the line ends in "CCX".
  EXPECT_EQ(captured.out[0], deep.substr(0, 67) + "X");
}

// --- Command line ----------------------------------------------------------

struct ParseCase {
  const char* name;
  std::vector<std::string> arguments;
  speclist::Request request;
  std::string flags;  // the options set, as letters of "0Rvtr"
  Lines specs;
  std::string unknown;
};

void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

// Builds the letters in one fixed order, so that the same options compare equal however they were
// grouped or ordered on the command line.
std::string FlagsOf(const speclist::CommandLine& line) {
  std::string flags;
  if (line.nul_ended) flags += '0';
  if (line.order.recursive) flags += 'R';
  if (line.order.natural) flags += 'v';
  if (line.order.newest_first) flags += 't';
  if (line.order.reversed) flags += 'r';
  return flags;
}

class ParseOptions : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseOptions, SeparateOptionsFromSpecs) {
  const speclist::CommandLine line = speclist::ParseCommandLine(GetParam().arguments);
  EXPECT_EQ(line.request, GetParam().request);
  EXPECT_EQ(FlagsOf(line), GetParam().flags);
  EXPECT_EQ(line.specs, GetParam().specs);
  EXPECT_EQ(line.unknown_option, GetParam().unknown);
}

using speclist::Request;

// Parsing stops at the option that decides the request, and what was read before it stays. In
// UnknownLetter the spec "b" is never reached; in "-Rq0" the R is set, the 0 is not, and the
// letter is reported on its own as "-q". A "--" makes specs of everything after it, even of words
// that look like options.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseOptions,
    testing::Values(
        ParseCase{"None", {"a", "b"}, Request::kList, "", {"a", "b"}, ""},
        ParseCase{"Each", {"-R", "x", "-v", "-t", "-r", "-0"}, Request::kList, "0Rvtr", {"x"}, ""},
        ParseCase{"Grouped", {"-tr0", "x", "-Rv"}, Request::kList, "0Rvtr", {"x"}, ""},
        ParseCase{"Long", {"--recursive", "--reverse", "--null", "x"}, Request::kList, "0Rr", {"x"}, ""},
        ParseCase{"DashAloneIsASpec", {"-", "-v"}, Request::kList, "v", {"-"}, ""},
        ParseCase{"AfterTheEnd", {"-t", "--", "-x", "--bogus", "-R"}, Request::kList, "t", {"-x", "--bogus", "-R"}, ""},
        ParseCase{"UnknownLetter", {"a", "-x", "b"}, Request::kUnknownOption, "", {"a"}, "-x"},
        ParseCase{"UnknownInAGroup", {"-Rq0"}, Request::kUnknownOption, "R", {}, "-q"},
        ParseCase{"UnknownLong", {"--bogus", "--help"}, Request::kUnknownOption, "", {}, "--bogus"},
        ParseCase{"LongNeedsItsWholeName", {"--rev"}, Request::kUnknownOption, "", {}, "--rev"},
        ParseCase{"HelpWinsOverVersion", {"--help", "--version"}, Request::kHelp, "", {}, ""},
        ParseCase{"HelpInAGroup", {"-0h"}, Request::kHelp, "0", {}, ""}),
    [](const testing::TestParamInfo<ParseCase>& p) { return std::string(p.param.name); });

TEST(UnknownOptions, AreNamedWithTheUsageOnTheConsole) {
  const MemoryTree tree = HostTree({"/home/ann/a.gif"});
  for (const char* option : {"-x", "--bogus"}) {
    // The file exists and is named before the bad option, yet nothing is listed: the whole command
    // line is read before any output begins.
    const Captured captured = RunTool(tree, {"a.gif", option});
    EXPECT_EQ(captured.status, 1) << option;
    EXPECT_EQ(captured.out, Lines{}) << option;
    EXPECT_EQ(captured.console, (Lines{std::string("speclist: unknown option: ") + option,
                                       "Usage:  speclist [-0Rrtv] spec1 <spec2> ..."}));
  }
}

// --- Natural order ---------------------------------------------------------

struct NaturalCase {
  const char* before;
  const char* after;
};

void PrintTo(const NaturalCase& c, std::ostream* os) { *os << c.before << " < " << c.after; }

class Natural : public testing::TestWithParam<NaturalCase> {};

TEST_P(Natural, PutsTheFirstBeforeTheSecond) {
  EXPECT_LT(speclist::NaturalCompare(GetParam().before, GetParam().after), 0);
  // The comparison is made both ways round, as a compare that put either name first depending on
  // the order of its arguments would be of no use for sorting.
  EXPECT_GT(speclist::NaturalCompare(GetParam().after, GetParam().before), 0);
}

// Each run of digits is a number of its own and a hyphen is no sign, so "img1-2" precedes
// "img1-10". Leading zeros count only when all else is equal: "a1b" precedes "a01c" because b
// comes before c. The last pair starts at 2 to the power of 64, which a 64-bit integer cannot
// hold, so the digits themselves have to be compared.
INSTANTIATE_TEST_SUITE_P(
    Table, Natural,
    testing::Values(NaturalCase{"Photo 2", "Photo 10"}, NaturalCase{"Photo 9.gif", "Photo 10.gif"},
                    NaturalCase{"img1-2", "img1-10"}, NaturalCase{"v1.9", "v1.10"},
                    // Leading zeros do not count in the value ...
                    NaturalCase{"Photo 007", "Photo 10"}, NaturalCase{"Photo 9", "Photo 010"},
                    // ... and equal values fall back to byte order.
                    NaturalCase{"Photo 007", "Photo 7"}, NaturalCase{"Photo 02", "Photo 2"},
                    NaturalCase{"a01b", "a1c"}, NaturalCase{"a1b", "a01c"},
                    // Letters without regard to case; names that differ only in case in byte order.
                    NaturalCase{"apple", "Banana"}, NaturalCase{"Photo 2", "photo 10"},
                    NaturalCase{"Photo 1", "photo 1"}, NaturalCase{"ab", "AC"},
                    // Shorter first; numbers longer than any machine word.
                    NaturalCase{"file", "file1"}, NaturalCase{"file", "file.gif"},
                    NaturalCase{"x99999999999999999999999", "x100000000000000000000000"},
                    NaturalCase{"x18446744073709551616", "x18446744073709551617"}));

TEST(NaturalOrder, IsATotalOrderOnDistinctNames) {
  EXPECT_EQ(speclist::NaturalCompare("Photo 10", "Photo 10"), 0);
  Lines names{"b10", "B2", "b02", "a", "b2", "A10", "b1", "a2"};
  // std::sort needs a consistent strict order, and its behaviour is undefined without one.
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return speclist::NaturalCompare(a, b) < 0; });
  // B2, b02 and b2 have the same letters and value, so bytes decide: "B" before "b", then "0"
  // before "2".
  EXPECT_EQ(names, (Lines{"a", "a2", "A10", "b1", "B2", "b02", "b2", "b10"}));
}

// --- Names found as written ------------------------------------------------

TEST(AsWritten, AFileInADirectoryThatCannotBeReadIsFound) {
  // The mark is not part of the name, so the specs below say x711. Both files in the first run are
  // named exactly, so they can be examined without a listing, even the one a level below the
  // directory that cannot be read.
  const MemoryTree tree = HostTree({"/home/ann/x711!/f.gif", "/home/ann/x711!/deep/g.gif", "/home/ann/x711!/F2.gif"});
  const Captured captured = RunTool(tree, {"x711/f.gif", "x711/deep/g.gif"});
  EXPECT_EQ(captured.status, 0);
  EXPECT_EQ(captured.out, (Lines{"/home/ann/x711/f.gif", "/home/ann/x711/deep/g.gif"}));
  EXPECT_EQ(captured.console, Lines{});
  // What only a listing can find is not found, and the console says why.
  const Captured listing = RunTool(tree, {"x711/*.gif", "x711/f2.gif"});
  // "f2.gif" differs in case from the F2.gif on disk, so finding it would take the listing that is
  // refused here.
  EXPECT_EQ(listing.out, Lines{});
  EXPECT_EQ(listing.console, (Lines{"Error 3, Permission denied: /home/ann/x711/*.gif",
                                    "Error 3, Permission denied: /home/ann/x711/f2.gif"}));
}

TEST(AsWritten, ANameThatExistsReadsNoDirectory) {
  // Two names that differ only in case: the exact spelling has to give just the one asked for.
  const MemoryTree tree = HostTree({"/home/ann/pics/a.gif", "/home/ann/pics/A.GIF"});
  const Captured captured = RunTool(tree, {"pics/a.gif"});
  EXPECT_EQ(captured.out, Lines{"/home/ann/pics/a.gif"});
  // Has to be checked before the second run, because the counter belongs to the tree and goes on
  // counting.
  EXPECT_EQ(tree.Lists(), 0);
  // In another case it is looked for in the listing.
  EXPECT_EQ(RunTool(tree, {"PICS/a.GIF"}).out, (Lines{"/home/ann/pics/A.GIF", "/home/ann/pics/a.gif"}));
  EXPECT_GT(tree.Lists(), 0);
}

// --- Why nothing was found -------------------------------------------------

class HostReports : public testing::TestWithParam<ToolCase> {};

TEST_P(HostReports, SayWhatTheSystemSays) {
  const ToolCase& c = GetParam();
  const MemoryTree tree = HostTree(c.files);
  const Captured captured = RunTool(tree, c.arguments);
  EXPECT_EQ(captured.status, c.status);
  EXPECT_EQ(captured.out, c.out);
  EXPECT_EQ(captured.console, c.console);
}

// The text after the number is the system's reason where there is one, such as a loop or a refused
// listing. A directory that exists but has no visible regular file gets its own wording, and
// .hidden.gif does not count as one. Of these cases none changes the status, which stays 0.
INSTANTIATE_TEST_SUITE_P(
    Table, HostReports,
    testing::Values(
        ToolCase{"LoopOfLinks",
                 {"/home/ann/loop@", "/home/ann/a.gif"},
                 {"loop", "loop/x.gif"},
                 {},
                 {"Error 2, Too many levels of symbolic links: /home/ann/loop",
                  "Error 3, Too many levels of symbolic links: /home/ann/loop/x.gif"}},
        // A loop that stands beside the directory found without regard to case says nothing.
        ToolCase{"LoopBesideTheDirectoryFound",
                 {"/home/ann/Loop@", "/home/ann/loop/x.txt"},
                 {"Loop/*.gif", "Loop/x.txt"},
                 {"/home/ann/loop/x.txt"},
                 {"Error 2, No such file or directory: /home/ann/Loop/*.gif"}},
        ToolCase{"UnreadableDirectory",
                 {"/home/ann/locked!/a.gif"},
                 {"locked", "locked/*.gif", "locked/sub/x.gif"},
                 {},
                 {"Error 3, Permission denied: /home/ann/locked", "Error 3, Permission denied: /home/ann/locked/*.gif",
                  "Error 3, Permission denied: /home/ann/locked/sub/x.gif"}},
        ToolCase{"OnlyFolders",
                 {"/home/ann/tree/a/x.gif", "/home/ann/tree/b/", "/home/ann/tree/.hidden.gif", "/home/ann/empty/"},
                 {"tree", "empty/", "nothing"},
                 {},
                 {"Error 2, No files in directory: /home/ann/tree", "Error 2, No files in directory: /home/ann/empty/",
                  "Error 2, No such file or directory: /home/ann/nothing"}},
        // A directory without files yields to the names with an extension, as before.
        ToolCase{"FolderBesideItsNamesake",
                 {"/home/ann/cat/sub/", "/home/ann/cat.gif"},
                 {"cat"},
                 {"/home/ann/cat.gif"},
                 {}}),
    [](const testing::TestParamInfo<ToolCase>& p) { return std::string(p.param.name); });

// --- Names a line cannot carry ---------------------------------------------

TEST(TextForm, LeavesOutWhatALineCannotCarryAndSaysSo) {
  // Three of the six names cannot be written as a line: two join a quote with white space and one
  // contains a newline. The other three show that a quote or a blank alone is no obstacle.
  const MemoryTree tree = HostTree({"/home/ann/d/a\"b c.gif", "/home/ann/d/a\"b.gif", "/home/ann/d/nl\nx.gif",
                                    "/home/ann/d/q\"\tt.gif", "/home/ann/d/sp ace.gif", "/home/ann/d/z.gif"});
  const Captured captured = RunTool(tree, {"d"});
  // Leaving a name out makes the status 1, although the remaining names are still listed.
  EXPECT_EQ(captured.status, 1);
  // A quote without white space and white space without a quote are carried.
  EXPECT_EQ(captured.out, (Lines{"/home/ann/d/a\"b.gif", "\"/home/ann/d/sp ace.gif\"", "/home/ann/d/z.gif"}));
  const std::string left_out = "speclist: left out, a line of text cannot carry this name (list it with -0): ";
  // The newline and the tab appear here as the two characters of their escapes, so that each
  // message stays on one line.
  EXPECT_EQ(captured.console, (Lines{left_out + "/home/ann/d/a\"b c.gif", left_out + "/home/ann/d/nl\\nx.gif",
                                     left_out + "/home/ann/d/q\"\\tt.gif"}));
}

TEST(TextForm, NulEndedNamesCarryEveryName) {
  const MemoryTree tree = HostTree({"/home/ann/d/a\"b c.gif", "/home/ann/d/nl\nx.gif"});
  std::FILE* out = std::tmpfile();
  std::FILE* console = std::tmpfile();
  // The same kind of names as above, but with NUL as the end mark nothing is left out or quoted,
  // and the status is 0.
  EXPECT_EQ(speclist::RunSpecList({"-0", "d"}, tree, out, console), 0);
  // An array and not a pointer, because the text contains a NUL in the middle and a string made
  // from a pointer would end there. Its sizeof also counts the closing NUL of the literal, which
  // stands for the one written after the last name.
  constexpr char kListed[] = "/home/ann/d/a\"b c.gif\0/home/ann/d/nl\nx.gif";
  EXPECT_EQ(testing_support::ReadBack(out), std::string(kListed, sizeof kListed));  // with the last NUL
  EXPECT_EQ(testing_support::ReadBack(console), "");
}

TEST(TextForm, CarriesTheNamesTessellaReadsBack) {
  // White space is carried by putting quotes round the path, which works only if the path has no
  // quote itself. A newline would end the line even inside quotes, so it is refused in any case.
  EXPECT_TRUE(speclist::TextCarries("/a b/c\td.gif"));
  EXPECT_TRUE(speclist::TextCarries("/a\"b\".gif"));
  EXPECT_TRUE(speclist::TextCarries("/a\rb.gif"));  // quoted: a carriage return is white space, no line end
  EXPECT_FALSE(speclist::TextCarries("/a\"b\rc.gif"));
  EXPECT_FALSE(speclist::TextCarries("/a\nb.gif"));
}

// --- Recursion and order ---------------------------------------------------

struct OrderCase {
  const char* name;
  std::vector<std::string> arguments;
  Lines out;  // below /home/ann/
  int status = 0;
  // Lines that the console is to show, in full and not shortened like `out`.
  Lines console = {};
};

void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }

class Orders : public testing::TestWithParam<OrderCase> {};

TEST_P(Orders, ListAsAsked) {
  // The tree has names that sort differently by bytes and by number, subdirectories with and
  // without files, hidden entries at two levels, and a directory that cannot be read.
  const MemoryTree tree = HostTree({"/home/ann/p/Photo 10.gif", "/home/ann/p/Photo 2.gif", "/home/ann/p/photo 1.gif",
                                    "/home/ann/p/b/x 10.gif", "/home/ann/p/b/x 9.gif", "/home/ann/p/A/deep/y.gif",
                                    "/home/ann/p/A/z.txt", "/home/ann/p/.hidden/h.gif", "/home/ann/p/b/.h.gif",
                                    "/home/ann/p/locked!/l.gif", "/home/ann/p/empty/", "/home/ann/p/c/c.gif"});
  Lines expected;
  for (const std::string& line : GetParam().out) {
    // The table gives short paths, so the prefix is added here along with the quotes that the tool
    // puts round a path with a blank. Looking for a blank is enough, as the tree has no other
    // white space in its names.
    expected.push_back(line.find(' ') == std::string::npos ? "/home/ann/" + line : "\"/home/ann/" + line + "\"");
  }
  const Captured captured = RunTool(tree, GetParam().arguments);
  EXPECT_EQ(captured.status, GetParam().status);
  EXPECT_EQ(captured.out, expected);
  EXPECT_EQ(captured.console, GetParam().console);
}

// By bytes "Photo 10" comes before "Photo 2" and small letters come last; the natural order
// ignores case and compares 1, 2 and 10. Reversing also turns round the subdirectories, but the
// files of a directory still come before what lies below it. The locked directory makes the status
// 1 only where the recursion tries to enter it, while a spec that finds nothing leaves it at 0.
INSTANTIATE_TEST_SUITE_P(
    Table, Orders,
    testing::Values(
        OrderCase{"Bytes", {"p"}, {"p/Photo 10.gif", "p/Photo 2.gif", "p/photo 1.gif"}},
        OrderCase{"Natural", {"-v", "p"}, {"p/photo 1.gif", "p/Photo 2.gif", "p/Photo 10.gif"}},
        OrderCase{"Reversed", {"-r", "p"}, {"p/photo 1.gif", "p/Photo 2.gif", "p/Photo 10.gif"}},
        OrderCase{"NaturalReversed", {"-vr", "p"}, {"p/Photo 10.gif", "p/Photo 2.gif", "p/photo 1.gif"}},
        // Each directory's files, then its subdirectories; hidden ones and their
        // files left out; one that cannot be read told, and the status says so.
        OrderCase{"Recursive",
                  {"-R", "p"},
                  {"p/Photo 10.gif", "p/Photo 2.gif", "p/photo 1.gif", "p/A/z.txt", "p/A/deep/y.gif",
                   "p/b/x 10.gif", "p/b/x 9.gif", "p/c/c.gif"},
                  1,
                  {"Error 3, Permission denied: /home/ann/p/locked"}},
        OrderCase{"RecursiveNaturalReversed",
                  {"-R", "-v", "-r", "p"},
                  {"p/Photo 10.gif", "p/Photo 2.gif", "p/photo 1.gif", "p/c/c.gif", "p/b/x 10.gif",
                   "p/b/x 9.gif", "p/A/z.txt", "p/A/deep/y.gif"},
                  1,
                  {"Error 3, Permission denied: /home/ann/p/locked"}},
        // A pattern is matched in every directory below, also below one without matches.
        OrderCase{"RecursivePattern", {"-R", "p/*.gif"},
                  {"p/Photo 10.gif", "p/Photo 2.gif", "p/photo 1.gif", "p/A/deep/y.gif", "p/b/x 10.gif",
                   "p/b/x 9.gif", "p/c/c.gif"},
                  1, {"Error 3, Permission denied: /home/ann/p/locked"}},
        OrderCase{"RecursiveFindsWhatOnlyLiesBelow", {"-R", "p/A"}, {"p/A/z.txt", "p/A/deep/y.gif"}},
        OrderCase{"RecursivePatternOnlyBelow", {"-R", "p/*.txt"}, {"p/A/z.txt"}, 1,
                  {"Error 3, Permission denied: /home/ann/p/locked"}},
        // A plain name stays one file, and one that names nothing is not looked for below.
        OrderCase{"RecursivePlainName", {"-R", "p/b/x 9.gif", "p/y.gif"}, {"p/b/x 9.gif"}, 0,
                  {"Error 2, No such file or directory: /home/ann/p/y.gif"}},
        OrderCase{"RecursiveNothing", {"-R", "p/empty"}, {}, 0, {"Error 2, No files in directory: /home/ann/p/empty"}}),
    [](const testing::TestParamInfo<OrderCase>& p) { return std::string(p.param.name); });

// --- Output ----------------------------------------------------------------

TEST(Output, QuotesPathsWithWhiteSpace) {
  const MemoryTree tree = HostTree({"/home/ann/my pics/a b.gif", "/home/ann/my pics/c.gif",
                                    "/home/ann/tab\there.gif", "/home/ann/plain.gif"});
  const Captured captured = RunTool(tree, {"my pics", "*.gif"});
  // c.gif is quoted because of the blank in its directory, since the whole path is what counts. A
  // tab calls for quotes just as a blank does.
  EXPECT_EQ(captured.out, (Lines{"\"/home/ann/my pics/a b.gif\"", "\"/home/ann/my pics/c.gif\"",
                                 "/home/ann/plain.gif", "\"/home/ann/tab\there.gif\""}));
}

TEST(Output, AFailedWriteStopsTheRun) {
  const MemoryTree tree = HostTree({"/home/ann/a.gif"});
  // On Linux this device can be opened for writing but refuses the data for lack of space. So
  // short a listing may sit in the stream's buffer until it is flushed, so the tool has to check
  // for failure there as well.
  std::FILE* full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  std::FILE* console = std::tmpfile();
  EXPECT_EQ(speclist::RunSpecList({"a.gif"}, tree, full, console), 1);
  // The streams belong to the caller: the tool leaves them open, which is also why the console can
  // still be read back below.
  std::fclose(full);
  EXPECT_EQ(testing_support::ReadBack(console), "speclist: can't write standard output: No space left on device\n");
}

TEST(Output, AFailedConsoleWriteStopsTheRun) {
  const MemoryTree tree = HostTree({"/home/ann/a.gif"});
  std::FILE* out = std::tmpfile();
  // This time the console is the device that refuses data, while the listing goes to a file that
  // can be read afterwards.
  std::FILE* full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  // The error line for "none" cannot be written, so "a.gif" is never listed.
  EXPECT_EQ(speclist::RunSpecList({"none", "a.gif"}, tree, out, full), 1);
  std::fclose(full);
  EXPECT_EQ(testing_support::ReadBack(out), "");
}

}  // namespace
