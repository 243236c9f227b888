// The programs as a Linux user meets them: names as typed, --help and
// --version, one line for a wrong command line, NUL-separated lists, quiet runs
// and the paging file's directory.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "host/memory.h"
#include "tessella/caption.h"
#include "tessella/layout.h"
#include "tessella/memory.h"
#include "tessella/options.h"
#include "tests/support/gif_files.h"
#include "tests/support/layout.h"
#include "tests/support/run_program.h"
#include "tests/support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::DecodeWithGiflib;
using testing_support::GifFrame;
using testing_support::Lines;
using testing_support::ProgramResult;
using testing_support::ProgramRun;
using testing_support::ReadFile;
using testing_support::ScratchDir;
using testing_support::SmallGif;

// Both macros must expand to string literals by this point, or the file does not compile.
const std::string kTessella = TESSELLA_BINARY;
const std::string kSpeclist = SPECLIST_BINARY;
using testing_support::kUnset;

// A GIF cut off inside its image data: the decoder runs out of bytes.
std::string CorruptGif() {
  // Half the bytes still hold enough of the header for the file to pass as a GIF. The Corrupt case
  // of Quiet relies on that: it expects a decompress error and still one cell, where a file
  // refused as no GIF leaves none.
  const std::string whole = SmallGif(64, 48);
  return whole.substr(0, whole.size() / 2);
}

// Runs one binary in the scratch folder, with `input` on its standard input. The binary goes in as
// the first argument, ahead of `args`, so callers pass the options and names alone.
ProgramResult Program(const std::string& binary, const ScratchDir& dir,
                      const std::vector<std::string>& args, const std::string& input = {},
                      std::map<std::string, std::string> env = {}) {
  ProgramRun run;
  run.args = {binary};
  run.args.insert(run.args.end(), args.begin(), args.end());
  run.input = input;
  run.directory = dir.path();
  run.env = std::move(env);
  // A paging file goes to the scratch folder unless the caller says otherwise. The test is for the
  // key and not its value, so a caller that passes TEMP as kUnset keeps it unset instead of
  // getting this default.
  if (run.env.count("TEMP") == 0) run.env["TEMP"] = dir.path();
  return testing_support::Run(run);
}

ProgramResult Tessella(const ScratchDir& dir, const std::vector<std::string>& args,
                       const std::string& input = {}, std::map<std::string, std::string> env = {}) {
  return Program(kTessella, dir, args, input, std::move(env));
}

// Collects the input names in the order the progress messages show them, by cutting out what
// stands between the marker and the next "...". A name that holds "..." itself would come back cut
// at those dots, so test files should not be named so.
std::vector<std::string> Processed(const std::string& out) {
  std::vector<std::string> names;
  const std::string marker = "Processing:  ";
  for (std::size_t at = out.find(marker); at != std::string::npos; at = out.find(marker, at + 1)) {
    // If no "..." follows, `end` is npos and the count below stays larger than what is left, so
    // substr returns the rest of the output and the comparison with the expected names fails
    // visibly.
    const std::size_t end = out.find("...", at);
    names.push_back(out.substr(at + marker.size(), end - at - marker.size()));
  }
  return names;
}

// An empty `part` is found in any text. The cases made by Wrong() leave `out` empty and so pass
// this check; their standard output is tested for emptiness on its own.
bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// --help, --version and every fault of the command line: stream, text, status.
struct AnswerCase {
  // Becomes part of the test's name through the generator at the end of the instantiation, so it
  // must be unique within the suite and made of letters, digits and underscores. The other case
  // structs here follow the same rule.
  std::string name;
  std::vector<std::string> args;
  int status;
  std::string err;   // exactly
  std::string out;   // contained
  // GoogleTest finds this by argument-dependent lookup and prints the case's name in its messages
  // instead of a dump of the object's bytes.
  friend void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }
};

// Also serves as a mark: the test compares a case's `out` with this whole string to tell the help
// cases, and then looks for further options in the text. A help case written with a shorter string
// would skip that part.
const std::string kUsage = "\nUsage:  tessella [path/]outfile[.ext] [/option=value]...\n";

class Answers : public testing::TestWithParam<AnswerCase> {};

