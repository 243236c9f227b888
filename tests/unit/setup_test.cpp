// Layout figures, palettes, the memory shortfall report and the LUT search.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "tessella/run.h"
#include "tests/support/run_setup.h"
#include "tests/support/scratch_dir.h"

using namespace tessella;

namespace {

Options Parsed(std::vector<std::string> args) {
  args.insert(args.begin(), "tessella");
  std::vector<const char*> argv;
  for (const auto& a : args) argv.push_back(a.c_str());
  Options options;
  EXPECT_TRUE(ParseCommandLine(static_cast<int>(argv.size()), argv.data(), options));
  return options;
}

struct LayoutCase {
  std::vector<std::string> args;
  int framed_width, framed_height, sample_width, sample_height, line_bytes, shades;
};

class Layouts : public testing::TestWithParam<LayoutCase> {};

TEST_P(Layouts, FollowFromTheOptions) {
  const LayoutCase& c = GetParam();
  const Layout layout = ComputeLayout(Parsed(c.args));
  EXPECT_EQ(layout.framed_width, c.framed_width);
  EXPECT_EQ(layout.framed_height, c.framed_height);
  EXPECT_EQ(layout.sample_width, c.sample_width);
  EXPECT_EQ(layout.sample_height, c.sample_height);
  EXPECT_EQ(layout.line_bytes, c.line_bytes);
  EXPECT_EQ(layout.output_shades, c.shades);
  EXPECT_EQ(layout.red_offset, c.sample_width);
}

// Sample lines hold 32-bit sums: 4 planes of 4 bytes in colour, 2 in grey.
INSTANTIATE_TEST_SUITE_P(
    Options, Layouts,
    testing::Values(LayoutCase{{"o"}, 213, 160, 210, 148, 16 * 210, 256},
                    LayoutCase{{"o", "/WIDTH=20", "/HEIGHT=20", "/ROWS=1"}, 20, 20, 17, 8, 16 * 17,
                               256},
                    LayoutCase{{"o", "/WIDTH=641"}, 213, 160, 210, 148, 16 * 210, 256},
                    LayoutCase{{"o", "/GREY=1"}, 213, 160, 210, 148, 8 * 210, 2},
                    LayoutCase{{"o", "/GREY=8"}, 213, 160, 210, 148, 8 * 210, 256},
                    LayoutCase{{"o", "/WIDTH=2048", "/HEIGHT=2048", "/ROWS=1"}, 2048, 2048, 2045,
                               2036, 16 * 2045, 256}));

TEST(Layouts, ColourPlanesFollowEachOther) {
  const Layout layout = ComputeLayout(Parsed({"o"}));
  EXPECT_EQ(layout.green_offset, 420);
  EXPECT_EQ(layout.blue_offset, 630);
  EXPECT_EQ(layout.output_bits, 8);
  const Layout grey = ComputeLayout(Parsed({"o", "/GREY=3"}));
  EXPECT_EQ(grey.green_offset, 0);
  EXPECT_EQ(grey.blue_offset, 0);
}

struct GreyCase {
  std::uint16_t shades;
  std::vector<int> ramp;
  int border;
};

class GreyPalettes : public testing::TestWithParam<GreyCase> {};

TEST_P(GreyPalettes, RunFromBlackToWhite) {
  OutputPalette palette;
  BuildGreyPalette(palette, GetParam().shades);
  std::vector<int> ramp;
  for (int i = 0; i < GetParam().shades; ++i) {
    EXPECT_EQ(palette.red[i], palette.green[i]);
    EXPECT_EQ(palette.red[i], palette.blue[i]);
    ramp.push_back(palette.red[i]);
  }
  if (!GetParam().ramp.empty()) {
    EXPECT_EQ(ramp, GetParam().ramp);
  }
  EXPECT_EQ(ramp.front(), 0);
  EXPECT_EQ(ramp.back(), 255);
  EXPECT_EQ(palette.border, GetParam().border);
}

INSTANTIATE_TEST_SUITE_P(Bits, GreyPalettes,
                         testing::Values(GreyCase{2, {0, 255}, 1},
                                         GreyCase{4, {0, 85, 170, 255}, 2},
                                         GreyCase{8, {0, 36, 72, 109, 145, 182, 218, 255}, 4},
                                         GreyCase{16, {}, 8}, GreyCase{32, {}, 16},
                                         GreyCase{64, {}, 32}, GreyCase{128, {}, 64},
                                         GreyCase{256, {}, 128}));

TEST(GreyPalettes, EightBitsIsTheIdentity) {
  OutputPalette palette;
  BuildGreyPalette(palette, 256);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(palette.red[i], i);
}

// Set-up against budgets: what the report says, and that nothing else runs.
struct ShortfallCase {
  std::vector<std::string> args;
  std::size_t near_budget, far_budget;
  std::string report;  // empty: set-up goes on
};

class Shortfalls : public testing::TestWithParam<ShortfallCase> {};

TEST_P(Shortfalls, AreReportedInThousands) {
  const ShortfallCase& c = GetParam();
  testing_support::ScratchDir dir;
  const std::string lut = dir.Write("t.lut", std::string(33536, '\x07'));
  std::vector<std::string> args = c.args;
  args.insert(args.begin(), "tessella");
  args.push_back("/LUT=" + lut);
  std::vector<const char*> argv;
  for (const auto& a : args) argv.push_back(a.c_str());
  setenv("TEMP", dir.path().c_str(), 1);  // a paging file goes there
  host::Heap heap(c.near_budget, c.far_budget);
  ConsoleReport console;
  tessella::Run run(heap, console);
  testing::internal::CaptureStdout();
  const std::optional<int> status =
      testing_support::SetUpRun(run, static_cast<int>(argv.size()), argv.data());
  const std::string out = testing::internal::GetCapturedStdout();
  if (c.report.empty()) {
    EXPECT_EQ(status, std::nullopt) << out;
    EXPECT_EQ(out.find("Not enough memory"), std::string::npos);
  } else {
    EXPECT_EQ(status, 1);
    EXPECT_NE(out.find("\nNot enough memory for requested image size.\n" + c.report),
              std::string::npos)
        << out;
  }
  if (run.cell.NeedsPaging()) run.cell.store.TearDown();
}

// Default colour layout: raster 213 + Labels 8 x 213 + pool 3 x 3360 + error lines
// 6 x 424, plus the line directory.
const std::size_t kDirectory = 148 * sizeof(LineRecord);
const std::size_t kNear = kDirectory + 213 + 8 * 213 + 3 * 3360 + 6 * 424;

INSTANTIATE_TEST_SUITE_P(
    Budgets, Shortfalls,
    testing::Values(
        ShortfallCase{{"o"}, host::kNoBudget, host::kNoBudget, ""},
        // No far memory at all: the conversion table alone is a shortfall;
        // the lines that get no buffer only ask for paging.
        ShortfallCase{{"o"}, host::kNoBudget, 0, "Additional memory needed = 33K DOS.\n"},
        // The table fits but no line does: no shortfall, paging.
        ShortfallCase{{"o"}, host::kNoBudget, 32768, ""},
        // Only the last error line (424 bytes) is missing near.
        ShortfallCase{{"o"}, kNear - 424, host::kNoBudget,
                      "Additional memory needed = 0K DOS, 1K C internal.\n"},
        // 1,500 near bytes short: the last four error lines miss (4 x 424 = 1696).
        ShortfallCase{{"o"}, kNear - 1500, host::kNoBudget,
                      "Additional memory needed = 0K DOS, 2K C internal.\n"},
        // Nothing near: everything near fails; no line buffers are asked for
        // without the directory, so far needs nothing.
        ShortfallCase{{"o"}, 0, host::kNoBudget,
                      "Additional memory needed = 0K DOS, " +
                          std::to_string((kNear + 999) / 1000) + "K C internal.\n"},
        ShortfallCase{{"o"}, 0, 0,
                      "Additional memory needed = 33K DOS, " +
                          std::to_string((kNear + 999) / 1000) + "K C internal.\n"}));

}  // namespace
