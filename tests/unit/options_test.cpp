/*
 * Checks how a command line turns into an Options: which argument lists are accepted, what ends up
 * stored, how a bad number is reported and what the help text shows. The tests are mostly tables
 * of argument lists, and Parse puts a program name ahead of each list before calling
 * ParseCommandLine. A list is parsed into a newly made Options, so no case sees values left by
 * another. Where the wording of the fault matters, ParseArguments is called directly, since it
 * returns the request and the fault text rather than a bool.
 */
#include "tessella/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tessella;

namespace {

struct ParseCase {
  std::vector<std::string> args;  // after the program's own name
  bool result;  // accepted
};

// Returns whether the arguments were accepted, with the parsed values left in options. The
// pointers in argv borrow from the strings in args, which outlive the call. No null pointer
// follows the last argument, so the count passed is the one mark of where the list ends.
bool Parse(const std::vector<std::string>& args, Options& options) {
  std::vector<const char*> argv = {"tessella"};
  for (const auto& a : args) argv.push_back(a.c_str());
  return ParseCommandLine(static_cast<int>(argv.size()), argv.data(), options);
}

class ParseResult : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseResult, AcceptsOrRejects) {
  Options options;
  EXPECT_EQ(Parse(GetParam().args, options), GetParam().result);
}

// With nothing given the screen is 640 x 480, and a cell must be at least 20 x 20 after integer
// division: /ROWS=24 gives 480 / 24 = 20 and passes. Columns follow rows unless given, so
// /WIDTH=40 with /ROWS=24 passes just because /COLUMNS=2 makes cells 20 wide. The huge widths are
// picked to look valid once truncated: 65556 is 65536 + 20, a legal width for one row, and
// 4294967936 is 2^32 + 640.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, ParseResult,
    testing::Values(
        ParseCase{{}, false},                                  // no output file
        ParseCase{{"out"}, true},
        ParseCase{{"out", "/width=800"}, true},                // names are case-blind
        ParseCase{{"out", "/W=800"}, false},                   // no abbreviations
        ParseCase{{"out", "/ROWS=3", "/ROWS=3"}, false},       // given twice
        ParseCase{{"out", "/ROWS=3", "/rows"}, false},
        ParseCase{{"one", "two"}, false},                      // two output files
        ParseCase{{"/GREY=2", "out"}, true},                   // any order
        ParseCase{{"out", "/GREY=9"}, false},
        ParseCase{{"out", "/GREY=-1"}, false},                 // digits only
        ParseCase{{"out", "/WIDTH"}, false},                   // no value is no number
        ParseCase{{"out", "/WIDTH=2048"}, true},
        ParseCase{{"out", "/WIDTH=2049"}, false},
        ParseCase{{"out", "/HEIGHT=0"}, false},
        ParseCase{{"out", "/HEIGHT=2049"}, false},
        ParseCase{{"out", "/ROWS=0"}, false},
        ParseCase{{"out", "/ROWS=24"}, true},                  // cells of 26 x 20
        ParseCase{{"out", "/ROWS=25"}, false},                 // 480 / 25 = 19
        ParseCase{{"out", "/WIDTH=59", "/ROWS=3"}, false},     // 59 / 3 = 19
        ParseCase{{"out", "/COLUMNS=32"}, true},               // cells of 20 x 160
        ParseCase{{"out", "/COLUMNS=33"}, false},              // 640 / 33 = 19
        ParseCase{{"out", "/COLUMNS=0"}, false},
        ParseCase{{"out", "/COLUMNS=2049", "/WIDTH=2048"}, false},
        ParseCase{{"out", "/COLUMNS=2", "/WIDTH=40", "/ROWS=24"}, true},
        ParseCase{{"out", "/COLUMNS=3", "/WIDTH=59"}, false},  // 59 / 3 = 19
        ParseCase{{"out", "/COLUMNS=1", "/ROWS=25"}, false},   // rows still count
        ParseCase{{"out", "/COLUMNS=4", "-columns=4"}, false},  // given twice
        ParseCase{{"out", "/"}, false},                        // empty option name
        ParseCase{{"out", "/NOSUCH", "x", "y"}, false},
        ParseCase{{"out", "-rows=4"}, true},                   // '-' is an option prefix
        ParseCase{{"out", "-ROWS=25"}, false},
        ParseCase{{"/tmp/sheets/out"}, true},                  // an absolute path, not an option
        ParseCase{{"/tmp/out", "/tmp/other"}, false},
        ParseCase{{"out", "/LUT=/usr/share/x.lut"}, true},     // '=' before the second '/'
        // A number is all digits and within its range, never its low 16 bits.
        ParseCase{{"out", "/WIDTH=65556", "/ROWS=1"}, false},
        ParseCase{{"out", "/WIDTH=65536"}, false},
        ParseCase{{"out", "/WIDTH=4294967936"}, false},
        ParseCase{{"out", "/WIDTH=640abc"}, false},
        ParseCase{{"out", "/WIDTH= 640"}, false},
        ParseCase{{"out", "/WIDTH=+640"}, false},
        ParseCase{{"out", "/WIDTH=0640"}, true},
        ParseCase{{"out", "/JOBS=65535"}, true},
        ParseCase{{"out", "/JOBS=65536"}, false},
        ParseCase{{"out", "/SHARPEN=yes"}, false},             // a flag's value is a number too
        ParseCase{{"out", "/GREY"}, false},
        // "--" ends the options.
        ParseCase{{"--", "-out"}, true},
        ParseCase{{"out", "--", "/ROWS=3"}, false},            // a second output name
        ParseCase{{"--"}, false}));