TEST_P(Answers, GoToTheirStreamWithTheirStatus) {
  const AnswerCase& c = GetParam();
  ScratchDir dir;
  dir.Write("a.gif", SmallGif(30, 20));
  // A readable picture is on offer on standard input, so a program that went on after its answer
  // would prompt for names or leave out.gif behind, and the checks below would show it.
  const ProgramResult r = Tessella(dir, c.args, "a.gif");
  EXPECT_EQ(r.status, c.status) << r.out << r.err;
  EXPECT_EQ(r.err, c.err);
  EXPECT_TRUE(Contains(r.out, c.out)) << r.out;
  if (c.status != 0) {
    EXPECT_EQ(r.out, "");  // a fault shows no help, only where to find it
  }
  // No answer reads a name or makes a sheet.
  EXPECT_FALSE(Contains(r.out, "Enter the input")) << r.out;
  EXPECT_FALSE(fs::exists(dir / "out.gif"));
  if (c.out == kUsage) {
    EXPECT_TRUE(Contains(r.out, "/QUIET") && Contains(r.out, "/NULL")) << r.out;
  }
}

// Builds the case for a faulty command line: status 1, nothing on standard output, and two lines
// on the error stream. With the fault "no output name" these are "tessella: no output name" and
// the hint to try --help. Callers pass the fault without prefix or newline.
AnswerCase Wrong(std::string name, std::vector<std::string> args, std::string fault) {
  return {std::move(name), std::move(args), 1,
          "tessella: " + fault + "\nTry 'tessella --help' for more information.\n", ""};
}

// The size limits sit next to the last good value. On the default 640 x 480 sheet 25 rows leave
// 480 / 25 = 19 pixels, one short of 20, and 33 columns leave 640 / 33 = 19. A width of 59 fails
// on the default three columns, 99 on five. The wrapping cases would turn into good values if cut
// off: 65536 into 0 and 65537 into 1 in 16 bits, 4294967936 into 640 in 32 bits. Where two options
// clash, the expected text settles which one is named, spelled as typed.
INSTANTIATE_TEST_SUITE_P(
    Cases, Answers,
    testing::Values(
        AnswerCase{"LongHelp", {"--help"}, 0, "", kUsage},
        AnswerCase{"ShortHelp", {"-h"}, 0, "", kUsage},
        AnswerCase{"DosHelp", {"/?"}, 0, "", kUsage},
        AnswerCase{"HelpWithAName", {"out", "--help"}, 0, "", kUsage},
        AnswerCase{"HelpWinsOverAFault", {"/FOO", "--help"}, 0, "", kUsage},
        AnswerCase{"HelpInQuietRun", {"out", "-q", "-h"}, 0, "", kUsage},
        AnswerCase{"Version", {"--version"}, 0, "", "tessella 2.3\n"},
        AnswerCase{"VersionWithAName", {"out", "--version"}, 0, "", "tessella 2.3\n"},
        Wrong("UnknownOption", {"out", "/FOO"}, "unknown option /FOO"),
        Wrong("UnknownOptionAsTyped", {"out", "-foo=3"}, "unknown option -foo"),
        Wrong("EmptyOptionName", {"out", "/"}, "unknown option /"),
        Wrong("Abbreviation", {"out", "/W=800"}, "unknown option /W"),
        Wrong("RowsZero", {"out", "/ROWS=0"}, "/ROWS=0 is out of range (cells must be at least 20x20)"),
        Wrong("RowsTooMany", {"out", "-rows=25"},
              "-rows=25 is out of range (cells must be at least 20x20)"),
        Wrong("WidthZero", {"out", "/WIDTH=0"}, "/WIDTH=0 is out of range (1 to 2048)"),
        Wrong("HeightTooBig", {"out", "/HEIGHT=2049"}, "/HEIGHT=2049 is out of range (1 to 2048)"),
        Wrong("WidthTooSmallForTheRows", {"out", "/WIDTH=59"},
              "/WIDTH=59 is out of range (cells must be at least 20x20)"),
        Wrong("HeightTooSmallForTheRows", {"out", "/HEIGHT=59"},
              "/HEIGHT=59 is out of range (cells must be at least 20x20)"),
        Wrong("ColumnsZero", {"out", "/COLUMNS=0"},
              "/COLUMNS=0 is out of range (cells must be at least 20x20)"),
        Wrong("ColumnsTooMany", {"out", "/ROWS=2", "-columns=33"},
              "-columns=33 is out of range (cells must be at least 20x20)"),
        Wrong("ColumnsPastTheLimit", {"out", "/COLUMNS=2049"},
              "/COLUMNS=2049 is out of range (cells must be at least 20x20)"),
        Wrong("WidthTooSmallForTheColumns", {"out", "/WIDTH=99", "/COLUMNS=5", "/ROWS=1"},
              "/COLUMNS=5 is out of range (cells must be at least 20x20)"),
        Wrong("RowsNamedWhenColumnsFitTheWidth", {"out", "/ROWS=25", "/COLUMNS=2"},
              "/ROWS=25 is out of range (cells must be at least 20x20)"),
        Wrong("GreyTooDeep", {"out", "/GREY=9"}, "/GREY=9 is out of range (0 to 8)"),
        // Numbers are all digits and within range: nothing wraps or is cut off.
        Wrong("FrameDoesNotWrap", {"out", "/FRAME=65536"}, "/FRAME=65536 is out of range (0 to 65535)"),
        Wrong("FrameNotNegative", {"out", "/FRAME=-1"}, "/FRAME=-1 is not a number (0 to 65535)"),
        Wrong("TrailingText", {"out", "/WIDTH=640abc"}, "/WIDTH=640abc is not a number (1 to 2048)"),
        Wrong("WidthDoesNotWrap", {"out", "/WIDTH=4294967936"},
              "/WIDTH=4294967936 is out of range (1 to 2048)"),
        Wrong("JobsDoesNotWrap", {"out", "/JOBS=65537"}, "/JOBS=65537 is out of range (0 to 65535)"),
        Wrong("OptionAfterTheNames", {"out", "--", "/ROWS=2"}, "two output names: out, /ROWS=2"),
        Wrong("TwoOutputNames", {"a", "b"}, "two output names: a, b"),
        Wrong("GivenTwice", {"out", "/ROWS=3", "-rows=4"}, "option -rows is given twice"),
        Wrong("AliasGivenTwice", {"out", "-q", "/QUIET"}, "option /QUIET is given twice"),
        Wrong("NoOutputName", {"/ROWS=2"}, "no output name"),
        Wrong("NothingAtAll", {}, "no output name"),
        Wrong("QuietDoesNotHideTheFault", {"out", "-q", "/FOO"}, "unknown option /FOO")),
    [](const auto& param_info) { return param_info.param.name; });

