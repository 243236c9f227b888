// lutmaker: writes tessella.lut, the output palette and the 32x32x32 colour look-up table
// that the sheet maker uses for colour output.
//
//   lutmaker [--stats] <path>
//
// File layout: 256 palette entries (red, green, blue bytes), then 32,768 table bytes;
// byte r*1024 + g*32 + b (each component shifted right by 3) is the palette index for
// every colour in that box.
//
// The palette:
//   0..215    a 6x6x6 lattice at 0, 51, ..., 255 (index r*36 + g*6 + b, so entry 0 is
//             black, which the captions use). Its corners are the corners of the RGB cube,
//             so error diffusion can reach every colour and its errors never pile up.
//   216..236  21 extra greys. Neutral areas show dither noise most, and the frames are
//             drawn in the entry chosen for mid grey, so the grey axis gets a ramp of
//             about 10 levels (8.5 around the middle, where 128 itself is an entry).
//   237..255  19 memory colours of photographs, which the eye judges most strictly:
//             the ColorChecker's natural patches (skin, sky, foliage, flowers) and a few
//             further skin, sky and foliage tones.
// Every table entry is the palette entry nearest to the centre of its box (component
// 8k + 3.5) in CIEDE2000, on CIELAB from sRGB with a D65 white; ties go to the lower index.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr int kPaletteSize = 256;
constexpr int kBoxes = 32;
constexpr std::size_t kTableBytes = kBoxes * kBoxes * kBoxes;

struct Rgb {
  int r = 0, g = 0, b = 0;
};

struct Lab {
  double L = 0, a = 0, b = 0;
};

using Palette = std::array<Rgb, kPaletteSize>;

// --- Colour science -------------------------------------------------------------