// What an accepted command line must leave in Options. The rows value stands for columns too, and
// the output name is worked out from args, so neither has a field here.
struct ValueCase {
  std::vector<std::string> args;
  std::uint16_t width, height, rows, bits;
  bool sharpen, color;
  std::string lut;
};

class ParsedValues : public testing::TestWithParam<ValueCase> {};

TEST_P(ParsedValues, AreStored) {
  const ValueCase& c = GetParam();
  Options options;
  // Stops this case on a rejected line, as the comparisons below mean something just for a
  // successful parse.
  ASSERT_TRUE(Parse(c.args, options));
  EXPECT_EQ(options.screen_width, c.width);
  EXPECT_EQ(options.screen_height, c.height);
  EXPECT_EQ(options.rows, c.rows);
  // No case in this table gives /COLUMNS, so columns must have followed rows. A case that sets the
  // two apart belongs in ColumnsAreAsManyAsRowsUnlessGiven.
  EXPECT_EQ(options.columns, c.rows);
  EXPECT_EQ(options.output_bits, c.bits);
  EXPECT_EQ(options.sharpen, c.sharpen);
  EXPECT_EQ(options.colour_output, c.color);
  EXPECT_EQ(options.lut_name, c.lut);
  // The output name is expected first, or last when the first argument starts with '/' or '-':
  // "/ROWS=2", "--", "/x" must store "/x". A new case has to keep to that layout and cannot be an
  // empty list, since front() needs an element. An absolute output path put first would be taken
  // for an option here if anything followed it.
  EXPECT_EQ(options.output_name, c.args.front().starts_with('/') || c.args.front().starts_with('-')
                                 ? c.args.back() : c.args.front());
}

// A flag is set by a bare name, an empty value or any nonzero number. 65536 must count as set
// although its low 16 bits are zero, while 00 clears it. Numbers are decimal even with a leading
// zero: 020 read as octal would be 16, too small for a cell. Option names ignore case, but the
// value My.Lut keeps its own.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, ParsedValues,
    testing::Values(
        ValueCase{{"out"}, 640, 480, 3, 0, false, true, "tessella.lut"},
        ValueCase{{"Out.Gif", "/SHARPEN"}, 640, 480, 3, 0, true, true, "tessella.lut"},
        ValueCase{{"out", "/SHARPEN="}, 640, 480, 3, 0, true, true, "tessella.lut"},
        ValueCase{{"out", "/SHARPEN=1"}, 640, 480, 3, 0, true, true, "tessella.lut"},
        ValueCase{{"out", "/SHARPEN=0"}, 640, 480, 3, 0, false, true, "tessella.lut"},
        ValueCase{{"out", "/SHARPEN=65536"}, 640, 480, 3, 0, true, true, "tessella.lut"},
        ValueCase{{"out", "/SHARPEN=00"}, 640, 480, 3, 0, false, true, "tessella.lut"},
        ValueCase{{"out", "/GREY=1"}, 640, 480, 3, 1, false, false, "tessella.lut"},
        ValueCase{{"out", "/grey=8", "/Lut=My.Lut"}, 640, 480, 3, 8, false, false, "My.Lut"},
        ValueCase{{"out", "/WIDTH=20", "/HEIGHT=020", "/ROWS=1"}, 20, 20, 1, 0, false, true,
                  "tessella.lut"},
        ValueCase{{"/ROWS=2", "--", "/x"}, 640, 480, 2, 0, false, true, "tessella.lut"},
        ValueCase{{"out", "/LUT="}, 640, 480, 3, 0, false, true, ""},
        ValueCase{{"-q", "--", "-0"}, 640, 480, 3, 0, false, true, "tessella.lut"}));