struct SpeclistAnswer {
  std::string name;
  std::vector<std::string> args;
  int status;
  std::string out;  // exactly
  friend void PrintTo(const SpeclistAnswer& c, std::ostream* os) { *os << c.name; }
};

class SpeclistAnswers : public testing::TestWithParam<SpeclistAnswer> {};

// Unlike tessella, speclist is expected to give its usage on standard output even when it ends
// with status 1 for want of a spec, so the error stream has to stay empty in each case.
TEST_P(SpeclistAnswers, GoToStandardOutputWithTheirStatus) {
  ScratchDir dir;
  dir.Write("a.gif", "x");
  const ProgramResult r = Program(kSpeclist, dir, GetParam().args);
  EXPECT_EQ(r.status, GetParam().status);
  EXPECT_EQ(r.err, "");
  // Compares as many characters as the case gives, counted from the start of the output. "Usage:
  // speclist [-0Rrtv]" thus matches the longer usage line, and text after the expected part is not
  // looked at.
  EXPECT_EQ(r.out.substr(0, GetParam().out.size()), GetParam().out) << r.out;
}

// The help cases put the option before and after a spec that matches a file in the folder: the
// answer has to win over the listing in both orders.
INSTANTIATE_TEST_SUITE_P(
    Cases, SpeclistAnswers,
    testing::Values(SpeclistAnswer{"Help", {"--help"}, 0, "Usage:  speclist [-0Rrtv] spec1 <spec2> ...\n"},
                    SpeclistAnswer{"ShortHelp", {"-h", "*.gif"}, 0, "Usage:  speclist [-0Rrtv]"},
                    SpeclistAnswer{"Version", {"--version"}, 0, "speclist 2.3\n"},
                    SpeclistAnswer{"HelpAfterOthers", {"-0", "*.gif", "--help"}, 0, "Usage:  speclist [-0Rrtv]"},
                    SpeclistAnswer{"NoSpecs", {"-0"}, 1, "Usage:  speclist [-0Rrtv] spec1 <spec2> ...\n"}),
    [](const auto& param_info) { return param_info.param.name; });

// Names of every kind as typed, on disk in another case or the same.
struct NameCase {
  // The fields follow one name on its way through the program. `shown` keeps the folders and gains
  // a missing extension; `caption` is the last component of `shown`. On disk the name may differ
  // in case, but what is typed decides how it is displayed.
  std::string name;
  std::string on_disk;  // the input file
  std::string typed;    // the name given on standard input
  std::string shown;    // in the progress message
  std::string caption;  // its caption's name
  friend void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }
};

