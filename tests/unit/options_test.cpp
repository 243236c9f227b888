#include "tessella/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct ParseCase {
  std::vector<std::string> args;  // after the program's own name
  int result;
};

int Parse(const std::vector<std::string>& args, Options& options) {
  std::vector<const char*> argv = {"tessella"};
  for (const auto& a : args) argv.push_back(a.c_str());
  return ParseCommandLine(static_cast<int>(argv.size()), argv.data(), options);
}

class ParseResult : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseResult, AcceptsOrRejects) {
  Options options;
  EXPECT_EQ(Parse(GetParam().args, options), GetParam().result);
}

INSTANTIATE_TEST_SUITE_P(
    CommandLines, ParseResult,
    testing::Values(
        ParseCase{{}, -1},                                  // no output file
        ParseCase{{"out"}, 0},
        ParseCase{{"out", "/width=800"}, 0},                // names are case-blind
        ParseCase{{"out", "/W=800"}, -1},                   // no abbreviations
        ParseCase{{"out", "/ROWS=3", "/ROWS=3"}, -1},       // given twice
        ParseCase{{"out", "/ROWS=3", "/rows"}, -1},
        ParseCase{{"one", "two"}, -1},                      // two output files
        ParseCase{{"/GREY=2", "out"}, 0},                   // any order
        ParseCase{{"out", "/GREY=9"}, -1},
        ParseCase{{"out", "/GREY=-1"}, -1},                 // 65535 unsigned
        ParseCase{{"out", "/WIDTH"}, -1},                   // 0 fails the width check
        ParseCase{{"out", "/WIDTH=2048"}, 0},
        ParseCase{{"out", "/WIDTH=2049"}, -1},
        ParseCase{{"out", "/HEIGHT=0"}, -1},
        ParseCase{{"out", "/HEIGHT=2049"}, -1},
        ParseCase{{"out", "/ROWS=0"}, -1},
        ParseCase{{"out", "/ROWS=24"}, 0},                  // cells of 26 x 20
        ParseCase{{"out", "/ROWS=25"}, -1},                 // 480 / 25 = 19
        ParseCase{{"out", "/WIDTH=59", "/ROWS=3"}, -1},     // 59 / 3 = 19
        ParseCase{{"out", "/"}, -1},                        // empty option name
        ParseCase{{"out", "/NOSUCH", "x", "y"}, -1},
        ParseCase{{"out", "-rows=4"}, 0},                   // '-' is an option prefix
        ParseCase{{"out", "-ROWS=25"}, -1},
        ParseCase{{"/tmp/sheets/out"}, 0},                  // an absolute path, not an option
        ParseCase{{"/tmp/out", "/tmp/other"}, -1},
        ParseCase{{"out", "/LUT=/usr/share/x.lut"}, 0},     // '=' before the second '/'
        ParseCase{{"out", "/WIDTH=65556", "/ROWS=1"}, 0},   // low 16 bits: 20
        ParseCase{{"out", "/WIDTH=65536"}, -1},             // low 16 bits: 0
        ParseCase{{"out", "/WIDTH=4294967936"}, 0}));       // 2^32 + 640 wraps to 640

struct ValueCase {
  std::vector<std::string> args;
  std::uint16_t width, height, rows, bits;
  std::int16_t sharpen, color;
  std::string lut;
};

class ParsedValues : public testing::TestWithParam<ValueCase> {};

TEST_P(ParsedValues, AreStored) {
  const ValueCase& c = GetParam();
  Options options;
  ASSERT_EQ(Parse(c.args, options), 0);
  EXPECT_EQ(options.ScreenWidth, c.width);
  EXPECT_EQ(options.ScreenHeight, c.height);
  EXPECT_EQ(options.Rows, c.rows);
  EXPECT_EQ(options.Columns, c.rows);
  EXPECT_EQ(options.OutputBits, c.bits);
  EXPECT_EQ(options.Sharpen, c.sharpen);
  EXPECT_EQ(options.ColorOutput, c.color);
  EXPECT_EQ(options.LutFileName, c.lut);
  EXPECT_EQ(options.OutFile, c.args.front());
}

INSTANTIATE_TEST_SUITE_P(
    CommandLines, ParsedValues,
    testing::Values(
        ValueCase{{"out"}, 640, 480, 3, 0, 0, 1, "tessella.lut"},
        ValueCase{{"Out.Gif", "/SHARPEN"}, 640, 480, 3, 0, -1, 1, "tessella.lut"},
        ValueCase{{"out", "/SHARPEN="}, 640, 480, 3, 0, -1, 1, "tessella.lut"},
        ValueCase{{"out", "/SHARPEN=1"}, 640, 480, 3, 0, 1, 1, "tessella.lut"},
        ValueCase{{"out", "/SHARPEN=0"}, 640, 480, 3, 0, 0, 1, "tessella.lut"},
        ValueCase{{"out", "/SHARPEN=yes"}, 640, 480, 3, 0, 0, 1, "tessella.lut"},
        ValueCase{{"out", "/SHARPEN=65536"}, 640, 480, 3, 0, 0, 1, "tessella.lut"},
        ValueCase{{"out", "/GREY"}, 640, 480, 3, 0, 0, 1, "tessella.lut"},
        ValueCase{{"out", "/GREY=1"}, 640, 480, 3, 1, 0, 0, "tessella.lut"},
        ValueCase{{"out", "/grey=8", "/Lut=My.Lut"}, 640, 480, 3, 8, 0, 0, "My.Lut"},
        ValueCase{{"out", "/WIDTH= +20", "/HEIGHT=20x", "/ROWS=1"}, 20, 20, 1, 0, 0, 1,
                  "tessella.lut"},
        ValueCase{{"out", "/LUT="}, 640, 480, 3, 0, 0, 1, ""}));

TEST(Options, FaultsStopBeforeAnyValueIsStored) {
  Options options;
  EXPECT_EQ(Parse({"out", "/NOSUCH", "/WIDTH=100"}, options), -1);
  EXPECT_EQ(options.ScreenWidth, 0);
}

TEST(Options, HelpShowsTheTableDefaults) {
  testing::internal::CaptureStdout();
  PrintHelp();
  const std::string help = testing::internal::GetCapturedStdout();
  EXPECT_EQ(help.find("\nThis program produces sample GIF files"), 0u);
  EXPECT_NE(help.find("    /WIDTH    (640)  Screen width.\n"), std::string::npos);
  EXPECT_NE(help.find("    /ROWS       (3)  Rows to divide height by.\n"), std::string::npos);
  EXPECT_NE(help.find("    /SHARPEN         Set to sharpen images.\n"), std::string::npos);
  EXPECT_NE(help.find("    /LUT      (tessella.lut)  Look-Up-Table file"), std::string::npos);
  EXPECT_NE(help.find("feed the file names from another program.\n"), std::string::npos);
}

}  // namespace