double SrgbToLinear(double value) {
  const double v = value / 255.0;
  return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

double LabCurve(double t) {
  constexpr double kEpsilon = 216.0 / 24389.0;
  constexpr double kKappa = 24389.0 / 27.0;
  return t > kEpsilon ? std::cbrt(t) : (kKappa * t + 16.0) / 116.0;
}

// Components on the 0..255 scale, not necessarily whole numbers.
Lab LabFromSrgb(double r, double g, double b) {
  const double lr = SrgbToLinear(r), lg = SrgbToLinear(g), lb = SrgbToLinear(b);
  const double x = 0.4124564 * lr + 0.3575761 * lg + 0.1804375 * lb;
  const double y = 0.2126729 * lr + 0.7151522 * lg + 0.0721750 * lb;
  const double z = 0.0193339 * lr + 0.1191920 * lg + 0.9503041 * lb;
  const double fx = LabCurve(x / 0.95047), fy = LabCurve(y), fz = LabCurve(z / 1.08883);
  return {116.0 * fy - 16.0, 500.0 * (fx - fy), 200.0 * (fy - fz)};
}

constexpr double kPi = 3.14159265358979323846;
double Radians(double degrees) { return degrees * kPi / 180.0; }

double HueDegrees(double b, double a) {
  if (a == 0.0 && b == 0.0) return 0.0;
  const double h = std::atan2(b, a) * 180.0 / kPi;
  return h < 0.0 ? h + 360.0 : h;
}

// CIEDE2000 with kL = kC = kH = 1 (Sharma, Wu and Dalal's formulation).
double DeltaE2000(const Lab& x, const Lab& y) {
  const double c_mean = (std::hypot(x.a, x.b) + std::hypot(y.a, y.b)) / 2.0;
  const double c7 = std::pow(c_mean, 7.0);
  const double g = 0.5 * (1.0 - std::sqrt(c7 / (c7 + 6103515625.0)));
  const double a1 = (1.0 + g) * x.a, a2 = (1.0 + g) * y.a;
  const double c1 = std::hypot(a1, x.b), c2 = std::hypot(a2, y.b);
  const double h1 = HueDegrees(x.b, a1), h2 = HueDegrees(y.b, a2);

  const double dL = y.L - x.L;
  const double dC = c2 - c1;
  double dh = 0.0;
  if (c1 * c2 != 0.0) {
    dh = h2 - h1;
    if (dh > 180.0) dh -= 360.0;
    else if (dh < -180.0) dh += 360.0;
  }
  const double dH = 2.0 * std::sqrt(c1 * c2) * std::sin(Radians(dh / 2.0));

  const double L_mean = (x.L + y.L) / 2.0;
  const double C_mean = (c1 + c2) / 2.0;
  double h_mean = h1 + h2;
  if (c1 * c2 != 0.0) {
    if (std::fabs(h1 - h2) <= 180.0) h_mean = (h1 + h2) / 2.0;
    else if (h1 + h2 < 360.0) h_mean = (h1 + h2 + 360.0) / 2.0;
    else h_mean = (h1 + h2 - 360.0) / 2.0;
  }
  const double t = 1.0 - 0.17 * std::cos(Radians(h_mean - 30.0)) + 0.24 * std::cos(Radians(2.0 * h_mean)) +
                   0.32 * std::cos(Radians(3.0 * h_mean + 6.0)) - 0.20 * std::cos(Radians(4.0 * h_mean - 63.0));
  const double d_theta = 30.0 * std::exp(-std::pow((h_mean - 275.0) / 25.0, 2.0));
  const double C7 = std::pow(C_mean, 7.0);
  const double r_c = 2.0 * std::sqrt(C7 / (C7 + 6103515625.0));
  const double L50 = (L_mean - 50.0) * (L_mean - 50.0);
  const double s_L = 1.0 + 0.015 * L50 / std::sqrt(20.0 + L50);
  const double s_C = 1.0 + 0.045 * C_mean;
  const double s_H = 1.0 + 0.015 * C_mean * t;
  const double r_t = -std::sin(Radians(2.0 * d_theta)) * r_c;
  const double l = dL / s_L, c = dC / s_C, h = dH / s_H;
  return std::sqrt(l * l + c * c + h * h + r_t * c * h);
}

// --- The palette ------------------------------------------------------------------

constexpr int kLatticeLevels = 6;
constexpr int kLatticeStep = 51;

// Four greys between neighbouring lattice greys, five between 102 and 153 so that the
// ramp holds 128 itself.
std::vector<int> ExtraGreys() {
  std::vector<int> greys;
  for (int lower = 0; lower < 255; lower += kLatticeStep) {
    const int between = lower == 102 ? 5 : 4;
    for (int k = 1; k <= between; ++k) {
      greys.push_back(static_cast<int>(std::lround(lower + kLatticeStep * k / double(between + 1))));
    }
  }
  return greys;
}

// sRGB values of the ColorChecker's natural patches, then further skin, sky and foliage.
constexpr std::array<Rgb, 19> kMemoryColours = {{
    {115, 82, 68},   {194, 150, 130}, {98, 122, 157},  {87, 108, 67},   {133, 128, 177},
    {103, 189, 170}, {214, 126, 44},  {80, 91, 166},   {193, 90, 99},   {94, 60, 108},
    {157, 188, 64},  {224, 163, 46},  {238, 200, 175}, {160, 112, 88},  {88, 58, 44},
    {140, 180, 225}, {185, 210, 235}, {62, 100, 158},  {120, 150, 82},
}};

Palette BuildPalette() {
  Palette palette{};
  int next = 0;
  for (int r = 0; r < kLatticeLevels; ++r)
    for (int g = 0; g < kLatticeLevels; ++g)
      for (int b = 0; b < kLatticeLevels; ++b)
        palette[next++] = {r * kLatticeStep, g * kLatticeStep, b * kLatticeStep};
  for (int grey : ExtraGreys()) palette[next++] = {grey, grey, grey};
  for (const Rgb& colour : kMemoryColours) palette[next++] = colour;
  if (next != kPaletteSize) {
    std::fprintf(stderr, "lutmaker: palette has %d entries, not %d\n", next, kPaletteSize);
    std::exit(1);
  }
  return palette;
}

// --- The table --------------------------------------------------------------------

// Box k holds the components 8k .. 8k+7.
double BoxCentre(int k) { return 8.0 * k + 3.5; }

std::size_t TableIndex(int r, int g, int b) { return static_cast<std::size_t>(r * 1024 + g * 32 + b); }

struct Nearest {
  int index = 0;
  double delta_e = 0;
};

// CIEDE2000 is at least |dL| / S_L, and S_L never exceeds 1.75 (its value at L* 0 or 100),
// so entries that far off in lightness cannot win and are not measured.
constexpr double kLargestLightnessWeight = 1.75;

Nearest NearestEntry(const Lab& colour, const std::array<Lab, kPaletteSize>& entries) {
  Nearest best{0, DeltaE2000(colour, entries[0])};
  for (int i = 1; i < kPaletteSize; ++i) {
    const Lab& entry = entries[static_cast<std::size_t>(i)];
    if (std::fabs(colour.L - entry.L) >= best.delta_e * kLargestLightnessWeight) continue;
    const double d = DeltaE2000(colour, entries[static_cast<std::size_t>(i)]);
    if (d < best.delta_e) best = {i, d};
  }
  return best;
}

struct Table {
  std::vector<std::uint8_t> index = std::vector<std::uint8_t>(kTableBytes);
  std::vector<double> delta_e = std::vector<double>(kTableBytes);
};

Table BuildTable(const Palette& palette) {
  std::array<Lab, kPaletteSize> entries;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    entries[i] = LabFromSrgb(palette[i].r, palette[i].g, palette[i].b);
  }
  Table table;
  for (int r = 0; r < kBoxes; ++r)
    for (int g = 0; g < kBoxes; ++g)
      for (int b = 0; b < kBoxes; ++b) {
        const Nearest nearest = NearestEntry(LabFromSrgb(BoxCentre(r), BoxCentre(g), BoxCentre(b)), entries);
        table.index[TableIndex(r, g, b)] = static_cast<std::uint8_t>(nearest.index);
        table.delta_e[TableIndex(r, g, b)] = nearest.delta_e;
      }
  return table;
}