class TypedNames : public testing::TestWithParam<NameCase> {};

// The caption rows of the default cell (640 x 480, 3 rows, 8-bit grey) as the
// caption renderer draws `text`.
std::vector<std::vector<int>> CaptionOf(const std::string& text, int width, int height) {
  // Must describe the same sheet as the run under test: /GREY=8 there, 8 grey bits here, the rest
  // left at the defaults. If the test's options change, this has to change with them, or the rows
  // differ in size or ink.
  const tessella::Layout layout = testing_support::LayoutOf({.grey_bits = 8});
  host::Heap heap;
  tessella::Memory memory(heap);
  tessella::Caption caption;
  tessella::AllocateCaption(caption, memory, layout);
  tessella::InputState input;
  input.width = static_cast<std::uint16_t>(width);
  input.height = static_cast<std::uint16_t>(height);
  input.all_grey = true;  // the pictures here are black and white
  // 128 is the value the caption is drawn on; Drawn() shows it as '.', and the sheet's frame has
  // to come out in the same grey.
  tessella::LabelImage(caption, layout, 128, input, text);
  std::vector<std::vector<int>> rows;
  // Copies the pixels out, because the heap and the memory object end with this function. The last
  // column is dropped, as CaptionRows() does, so that both sides have rows of equal length.
  for (const std::uint8_t* line : caption.lines) rows.emplace_back(line, line + layout.framed_width - 1);
  return rows;
}

// Cuts the caption's eight rows out of a decoded cell. They start at height - 12 + 3, nine rows
// above the cell's end, and stop one row short of it: in a cell 160 rows high these are rows 151
// to 158. The last column is left out to match CaptionOf().
std::vector<std::vector<int>> CaptionRows(const GifFrame& cell) {
  std::vector<std::vector<int>> rows;
  for (int r = 0; r < 8; ++r) {
    std::vector<int> row;
    for (int x = 0; x < cell.width - 1; ++x) row.push_back(cell.at(x, cell.height - 12 + 3 + r));
    rows.push_back(row);
  }
  return rows;
}

// Caption rows drawn as text: '#' ink, '.' the frame colour, '?' anything else.
std::string Drawn(const std::vector<std::vector<int>>& rows) {
  // Comparing text instead of numbers lets a failed EXPECT_EQ show both captions as pictures, line
  // under line. Values other than 0 and 128 come out alike, as '?'.
  std::string text;
  for (const auto& row : rows) {
    for (const int v : row) text += v == 0 ? '#' : v == 128 ? '.' : '?';
    text += '\n';
  }
  return text;
}

// Runs the same command twice, before and after the output folder exists. The first result is
// judged at the end of the test, once the second run has shown that the missing folder was the one
// obstacle.
TEST_P(TypedNames, ShowInMessagesCaptionsAndSheetNames) {
  const NameCase& c = GetParam();
  ScratchDir dir;
  dir.Write(c.on_disk, SmallGif(32, 20));
  // The quotes keep a name with blanks in one piece; outside them a blank ends a name, as the
  // lists of "a.gif " further down show.
  const ProgramResult r = Tessella(dir, {"Sheets/Tiles001", "/GREY=8"}, "\"" + c.typed + "\"");
  // Has to come after the first run and before the second: the one must fail for want of this
  // folder, the other must succeed.
  fs::create_directory(dir / "Sheets");
  const ProgramResult again = Tessella(dir, {"Sheets/Tiles001", "/GREY=8"}, "\"" + c.typed + "\"");
  ASSERT_EQ(again.status, 0) << again.out << again.err;
  EXPECT_EQ(Processed(again.out), std::vector<std::string>{c.shown}) << again.out;
  EXPECT_TRUE(Contains(again.out, "Created output file:  Sheets/Tiles001.gif\n")) << again.out;
  const auto sheet = DecodeWithGiflib(dir / "Sheets/Tiles001.gif");
  ASSERT_TRUE(sheet);
  ASSERT_EQ(sheet->frames.size(), 1u);
  EXPECT_EQ(Drawn(CaptionRows(sheet->frames[0])), Drawn(CaptionOf(c.caption, 32, 20)));
  // The first run had no Sheets folder: its failure names the sheet as typed.
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Contains(r.err, "Can't open output file, Sheets/Tiles001.gif: ")) << r.err;
}