TEST(Options, FrameChoosesTheImageSampled) {
  struct Case {
    std::vector<std::string> args;
    std::uint16_t frame;
  };
  // The last row is the largest value the 16-bit field can hold.
  const Case cases[] = {{{"out"}, 0},           {{"out", "/FRAME=0"}, 0},
                        {{"out", "/FRAME=1"}, 1}, {{"out", "-frame=7"}, 7},
                        {{"out", "/FRAME=65535"}, 65535}};
  for (const Case& c : cases) {
    Options options;
    ASSERT_TRUE(Parse(c.args, options)) << c.args.back();
    EXPECT_EQ(options.frame, c.frame) << c.args.back();
  }
}

// A name ending in .png (any case) asks for a PNG sheet: up to 16384 a side,
// its first image and linear light unless told otherwise; an index makes GIF
// sheets flat.
TEST(Options, SheetKindSetsLimitsAndDefaults) {
  // Members after accepted have defaults so that a rejected row can stop there; the loop does not
  // read them for such a row.
  struct Case {
    std::vector<std::string> args;
    bool accepted;
    bool png = false;
    std::uint16_t frame = 0;
    bool linear = false;
    bool flat = false;
  };
  // The last ending decides the kind, so out.png.gif is no PNG sheet, and neither is a bare "png"
  // without the dot. An explicit /FRAME=0 must stay 0 where a missing one becomes 1, so the parser
  // has to tell "given as zero" from "not given". The same holds for /LINEAR=0.
  const Case cases[] = {
      {{"out.png"}, true, true, 1, true},
      {{"OUT.PNG"}, true, true, 1, true},
      {{"out.png.gif"}, true, false, 0, false},
      {{"png"}, true, false, 0, false},
      {{"out.png", "/FRAME=0", "/LINEAR=0"}, true, true, 0, false},
      {{"out.png", "/FRAME=3"}, true, true, 3, true},
      {{"out", "/LINEAR"}, true, false, 0, true},
      {{"out.png", "/WIDTH=16384", "/HEIGHT=16384"}, true, true, 1, true},
      {{"out.png", "/WIDTH=16385"}, false},
      {{"out.png", "/HEIGHT=16385"}, false},
      {{"out.gif", "/WIDTH=2049"}, false},
      {{"out", "/INDEX"}, true, false, 0, false, true},
      {{"out.png", "/INDEX"}, true, true, 1, true, false},
      {{"out.png", "/DPI=300"}, true, true, 1, true},
      {{"out.png", "/DPI=65536"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front() + " " + c.args.back());
    Options options;
    ASSERT_EQ(Parse(c.args, options), c.accepted);
    // A rejected line has no sheet settings to compare.
    if (!c.accepted) continue;
    EXPECT_EQ(options.png_sheet, c.png);
    EXPECT_EQ(options.frame, c.frame);
    EXPECT_EQ(options.linear, c.linear);
    EXPECT_EQ(options.flat, c.flat);
  }
}

TEST(Options, ColumnsAreAsManyAsRowsUnlessGiven) {
  struct Case {
    std::vector<std::string> args;
    std::uint16_t rows, columns;
  };
  // Giving /COLUMNS leaves rows at 3, so the default runs one way, from rows to columns. In the
  // last row 2048 / 102 = 20 just meets the smallest cell width.
  const Case cases[] = {
      {{"out"}, 3, 3},
      {{"out", "/ROWS=5"}, 5, 5},
      {{"out", "/COLUMNS=5"}, 3, 5},
      {{"out", "-columns=1", "/ROWS=4"}, 4, 1},
      {{"out", "/ROWS=2", "/COLUMNS=2"}, 2, 2},
      {{"out", "/WIDTH=2048", "/COLUMNS=102", "/ROWS=1"}, 1, 102},
  };
  for (const Case& c : cases) {
    Options options;
    ASSERT_TRUE(Parse(c.args, options)) << c.args.back();
    EXPECT_EQ(options.rows, c.rows) << c.args.back();
    EXPECT_EQ(options.columns, c.columns) << c.args.back();
  }
}

// A value that is not all digits, or past its option's range, is that option's
// fault, told as typed with the range.
TEST(Options, NumbersThatCannotBeUsedAreNamed) {
  // The fault repeats the argument with its own prefix and case, as in -width. A sign is not a
  // digit, so -1 is "not a number" rather than out of range. /ROWS names the cell size in place of
  // a range, because its upper limit depends on the screen size, and a flag shows no range.
  const struct {
    std::vector<std::string> args;
    std::string fault;
  } cases[] = {
      {{"out", "/FRAME=65536"}, "/FRAME=65536 is out of range (0 to 65535)"},
      {{"out", "/FRAME=-1"}, "/FRAME=-1 is not a number (0 to 65535)"},
      {{"out", "/FRAME"}, "/FRAME is not a number (0 to 65535)"},
      {{"out", "/WIDTH=640abc"}, "/WIDTH=640abc is not a number (1 to 2048)"},
      {{"out", "-width=4294967936"}, "-width=4294967936 is out of range (1 to 2048)"},
      {{"out", "/WIDTH=65556", "/ROWS=1"}, "/WIDTH=65556 is out of range (1 to 2048)"},
      {{"out", "/ROWS=3x"}, "/ROWS=3x is not a number (cells must be at least 20x20)"},
      {{"out", "/GREY=1.5"}, "/GREY=1.5 is not a number (0 to 8)"},
      {{"out", "/JOBS=99999"}, "/JOBS=99999 is out of range (0 to 65535)"},
      {{"out", "/SHARPEN=on"}, "/SHARPEN=on is not a number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    std::vector<const char*> argv = {"tessella"};
    for (const auto& a : c.args) argv.push_back(a.c_str());
    Options options;
    const CommandLine line = ParseArguments(static_cast<int>(argv.size()), argv.data(), options);
    EXPECT_EQ(line.request, Request::kWrong);
    EXPECT_EQ(line.fault, c.fault);
  }
}

// The unknown option comes before a valid width. A screen_width of 0 shows that neither the 100
// given nor the usual 640 was stored.
TEST(Options, FaultsStopBeforeAnyValueIsStored) {
  Options options;
  EXPECT_FALSE(Parse({"out", "/NOSUCH", "/WIDTH=100"}, options));
  EXPECT_EQ(options.screen_width, 0);
}

// The repeated flag is rejected, so the flat value in that last row is never compared.
TEST(Options, FlatIsAFlagLikeSharpen) {
  const struct {
    std::vector<std::string> args;
    bool parsed, flat;
  } cases[] = {
      {{"out"}, true, false},
      {{"out", "/FLAT"}, true, true},
      {{"out", "-flat", "/GREY=2"}, true, true},
      {{"out", "/FLAT=0"}, true, false},
      {{"out", "/Flat=1", "/SHARPEN"}, true, true},
      {{"out", "/FLAT", "/FLAT"}, false, true},  // given twice
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    Options options;
    ASSERT_EQ(Parse(c.args, options), c.parsed);
    if (c.parsed) {
      EXPECT_EQ(options.flat, c.flat);
    }
  }
}

// The searches match spacing as well as words, so a change to the column padding or to a default
// in the help fails here.
TEST(Options, HelpShowsTheTableDefaults) {
  const std::string help = HelpText();
  // Position 0 means the help opens with this text, blank line included; the other searches accept
  // a match anywhere.
  EXPECT_EQ(help.find("\nThis program produces sample GIF files"), 0u);
  EXPECT_NE(help.find("    /WIDTH    (640)  Screen width.\n"), std::string::npos);
  // One search spans both lines, which also holds /COLUMNS directly below /ROWS.
  EXPECT_NE(help.find("    /ROWS       (3)  Rows to divide height by.\n"
                      "    /COLUMNS    (3)  Columns to divide width by; as many as rows when not "
                      "given.\n"),
            std::string::npos);
  // A flag has blanks where the other options show a default in parentheses.
  EXPECT_NE(help.find("    /SHARPEN         Set to sharpen images.\n"), std::string::npos);
  EXPECT_NE(help.find("    /FRAME      (0)  Image of each file to show, on white; "
                      "0 sums them all.\n"),
            std::string::npos);
  EXPECT_NE(help.find("    /FLAT            Set to write each sheet as one image.\n"), std::string::npos);
  EXPECT_NE(help.find("    /LUT      (tessella.lut)  Look-Up-Table file"), std::string::npos);
  EXPECT_NE(help.find("feed the file names from another program.\n"), std::string::npos);
}

}  // namespace
