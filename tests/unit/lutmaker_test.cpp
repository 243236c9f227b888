// The colour look-up table file made by lutmaker: its layout, its palette and that every
// box of the table names the palette entry nearest to it in CIEDE2000.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/scratch_dir.h"

namespace {

using testing_support::ReadFile;
using testing_support::ScratchDir;

// 256 entries of three bytes each, in the order red, green, blue.
constexpr std::size_t kPaletteBytes = 768;
// One byte for each of the 32 * 32 * 32 boxes, holding a palette index.
constexpr std::size_t kTableBytes = 32768;

testing_support::ProgramResult RunLutmaker(const std::vector<std::string>& args) {
  testing_support::ProgramRun run;
  run.args = {LUTMAKER_BINARY};
  run.args.insert(run.args.end(), args.begin(), args.end());
  return testing_support::Run(run);
}

struct Colour {
  int r, g, b;
};

struct Lab {
  double L, a, b;
};

// sRGB (components 0..255, fractions allowed) to CIELAB, D65 white.
Lab ToLab(double r, double g, double b) {
  // Undoes the sRGB transfer curve, giving light in 0..1: 128 becomes about 0.216. The straight
  // part near black avoids the steep start of a power curve.
  auto linear = [](double v) {
    v /= 255.0;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  // The cube root gives way to a straight line near zero. Both pieces give about 0.2069 at the
  // threshold, so the function has no step there.
  auto f = [](double t) { return t > 0.008856451679 ? std::pow(t, 1.0 / 3.0) : (903.2962963 * t + 16.0) / 116.0; };
  const double R = linear(r), G = linear(g), B = linear(b);
  // The divisors are the sums of the matrix rows, 0.95047 and 1.08883, and the row for Y already
  // adds up to 1. White thus becomes 1, 1, 1 and any grey comes out with a and b at zero, apart
  // from rounding.
  const double X = (0.4124564 * R + 0.3575761 * G + 0.1804375 * B) / 0.95047;
  const double Y = 0.2126729 * R + 0.7151522 * G + 0.0721750 * B;
  const double Z = (0.0193339 * R + 0.1191920 * G + 0.9503041 * B) / 1.08883;
  return {116.0 * f(Y) - 16.0, 500.0 * (f(X) - f(Y)), 200.0 * (f(Y) - f(Z))};
}

// CIEDE2000 after Sharma, Wu and Dalal (2005), kL = kC = kH = 1.
double DeltaE2000(const Lab& p, const Lab& q) {
  const double pi = std::acos(-1.0);
  const double deg = pi / 180.0;
  const double cbar = (std::sqrt(p.a * p.a + p.b * p.b) + std::sqrt(q.a * q.a + q.b * q.b)) / 2.0;
  // Stretches the a axis for colours of low chroma: the factor is 0.5 at chroma 0, about 0.15 at
  // 25, and close to 0 for vivid colours.
  const double g = 0.5 * (1.0 - std::sqrt(std::pow(cbar, 7) / (std::pow(cbar, 7) + std::pow(25.0, 7))));
  const double a1 = p.a * (1.0 + g), a2 = q.a * (1.0 + g);
  const double c1 = std::sqrt(a1 * a1 + p.b * p.b), c2 = std::sqrt(a2 * a2 + q.b * q.b);
  // Hue angle in degrees, 0 up to 360. A colour without chroma has no hue and is given 0, which
  // the mean hue below relies on.
  auto hue = [&](double b, double a) {
    if (a == 0 && b == 0) return 0.0;
    double h = std::atan2(b, a) / deg;
    return h < 0 ? h + 360.0 : h;
  };
  const double h1 = hue(p.b, a1), h2 = hue(q.b, a2);
  double dh = 0;
  // With a neutral colour on either side the hue difference stays 0.
  if (c1 * c2 != 0) {
    dh = h2 - h1;
    // Takes the short way round the circle: from 350 to 10 the difference is -340, which becomes
    // 20.
    if (dh > 180) dh -= 360;
    if (dh < -180) dh += 360;
  }
  const double dL = q.L - p.L, dC = c2 - c1;
  const double dH = 2.0 * std::sqrt(c1 * c2) * std::sin(dh / 2.0 * deg);
  const double Lm = (p.L + q.L) / 2.0, Cm = (c1 + c2) / 2.0;
  // If one colour is neutral its hue is 0, so the plain sum is already the hue of the other and
  // must not be halved.
  double hm = h1 + h2;
  if (c1 * c2 != 0) {
    // Hues more than 180 apart have their mean across the zero point: 350 and 20 add up to 370,
    // and (370 - 360) / 2 gives 5 where a plain average would give 185.
    if (std::abs(h1 - h2) <= 180) hm = (h1 + h2) / 2.0;
    else hm = (h1 + h2 + (h1 + h2 < 360 ? 360.0 : -360.0)) / 2.0;
  }
  const double T = 1 - 0.17 * std::cos((hm - 30) * deg) + 0.24 * std::cos(2 * hm * deg) +
                   0.32 * std::cos((3 * hm + 6) * deg) - 0.20 * std::cos((4 * hm - 63) * deg);
  // Peaks at 30 for a mean hue of 275, in the blues, and falls off quickly on both sides, so the
  // rotation term below hardly matters for other hues.
  const double theta = 30.0 * std::exp(-((hm - 275) / 25) * ((hm - 275) / 25));
  const double Rc = 2.0 * std::sqrt(std::pow(Cm, 7) / (std::pow(Cm, 7) + std::pow(25.0, 7)));
  const double Sl = 1 + 0.015 * (Lm - 50) * (Lm - 50) / std::sqrt(20 + (Lm - 50) * (Lm - 50));
  const double Sc = 1 + 0.045 * Cm, Sh = 1 + 0.015 * Cm * T;
  const double Rt = -std::sin(2 * theta * deg) * Rc;
  const double l = dL / Sl, c = dC / Sc, h = dH / Sh;
  // The last product can be negative, as it couples the chroma and hue differences instead of
  // squaring them.
  return std::sqrt(l * l + c * c + h * h + Rt * c * h);
}

double DeltaE(const Colour& x, const Colour& y) { return DeltaE2000(ToLab(x.r, x.g, x.b), ToLab(y.r, y.g, y.b)); }

// The measuring stick itself, against the published CIEDE2000 test pairs.
TEST(LutColourScience, DeltaE2000MatchesPublishedPairs) {
  struct Pair {
    Lab p, q;
    double expected;
  };
  // The pairs around 2.49 differ just in the fourth decimal but lie on either side of a hue
  // difference of 180 degrees. The mean hue jumps from about 270 to about 90, which is why 7.1792
  // turns into 7.2195.
  const std::vector<Pair> pairs = {
      {{50, 2.6772, -79.7751}, {50, 0, -82.7485}, 2.0425},
      {{50, 3.1571, -77.2803}, {50, 0, -82.7485}, 2.8615},
      {{50, 2.8361, -74.0200}, {50, 0, -82.7485}, 3.4412},
      {{50, 0, 0}, {50, -1, 2}, 2.3669},
      {{50, 2.49, -0.001}, {50, -2.49, 0.0009}, 7.1792},
      {{50, 2.49, -0.001}, {50, -2.49, 0.0011}, 7.2195},
      {{50, -0.001, 2.49}, {50, 0.0009, -2.49}, 4.8045},
      {{50, 2.5, 0}, {73, 25, -18}, 27.1492},
      {{50, 2.5, 0}, {61, -5, 29}, 22.8977},
      {{50, 2.5, 0}, {56, -27, -3}, 31.9030},
      {{50, 2.5, 0}, {58, 24, 15}, 19.4535},
      {{50, 2.5, 0}, {50, 3.1736, 0.5854}, 1.0000},
      {{60.2574, -34.0099, 36.2677}, {60.4626, -34.1751, 39.4387}, 1.2644},
      {{63.0109, -31.0961, -5.8663}, {62.8187, -29.7946, -4.0864}, 1.2630},
      {{22.7233, 20.0904, -46.6940}, {23.0331, 14.9730, -42.5619}, 2.0373},
      {{90.8027, -2.0831, 1.4410}, {91.1528, -1.6435, 0.0447}, 1.4441},
      {{2.0776, 0.0795, -1.1350}, {0.9033, -0.0636, -0.5514}, 0.9082},
  };
  for (const Pair& pair : pairs) {
    // The expected values have four decimals, so the tolerance is half a unit of the last one.
    EXPECT_NEAR(DeltaE2000(pair.p, pair.q), pair.expected, 5e-5) << pair.p.L << "," << pair.p.a << "," << pair.p.b;
    // The difference must not depend on the order, which tests the signs in the hue handling.
    EXPECT_NEAR(DeltaE2000(pair.q, pair.p), pair.expected, 5e-5) << "reversed";
  }
  // ToLab is checked on its own, since the pairs above start from Lab values and do not pass
  // through it.
  const Lab red = ToLab(255, 0, 0);
  EXPECT_NEAR(red.L, 53.2408, 0.01);
  EXPECT_NEAR(red.a, 80.0925, 0.01);
  EXPECT_NEAR(red.b, 67.2032, 0.01);
  EXPECT_NEAR(ToLab(255, 255, 255).L, 100.0, 1e-3);
  EXPECT_NEAR(ToLab(128, 128, 128).L, 53.585, 0.01);
}

class LutFile : public ::testing::Test {
 protected:
  // Runs lutmaker once for the whole suite and keeps the file's bytes in memory. The tests share
  // them and just read them, so their order does not matter.
  static void SetUpTestSuite() {
    scratch_ = new ScratchDir;
    const auto result = RunLutmaker({*scratch_ / "tessella.lut"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    bytes_ = new std::string(ReadFile(*scratch_ / "tessella.lut"));
  }
  static void TearDownTestSuite() {
    delete bytes_;
    delete scratch_;
  }
  // Checked before each test because the accessors index without a bound of their own. The last
  // table byte is at 768 + 31 * 1024 + 31 * 32 + 31 = 33535, the last of 33536.
  void SetUp() override { ASSERT_EQ(bytes_->size(), kPaletteBytes + kTableBytes); }

  static Colour Entry(int index) {
    const auto at = static_cast<std::size_t>(index) * 3;
    return {Byte(at), Byte(at + 1), Byte(at + 2)};
  }
  // Blue varies fastest, then green, then red. Each argument must be a box number in 0..31, not a
  // colour component.
  static int TableEntry(int r, int g, int b) { return Byte(kPaletteBytes + r * 1024 + g * 32 + b); }
  // Dropping the low three bits turns a component into its box: 128 becomes 16 and 255 becomes 31.
  static int Lookup(const Colour& c) { return TableEntry(c.r >> 3, c.g >> 3, c.b >> 3); }
  static bool IsGrey(const Colour& c) { return c.r == c.g && c.g == c.b; }

 private:
  // The cast keeps bytes of 128 and above positive where char is signed; otherwise they would give
  // negative colours and indices.
  static int Byte(std::size_t at) { return static_cast<unsigned char>((*bytes_)[at]); }
  static ScratchDir* scratch_;
  static std::string* bytes_;
};
ScratchDir* LutFile::scratch_ = nullptr;
std::string* LutFile::bytes_ = nullptr;

TEST_F(LutFile, EntryZeroIsBlackForTheCaptions) {
  const Colour black = Entry(0);
  EXPECT_EQ(std::tie(black.r, black.g, black.b), std::make_tuple(0, 0, 0));
}

TEST_F(LutFile, EveryEntryIsDistinctAndChosenBySomeBox) {
  std::set<std::tuple<int, int, int>> colours;
  for (int i = 0; i < 256; ++i) colours.insert({Entry(i).r, Entry(i).g, Entry(i).b});
  EXPECT_EQ(colours.size(), 256u) << "a repeated palette entry wastes a slot";
  std::set<int> used;
  for (int r = 0; r < 32; ++r)
    for (int g = 0; g < 32; ++g)
      for (int b = 0; b < 32; ++b) used.insert(TableEntry(r, g, b));
  // A byte has 256 possible values, so a count of 256 means that every index occurs somewhere in
  // the table.
  EXPECT_EQ(used.size(), 256u) << "an entry no box chooses is never drawn";
}

TEST_F(LutFile, CornersOfTheCubeArePaletteEntries) {
  // Error diffusion can only reach colours inside the palette's hull.
  for (int corner = 0; corner < 8; ++corner) {
    // The bits of the counter choose the channels, 4 for red, 2 for green and 1 for blue, so
    // corner 6 is yellow, 255,255,0.
    const Colour c{corner & 4 ? 255 : 0, corner & 2 ? 255 : 0, corner & 1 ? 255 : 0};
    // The match must be exact even though the table is built from box centres: the box holding 255
    // has its centre at 251.5.
    const Colour e = Entry(Lookup(c));
    EXPECT_TRUE(e.r == c.r && e.g == c.g && e.b == c.b) << c.r << "," << c.g << "," << c.b;
  }
}

TEST_F(LutFile, ColoursLandNearThemselves) {
  struct Case {
    Colour colour;
    double bound;
  };
  // Colours of the palette's lattice or its memory colours land almost on themselves;
  // colours halfway between lattice levels (128) may lie half a lattice step away.
  const std::vector<Case> cases = {
      {{255, 0, 0}, 1.0},      {{0, 255, 0}, 1.0},     {{0, 0, 255}, 1.0},     {{255, 255, 0}, 1.0},
      {{0, 255, 255}, 1.0},    {{255, 0, 255}, 1.0},   {{255, 128, 0}, 8.0},   {{128, 0, 128}, 8.0},
      {{194, 150, 130}, 2.5},  {{98, 122, 157}, 2.5},  {{87, 108, 67}, 2.5},   {{240, 200, 170}, 4.0},
      {{135, 180, 225}, 4.0},  {{30, 30, 30}, 2.5},    {{128, 128, 128}, 2.5}, {{250, 250, 250}, 2.5},
  };
  for (const Case& c : cases) {
    const Colour e = Entry(Lookup(c.colour));
    EXPECT_LT(DeltaE(c.colour, e), c.bound)
        << c.colour.r << "," << c.colour.g << "," << c.colour.b << " -> " << e.r << "," << e.g << "," << e.b;
  }
}

TEST_F(LutFile, MidGreyBoxIsATrueGreyNear128ForTheFrames) {
  // Box 16 holds the components 128 to 135, so this is the entry a plain 128 grey is looked up to.
  const Colour frame = Entry(TableEntry(16, 16, 16));
  EXPECT_TRUE(IsGrey(frame)) << frame.r << "," << frame.g << "," << frame.b;
  EXPECT_NEAR(frame.r, 128, 4);
}

TEST_F(LutFile, GreyBoxesStayGrey) {
  for (int k = 0; k < 32; ++k) {
    // Runs from 3.5 for box 0 to 251.5 for box 31, so the darkest and lightest boxes are measured
    // at their middle and not at pure black or white.
    const double centre = 8 * k + 3.5;
    const Colour e = Entry(TableEntry(k, k, k));
    EXPECT_TRUE(IsGrey(e)) << "box " << k << " -> " << e.r << "," << e.g << "," << e.b;
    EXPECT_LT(DeltaE2000(ToLab(centre, centre, centre), ToLab(e.r, e.g, e.b)), 2.5) << "box " << k;
  }
}

// Box k covers the components 8k .. 8k+7; its entry is the one nearest to 8k + 3.5.
TEST_F(LutFile, EveryBoxNamesTheEntryNearestToItsCentre) {
  std::vector<Lab> palette;
  // Converted once beforehand, because the loops below make over eight million comparisons with
  // these entries.
  for (int i = 0; i < 256; ++i) palette.push_back(ToLab(Entry(i).r, Entry(i).g, Entry(i).b));
  double sum = 0;
  int wrong = 0;
  for (int r = 0; r < 32; ++r)
    for (int g = 0; g < 32; ++g)
      for (int b = 0; b < 32; ++b) {
        const Lab centre = ToLab(8 * r + 3.5, 8 * g + 3.5, 8 * b + 3.5);
        double best = 1e9;
        for (const Lab& entry : palette) best = std::min(best, DeltaE2000(centre, entry));
        const double chosen = DeltaE2000(centre, palette[static_cast<std::size_t>(TableEntry(r, g, b))]);
        sum += chosen;
        // The small margin accepts either of two entries that are equally near apart from
        // rounding. All wrong boxes are counted, but just the first five are printed; the count
        // goes up only when the first condition holds.
        if (chosen > best + 1e-6 && ++wrong <= 5) {
          ADD_FAILURE() << "box " << r << "," << g << "," << b << ": dE " << chosen << ", nearest " << best;
        }
      }
  EXPECT_EQ(wrong, 0);
  // A lattice of 51-steps alone would give a mean near 5; far above that means a poor palette.
  EXPECT_LT(sum / kTableBytes, 6.0);
}

TEST(LutMaker, SameBytesEveryRun) {
  ScratchDir scratch;
  ASSERT_EQ(RunLutmaker({scratch / "a.lut"}).status, 0);
  // A different file name from the first run, so the equal bytes also show that the output does
  // not depend on its path.
  ASSERT_EQ(RunLutmaker({scratch / "b.lut"}).status, 0);
  EXPECT_EQ(ReadFile(scratch / "a.lut"), ReadFile(scratch / "b.lut"));
}

TEST(LutMaker, FailsLoudlyWhenTheFileCannotBeWritten) {
  ScratchDir scratch;
  // Two ways to fail: the first path cannot be opened at all, while /dev/full opens and refuses
  // the data. The second error may surface as late as the flush or close, so those results count
  // too.
  for (const std::string& path : {scratch / "no/such/dir/tessella.lut", std::string("/dev/full")}) {
    const auto result = RunLutmaker({path});
    EXPECT_NE(result.status, 0) << path;
    EXPECT_NE(result.err.find(path), std::string::npos) << result.err;
  }
  EXPECT_TRUE(std::filesystem::is_character_file("/dev/full")) << "a failed write must not remove a device";
}

TEST(LutMaker, WantsExactlyOnePath) {
  // No path and two paths must both be refused, so neither a default name nor a silently ignored
  // extra argument would pass.
  EXPECT_NE(RunLutmaker({}).status, 0);
  ScratchDir scratch;
  EXPECT_NE(RunLutmaker({scratch / "a.lut", scratch / "b.lut"}).status, 0);
}

}  // namespace