// OtherCaseThanOnDisk finds the file although folder and name are typed in another case, and still
// shows them as typed. ExtensionAdded expects ".gif" in the message and in the caption. The names
// outside ASCII are spelled as UTF-8 bytes and must come through unchanged. In ColonAndBackslash
// neither character splits the path, so the caption keeps the entire name.
INSTANTIATE_TEST_SUITE_P(
    Cases, TypedNames,
    testing::Values(
        NameCase{"MixedCase", "pics/Cat.gif", "pics/Cat.gif", "pics/Cat.gif", "Cat.gif"},
        NameCase{"OtherCaseThanOnDisk", "pics/Cat.gif", "PICS/cat.GIF", "PICS/cat.GIF", "cat.GIF"},
        NameCase{"ExtensionAdded", "pics/Cat.gif", "pics/Cat", "pics/Cat.gif", "Cat.gif"},
        NameCase{"Blanks", "My Photos/Holiday Photo.gif", "My Photos/Holiday Photo.gif",
                 "My Photos/Holiday Photo.gif", "Holiday Photo.gif"},
        NameCase{"NonAscii", "caf\xc3\xa9/\xc3\x89t\xc3\xa9.gif", "caf\xc3\xa9/\xc3\x89t\xc3\xa9.gif",
                 "caf\xc3\xa9/\xc3\x89t\xc3\xa9.gif", "\xc3\x89t\xc3\xa9.gif"},
        NameCase{"GreekAndCyrillic", "\xce\xa9/\xd0\xae\xd0\xbb\xd1\x8f \xf0\x9f\x90\x88.gif",
                 "\xce\xa9/\xd0\xae\xd0\xbb\xd1\x8f \xf0\x9f\x90\x88.gif",
                 "\xce\xa9/\xd0\xae\xd0\xbb\xd1\x8f \xf0\x9f\x90\x88.gif",
                 "\xd0\xae\xd0\xbb\xd1\x8f \xf0\x9f\x90\x88.gif"},
        NameCase{"ColonAndBackslash", "shot 12:30\\b.gif", "shot 12:30\\b.gif", "shot 12:30\\b.gif",
                 "shot 12:30\\b.gif"}),
    [](const auto& param_info) { return param_info.param.name; });

// A plain TEST does not use the fixture class of the same name, and its suite stays apart from
// Cases/TypedNames.
TEST(TypedNames, SheetsNumberOnInTheirCaseBesideOthersInAnotherCase) {
  ScratchDir dir;
  dir.Write("a.gif", SmallGif(30, 20));
  dir.Write("sheets/TILES001.GIF", "someone else's");
  std::string names;
  // Ten pictures are one more than the nine cells of a default sheet with three rows and three
  // columns. The tenth forces a second sheet, whose name comes from counting 001 up to 002.
  for (int i = 0; i < 10; ++i) names += "a.gif ";
  const ProgramResult r = Tessella(dir, {"sheets/tiles001", "/GREY=4"}, names);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(Contains(r.out, "Created output file:  sheets/tiles001.gif\n"));
  EXPECT_TRUE(Contains(r.out, "Created output file:  sheets/tiles002.gif\n"));
  EXPECT_EQ(DecodeWithGiflib(dir / "sheets/tiles001.gif")->frames.size(), 9u);
  EXPECT_EQ(DecodeWithGiflib(dir / "sheets/tiles002.gif")->frames.size(), 1u);
  // The two names differ in case alone and are two files on a case-sensitive file system, so the
  // upper-case one must neither be overwritten nor make the numbering skip 001.
  EXPECT_EQ(ReadFile(dir / "sheets/TILES001.GIF"), "someone else's");
}

// -0: names end with NUL bytes and are taken byte for byte.
struct NulCase {
  std::string name;
  std::string input;
  // Names expected in the progress messages, in order. Their number is also the number of cells
  // expected on the sheet.
  std::vector<std::string> processed;
  friend void PrintTo(const NulCase& c, std::ostream* os) { *os << c.name; }
};

class NulSeparated : public testing::TestWithParam<NulCase> {};