// --- Output -----------------------------------------------------------------------

bool WriteLut(const std::string& path, const Palette& palette, const Table& table) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(3 * kPaletteSize + kTableBytes);
  for (const Rgb& entry : palette) {
    bytes.push_back(static_cast<std::uint8_t>(entry.r));
    bytes.push_back(static_cast<std::uint8_t>(entry.g));
    bytes.push_back(static_cast<std::uint8_t>(entry.b));
  }
  bytes.insert(bytes.end(), table.index.begin(), table.index.end());

  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  const bool closed = std::fclose(file) == 0;
  if (!(written && closed)) {
    const int error = errno;
    // A cut-short table must not pass for a good one; devices and the like are left alone.
    std::error_code ignored;
    if (std::filesystem::is_regular_file(path, ignored)) std::filesystem::remove(path, ignored);
    errno = error;
    return false;
  }
  return true;
}

void PrintStats(const Palette& palette, const Table& table) {
  double sum = 0, worst = 0;
  int worst_at = 0;
  for (std::size_t i = 0; i < kTableBytes; ++i) {
    sum += table.delta_e[i];
    if (table.delta_e[i] > worst) {
      worst = table.delta_e[i];
      worst_at = static_cast<int>(i);
    }
  }
  const Rgb& w = palette[table.index[static_cast<std::size_t>(worst_at)]];
  std::printf("box centre to entry, CIEDE2000: mean %.3f, max %.3f (box %d,%d,%d -> entry %d,%d,%d)\n",
              sum / kTableBytes, worst, worst_at >> 10, (worst_at >> 5) & 31, worst_at & 31, w.r, w.g, w.b);
  double grey_sum = 0, grey_worst = 0;
  std::printf("grey boxes (centre -> entry, dE):");
  for (int k = 0; k < kBoxes; ++k) {
    const std::size_t at = TableIndex(k, k, k);
    const Rgb& e = palette[table.index[at]];
    grey_sum += table.delta_e[at];
    grey_worst = std::max(grey_worst, table.delta_e[at]);
    std::printf("%s %.1f->%d%s %.2f", k % 6 == 0 ? "\n " : "", BoxCentre(k), e.r,
                (e.r == e.g && e.g == e.b) ? "" : "(not grey)", table.delta_e[at]);
  }
  std::printf("\ngrey boxes: mean %.3f, max %.3f\n", grey_sum / kBoxes, grey_worst);
  const std::size_t border = TableIndex(16, 16, 16);
  const Rgb& frame = palette[table.index[border]];
  std::printf("frame colour (box 16,16,16): entry %d = %d,%d,%d\n", table.index[border], frame.r, frame.g, frame.b);
}

}  // namespace

int main(int argc, char** argv) {
  bool stats = false;
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--stats") == 0) stats = true;
    else paths.emplace_back(argv[i]);
  }
  if (paths.size() != 1) {
    std::fprintf(stderr, "usage: lutmaker [--stats] <output file>\n");
    return 2;
  }
  const Palette palette = BuildPalette();
  const Table table = BuildTable(palette);
  if (!WriteLut(paths[0], palette, table)) {
    std::fprintf(stderr, "lutmaker: can't write %s: %s\n", paths[0].c_str(), std::strerror(errno));
    return 1;
  }
  if (stats) PrintStats(palette, table);
  return 0;
}