// Each case runs once for either spelling of the option, over a folder of files whose names hold a
// blank, a quote, a newline or a tab.
TEST_P(NulSeparated, TakesEveryByteOfEachName) {
  ScratchDir dir;
  for (const char* file : {"a b.gif", "q\"uote.gif", "new\nline.gif", " lead.gif", "tab\t.gif"}) {
    dir.Write(file, SmallGif(30, 20));
  }
  for (const char* option : {"-0", "/NULL"}) {
    SCOPED_TRACE(option);
    const ProgramResult r = Tessella(dir, {"sheet", option, "/ROWS=4"}, GetParam().input);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(Processed(r.out), GetParam().processed) << r.out;
    const auto sheet = DecodeWithGiflib(dir / "sheet.gif");
    // A sheet that can't be read counts as zero cells, so the case without any name passes when no
    // sheet is made.
    EXPECT_EQ(sheet ? sheet->frames.size() : 0u, GetParam().processed.size());
    // Without this the second pass could be judged by the sheet of the first.
    fs::remove(dir / "sheet.gif");
  }
}

// Built from a count and a character, since a std::string made from the literal "\0" would stop at
// the NUL and be empty.
const std::string kNul(1, '\0');

// A NUL at the start or several in a row make no names, and the end of the input closes a last
// name that lacks its NUL. A list of nothing but NULs is no error: status 0 and a silent error
// stream are expected there too.
INSTANTIATE_TEST_SUITE_P(
    Cases, NulSeparated,
    testing::Values(
        NulCase{"Blanks", "a b.gif" + kNul + " lead.gif" + kNul, {"a b.gif", " lead.gif"}},
        NulCase{"QuotesAreOrdinary", "q\"uote.gif" + kNul, {"q\"uote.gif"}},
        NulCase{"NewlinesAndTabs", "new\nline.gif" + kNul + "tab\t.gif" + kNul,
                {"new\nline.gif", "tab\t.gif"}},
        NulCase{"EmptyNamesAreSkipped", kNul + "a b.gif" + kNul + kNul + kNul + "tab\t.gif" + kNul,
                {"a b.gif", "tab\t.gif"}},
        NulCase{"LastNameWithoutItsNul", "a b.gif" + kNul + "q\"uote.gif", {"a b.gif", "q\"uote.gif"}},
        NulCase{"OnlyNuls", kNul + kNul, {}}),
    [](const auto& param_info) { return param_info.param.name; });

// Checks the listing by itself first, then the real pipe. If the pipe fails while the listing is
// right, the trouble lies in how the list is read.
TEST(NulSeparated, SpeclistFeedsTessellaEndToEnd) {
  ScratchDir dir;
  for (const char* file : {"Pics/Cat.gif", "Pics/new\nline.gif", "Pics/it's \"x\".gif", "my pics/a b.gif"}) {
    dir.Write(file, SmallGif(30, 20));
  }
  const ProgramResult listed = Program(kSpeclist, dir, {"-0", "Pics/*.gif", "my pics"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  // The listing is expected to hold absolute paths with symbolic links resolved, and the scratch
  // folder's own path may lead through a link.
  const std::string base = fs::canonical(dir.path()).string();
  // Order counts: the specs as given, and within Pics the names by byte value, 'C' before 'i'
  // before 'n'. The spec "my pics" names a folder and stands for the file in it.
  EXPECT_EQ(listed.out, base + "/Pics/Cat.gif" + kNul + base + "/Pics/it's \"x\".gif" + kNul + base +
                            "/Pics/new\nline.gif" + kNul + base + "/my pics/a b.gif" + kNul);
  ProgramRun run;
  // The "sh" after the script becomes $0, so the folder is $1 and the two programs are $2 and $3;
  // passed this way, their paths need no quoting inside the script. The single quotes leave the
  // pattern for speclist to match instead of the shell. `$?` is the status of the pipe's last
  // command, tessella.
  run.args = {"/bin/sh", "-c",
              "cd \"$1\" && \"$2\" -0 'Pics/*.gif' 'my pics' | \"$3\" -0 -q sheet; echo \"status $?\" >&2",
              "sh", dir.path(), kSpeclist, kTessella};
  // This run does not go through Program(), so TEMP has to be set here, and the script changes
  // into the folder itself.
  run.env["TEMP"] = dir.path();
  const ProgramResult r = testing_support::Run(run);
  EXPECT_EQ(r.out, "");
  // The status is echoed to the error stream so that standard output can be checked for silence.
  // One exact line here also shows that neither program reported a problem.
  EXPECT_EQ(r.err, "status 0\n");
  const auto sheet = DecodeWithGiflib(dir / "sheet.gif");
  ASSERT_TRUE(sheet);
  EXPECT_EQ(sheet->frames.size(), 4u);
}

// /QUIET: nothing on standard output; one line per problem on the error stream.
struct QuietCase {
  std::string name;
  std::string input;
  // One line for each problem, in the order of the names in `input`.
  std::vector<std::string> err;
  // Cells expected on the sheet; zero also stands for no sheet at all.
  std::size_t cells;
  friend void PrintTo(const QuietCase& c, std::ostream* os) { *os << c.name; }
};

class Quiet : public testing::TestWithParam<QuietCase> {};

// Bad names do not fail the run: the status is 0 in each case, even when no name gives a cell. The
// messages on the error stream are then the one sign of trouble.
TEST_P(Quiet, ReportsProblemsAloneOnTheErrorStream) {
  ScratchDir dir;
  dir.Write("pics/good.gif", SmallGif(30, 20));
  dir.Write("pics/x.gif", "Not a GIF at all\n");
  dir.Write("pics/y.gif", CorruptGif());
  fs::create_directory(dir / "folder.gif");
  for (const char* option : {"/QUIET", "-q"}) {
    SCOPED_TRACE(option);
    const ProgramResult r = Tessella(dir, {"sheet", option}, GetParam().input);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(Lines(r.err), GetParam().err) << r.err;
    const auto sheet = DecodeWithGiflib(dir / "sheet.gif");
    EXPECT_EQ(sheet ? sheet->frames.size() : 0u, GetParam().cells);
    fs::remove(dir / "sheet.gif");
  }
}

// A file that breaks off while decoding still takes up a cell, unlike one that is missing or no
// GIF. So Corrupt expects one cell besides its error, and Mixed expects two from four names:
// pics/y.gif and pics/good.gif. Missing types "pics/good" without its extension and carries on to
// it after the first name has failed.
INSTANTIATE_TEST_SUITE_P(
    Cases, Quiet,
    testing::Values(
        QuietCase{"Good", "pics/good.gif", {}, 1},
        QuietCase{"Missing", "missing.gif pics/good", {"tessella: missing.gif: No such file or directory"}, 1},
        QuietCase{"Directory", "folder.gif", {"tessella: folder.gif: Is a directory"}, 0},
        QuietCase{"NotAGif", "pics/x.gif", {"tessella: pics/x.gif: Not a valid GIF file"}, 0},
        QuietCase{"Corrupt", "pics/y.gif", {"tessella: pics/y.gif: Error during decompress"}, 1},
        QuietCase{"Mixed", "pics/x.gif missing.gif pics/y.gif pics/good.gif",
                  {"tessella: pics/x.gif: Not a valid GIF file",
                   "tessella: missing.gif: No such file or directory",
                   "tessella: pics/y.gif: Error during decompress"},
                  2}),
    [](const auto& param_info) { return param_info.param.name; });

// Covers three errors that end the run with status 1: a LUT file that can't be opened, too little
// memory, and a full sheet with no name for the next. The texts are compared whole, down to the
// leading newline of the first and the "tessella: " prefix of the other two.
TEST(QuietRun, FatalErrorsAreToldAsWithoutIt) {
  ScratchDir dir;
  dir.Write("a.gif", SmallGif(30, 20));
  const ProgramResult lut = Tessella(dir, {"sheet", "-q", "/LUT=nowhere.lut"}, "a.gif");
  EXPECT_EQ(lut.status, 1);
  EXPECT_EQ(lut.out, "");
  EXPECT_EQ(lut.err, "\nCan't open LUT file, nowhere.lut: No such file or directory\n");

  // The variable holds the program's memory down, so the shortage does not depend on the machine
  // the test runs on.
  const ProgramResult shortfall = Tessella(dir, {"sheet", "-q"}, "a.gif", {{"TESSELLA_FAR_LIMIT", "1000"}});
  EXPECT_EQ(shortfall.status, 1);
  EXPECT_EQ(shortfall.out, "");
  EXPECT_EQ(shortfall.err,
            "tessella: Not enough memory for requested image size. Additional memory needed = 33K DOS.\n");

  // Ten names again overflow a sheet of nine, but "full" ends in no digits that could be counted
  // up, so there is no name for a second sheet and the run has to stop.
  std::string names;
  for (int i = 0; i < 10; ++i) names += "a.gif ";
  const ProgramResult full = Tessella(dir, {"full", "-q", "/GREY=1"}, names);
  EXPECT_EQ(full.status, 1);
  EXPECT_EQ(full.out, "");
  EXPECT_EQ(full.err, "tessella: Output file is full and new file name can't be generated.\n");
}

// The paging file goes into TEMP, else TMPDIR, else /tmp: a directory that is
// not there shows which one was taken.
struct TempCase {
  std::string name;
  std::string temp, tmpdir;  // kUnset: not in the environment
  // Where both variables are set the two folders have different names, so the failure message
  // tells which variable won.
  std::string taken;         // folder named by the failure, relative to the scratch folder
  friend void PrintTo(const TempCase& c, std::ostream* os) { *os << c.name; }
};

class PagingDirectory : public testing::TestWithParam<TempCase> {};

// The limit of 0 makes the run need its paging file, and the folder it should go to does not
// exist. Opening it fails, and the path in the error message shows the choice.
TEST_P(PagingDirectory, FollowsTheEnvironment) {
  ScratchDir dir;
  dir.Write("a.gif", SmallGif(30, 20));
  // kUnset has to pass through as it is; joined to the folder it would turn into an ordinary path
  // and the variable would be set.
  auto in_dir = [&](const std::string& value) { return value == kUnset ? value : dir / value; };
  const ProgramResult r =
      Tessella(dir, {"sheet", "/GREY=8"}, "a.gif",
               {{"TEMP", in_dir(GetParam().temp)}, {"TMPDIR", in_dir(GetParam().tmpdir)}, {"TESSELLA_FAR_LIMIT", "0"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(std::regex_search(r.err, std::regex(dir / GetParam().taken +
                                                  "/TESSELLA\\.[a-z0-9]{16}: No such file or directory\n")))
      << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PagingDirectory,
    testing::Values(TempCase{"Temp", "no-temp", kUnset, "no-temp"},
                    TempCase{"TempBeforeTmpdir", "no-temp", "no-tmpdir", "no-temp"},
                    TempCase{"Tmpdir", kUnset, "no-tmpdir", "no-tmpdir"}),
    [](const auto& param_info) { return param_info.param.name; });

TEST(PagingDirectory, WithNeitherItIsNotTheCurrentFolder) {
  ScratchDir dir;
  dir.Write("a.gif", SmallGif(30, 20));
  // Every name the paging file could take is taken here: a run that pages in
  // this folder would fail.
  for (int n = 1; n <= 100; ++n) {
    const std::string number = std::to_string(n);
    // Pads the number to three places with '$': 1 gives "$$1", 42 gives "$42" and 100 gives "100".
    // The min() keeps the unsigned subtraction from wrapping should a number ever have more than
    // three digits.
    dir.Write("TESSELLA." + std::string(3 - std::min<std::size_t>(3, number.size()), '$') + number, "");
  }
  const ProgramResult r = Tessella(dir, {"sheet", "/GREY=8"}, "a.gif",
                                   {{"TEMP", kUnset}, {"TMPDIR", kUnset}, {"TESSELLA_FAR_LIMIT", "0"}});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(DecodeWithGiflib(dir / "sheet.gif"));
  // With TEMP here the planted names are no obstacle: the paging file's name
  // cannot be guessed, and they are left as they are.
  const ProgramResult here = Tessella(dir, {"sheet2", "/GREY=8"}, "a.gif", {{"TESSELLA_FAR_LIMIT", "0"}});
  // TEMP is not in the map passed above, so Program() points it at this folder and the paging file
  // is made among the planted names.
  EXPECT_EQ(here.status, 0) << here.out << here.err;
  EXPECT_TRUE(DecodeWithGiflib(dir / "sheet2.gif"));
  // 100 planted files, a.gif, sheet.gif and sheet2.gif make 103. One more would mean that a paging
  // file was left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 103);
}

// "--" ends the options: a name after it that begins with '-' is the output name.
TEST(CommandLine, DoubleDashEndsTheOptions) {
  ScratchDir dir;
  dir.Write("a.gif", SmallGif(30, 20));
  // Without the "--" the leading '-' would mark "-sheet" as an option.
  const ProgramResult r = Tessella(dir, {"/GREY=2", "--", "-sheet"}, "a.gif");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(DecodeWithGiflib(dir / "-sheet.gif"));
  // The option before "--" counts: the sheet of the same run without it.
  ASSERT_EQ(Tessella(dir, {"/GREY=2", "plain"}, "a.gif").status, 0);
  // Compared inside EXPECT_TRUE so that a failure does not print two binary files.
  EXPECT_TRUE(ReadFile(dir / "-sheet.gif") == ReadFile(dir / "plain.gif"));
}

}  // namespace
