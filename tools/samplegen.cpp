// samplegen: writes a set of sample GIFs for the demo and the tests.
//
//   samplegen <dir>
//   samplegen --pictures <dir>   the JPEG, PNG and WebP samples instead
//
// The pictures are made up (fractals, noise landscapes, gradients) and cover what the
// sheet maker must read: 2-, 16- and 256-colour tables, interlaced and sequential
// images, several images at different places in one logical screen, local colour tables,
// a file without a global table, a grey-only table, an image wider than 2048 pixels,
// sizes from 1x1 to 1600x1200, and both GIF87a and GIF89a. Every random choice comes from
// fixed seeds, so the files are the same on every run. One line per file goes to
// standard output; any failure is reported on the error stream with exit status 1.
#include <fcntl.h>
#include <gif_lib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "tools/picture_samples.h"

namespace {

// --- Pictures and files ------------------------------------------------------------

using Palette = std::vector<GifColorType>;

// Pixels are palette indexes, not colours, stored row by row from the top. They start at 0, which
// EscapeTime relies on for the points it skips.
struct Picture {
  int width = 0, height = 0;
  std::vector<GifPixelType> pixels;

  Picture(int w, int h) : width(w), height(h), pixels(static_cast<std::size_t>(w) * static_cast<std::size_t>(h)) {}
  // There is no bounds check. Rows are contiguous, so the address of at(0, y) also serves PutFrame
  // as a pointer to the whole row.
  GifPixelType& at(int x, int y) { return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)]; }
};

// Mosaic and others fill this by position, so the order of the fields matters. Picture has no
// default constructor and must be given.
struct Frame {
  int left = 0, top = 0;
  Picture picture;
  bool interlaced = false;
  Palette local;          // empty: the image uses the global table
  bool control = false;   // a graphic control extension goes before the image (GIF89a)
};

// Width and height are those of the logical screen; each frame has its own size and place within
// it.
struct SampleFile {
  std::string name;
  bool gif89 = false;
  int width = 0, height = 0;
  Palette global;         // empty: no global table
  int background = 0;
  std::string comment;    // GIF89a only; empty: none
  std::vector<Frame> frames;
};

// --- Determinism: our own generator and noise, the same on every host ----------------

class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  // The state advances by a fixed odd constant and the shifts and multiplications scramble a copy
  // of it. Unsigned overflow wraps by definition, so the sequence depends on the seed alone.
  std::uint64_t Next() {  // SplitMix64
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // The top 53 bits fill a double's precision exactly; the largest result is 1 - 2^-53, so 1
  // itself never comes out.
  double Uniform() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }  // [0, 1)

 private:
  std::uint64_t state_;
};

// Hashes a lattice point to a fixed value, so neighbouring cells agree on their shared corners
// without a stored table. Negative coordinates wrap in the unsigned conversion. Both 0 and 1 can
// result, as the divisor is 2^32 - 1.
double LatticeValue(int x, int y, std::uint32_t seed) {
  std::uint32_t h = static_cast<std::uint32_t>(x) * 374761393u + static_cast<std::uint32_t>(y) * 668265263u + seed * 2246822519u;
  h = (h ^ (h >> 13)) * 1274126177u;
  h ^= h >> 16;
  return static_cast<double>(h) / 4294967295.0;
}

// The slope is zero at 0 and at 1, so neighbouring noise cells meet without a visible crease.
double Smooth(double t) { return t * t * (3.0 - 2.0 * t); }

// Blends the values at the four corners of the cell, first along x and then along y. Using floor
// rather than a plain cast keeps the cell and its fraction right for negative coordinates.
double ValueNoise(double x, double y, std::uint32_t seed) {
  const double fx = std::floor(x), fy = std::floor(y);
  const int x0 = static_cast<int>(fx), y0 = static_cast<int>(fy);
  const double tx = Smooth(x - fx), ty = Smooth(y - fy);
  const double top = LatticeValue(x0, y0, seed) + tx * (LatticeValue(x0 + 1, y0, seed) - LatticeValue(x0, y0, seed));
  const double bottom =
      LatticeValue(x0, y0 + 1, seed) + tx * (LatticeValue(x0 + 1, y0 + 1, seed) - LatticeValue(x0, y0 + 1, seed));
  return top + ty * (bottom - top);
}

// Fractal sum of noise octaves, 0..1.
double Fbm(double x, double y, int octaves, std::uint32_t seed) {
  double sum = 0, amplitude = 0.5, total = 0;
  for (int i = 0; i < octaves; ++i) {
    // Each octave has a seed of its own; otherwise the octaves would repeat the same lattice
    // values at different scales and line up near the origin.
    sum += amplitude * ValueNoise(x, y, seed + static_cast<std::uint32_t>(i));
    total += amplitude;
    amplitude *= 0.5;
    x *= 2.0;
    y *= 2.0;
  }
  // Dividing by the amplitudes used keeps the range 0..1 for any positive octave count: three
  // octaves add up to 0.5 + 0.25 + 0.125 = 0.875.
  return sum / total;
}

// --- Colour ---------------------------------------------------------------------------

struct Colour {
  double r = 0, g = 0, b = 0;  // 0..255
};

// The clamp is part of the contract: scenes pass weights such as (cloud - 0.52) * 3, which go
// negative where there is no cloud and must then leave `a` unchanged.
Colour Mix(const Colour& a, const Colour& b, double t) {
  t = std::clamp(t, 0.0, 1.0);
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

// Neither Scale nor Add limits its result, so a channel may pass 255 until Byte or DitherLevel
// clamps it.
Colour Scale(const Colour& c, double k) { return {c.r * k, c.g * k, c.b * k}; }
Colour Add(const Colour& a, const Colour& b) { return {a.r + b.r, a.g + b.g, a.b + b.b}; }

struct Stop {
  double at;
  Colour colour;
};

// Needs at least one stop, in ascending order of `at`. Outside the stops the end colours hold. The
// division is reached only when t lies above the previous stop and not above this one, so the
// divisor is positive.
Colour Gradient(const std::vector<Stop>& stops, double t) {
  if (t <= stops.front().at) return stops.front().colour;
  for (std::size_t i = 1; i < stops.size(); ++i) {
    if (t <= stops[i].at) {
      return Mix(stops[i - 1].colour, stops[i].colour, (t - stops[i - 1].at) / (stops[i].at - stops[i - 1].at));
    }
  }
  return stops.back().colour;
}

// Expects a hue of 0 or more. Each 60-degree sector has one full channel, one partial and one
// empty, and `m` lifts all three to the wanted value. Hue 120 gives h = 2 and x = 0, so with s = v
// = 1 the third branch yields pure green.
Colour Hsv(double hue_degrees, double s, double v) {
  const double h = std::fmod(hue_degrees, 360.0) / 60.0;
  const double c = v * s, x = c * (1.0 - std::fabs(std::fmod(h, 2.0) - 1.0)), m = v - c;
  Colour rgb;
  if (h < 1) rgb = {c, x, 0};
  else if (h < 2) rgb = {x, c, 0};
  else if (h < 3) rgb = {0, c, x};
  else if (h < 4) rgb = {0, x, c};
  else if (h < 5) rgb = {x, 0, c};
  else rgb = {c, 0, x};
  return {(rgb.r + m) * 255.0, (rgb.g + m) * 255.0, (rgb.b + m) * 255.0};
}

// Clamping comes before rounding so that the result always fits a byte.
GifByteType Byte(double v) { return static_cast<GifByteType>(std::lround(std::clamp(v, 0.0, 255.0))); }
GifColorType Entry(const Colour& c) { return {Byte(c.r), Byte(c.g), Byte(c.b)}; }

// A table of `count` entries sampled from a gradient.
Palette GradientPalette(int count, const std::vector<Stop>& stops) {
  Palette palette;
  // Dividing by count - 1 puts the first and last entries exactly on t = 0 and t = 1; `count` must
  // therefore be at least 2.
  for (int i = 0; i < count; ++i) palette.push_back(Entry(Gradient(stops, i / double(count - 1))));
  return palette;
}

// Index and grey value are equal here, which lets GreyClouds store brightness directly as an
// index.
Palette GreyPalette() {
  Palette palette;
  for (int i = 0; i < 256; ++i) palette.push_back({Byte(i), Byte(i), Byte(i)});
  return palette;
}

// --- The photographic quantiser: a fixed 6x6x6 lattice plus 40 greys, ordered dither ---
//
// Indexes 0..215 are the lattice (r*36 + g*6 + b, levels 0, 51, ..., 255); 216..255 fill
// the grey axis to 46 levels in steps of 255/45, on which the lattice greys lie (every
// ninth level). Near-neutral colours are dithered along that finer ramp, so skies and
// shadows do not take on a coloured grain.

constexpr int kLevels = 6;
constexpr int kGreyLevels = 46;

Palette PhotoPalette() {
  Palette palette;
  for (int r = 0; r < kLevels; ++r)
    for (int g = 0; g < kLevels; ++g)
      for (int b = 0; b < kLevels; ++b) palette.push_back({Byte(r * 51), Byte(g * 51), Byte(b * 51)});
  // Black and white are already in the lattice, as are levels 9, 18, 27 and 36. That leaves 44 - 4
  // = 40 greys after the 216 lattice entries, filling the table to 256. GreyIndex depends on this
  // exact order.
  for (int level = 1; level < kGreyLevels - 1; ++level) {
    if (level % 9 == 0) continue;
    const GifByteType v = Byte(level * 255.0 / (kGreyLevels - 1));
    palette.push_back({v, v, v});
  }
  return palette;
}

GifPixelType GreyIndex(int level) {
  if (level % 9 == 0) return static_cast<GifPixelType>(level / 9 * 43);  // lattice grey k at k*(36+6+1)
  // Subtracts the levels that PhotoPalette left out: level 1 gives 216, level 10 gives 216 + 10 -
  // 1 - 1 = 224, and level 44 gives 255.
  return static_cast<GifPixelType>(216 + level - 1 - level / 9);
}

// Holds each of 0..63 once, arranged so that successive thresholds fall far apart and the dither
// shows no clumps.
constexpr std::array<std::array<int, 8>, 8> kBayer = {{
    {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26}, {12, 44, 4, 36, 14, 46, 6, 38},
    {60, 28, 52, 20, 62, 30, 54, 22}, {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37},  {63, 31, 55, 23, 61, 29, 53, 21},
}};

// The 8x8 tile repeats across the picture. The half step keeps the result strictly between 0 and
// 1, from 1/128 to 127/128.
double Threshold(int x, int y) { return (kBayer[static_cast<std::size_t>(y & 7)][static_cast<std::size_t>(x & 7)] + 0.5) / 64.0; }

// Rounds up at a share of the pixels equal to the fraction left over. A value of 76.5 with step 51
// is 1.5 levels, so 32 of the 64 thresholds give level 2 and the others level 1. The clamp also
// catches colours brighter than 255.
int DitherLevel(double value, double step, int top, double threshold) {
  return std::clamp(static_cast<int>(std::floor(value / step + threshold)), 0, top);
}

GifPixelType Quantise(const Colour& c, int x, int y) {
  const double t = Threshold(x, y);
  // The spread between the largest and smallest channel decides the route: below 8 the colour
  // counts as neutral and its average is dithered on the fine grey ramp, dropping the slight tint.
  const double chroma = std::max({c.r, c.g, c.b}) - std::min({c.r, c.g, c.b});
  if (chroma < 8.0) {
    const double grey = (c.r + c.g + c.b) / 3.0;
    return GreyIndex(DitherLevel(grey, 255.0 / (kGreyLevels - 1), kGreyLevels - 1, t));
  }
  // The three channels share one threshold, so they step up together instead of scattering
  // separate coloured dots.
  const int r = DitherLevel(c.r, 51.0, kLevels - 1, t);
  const int g = DitherLevel(c.g, 51.0, kLevels - 1, t);
  const int b = DitherLevel(c.b, 51.0, kLevels - 1, t);
  return static_cast<GifPixelType>(r * 36 + g * 6 + b);
}

// A scene is a colour at (u, v), both 0..1 across the picture, v downwards.
using Scene = std::function<Colour(double u, double v)>;

Picture RenderPhoto(int width, int height, const Scene& scene) {
  Picture picture(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // The scene is sampled at pixel centres, so u and v never reach 0 or 1. The dither needs the
      // whole pixel position instead.
      picture.at(x, y) = Quantise(scene((x + 0.5) / width, (y + 0.5) / height), x, y);
    }
  return picture;
}

// --- Scenes ---------------------------------------------------------------------------

Colour Sunset(double u, double v, double aspect) {
  constexpr double kHorizon = 0.62;
  const Colour sun{255, 236, 190};
  const double sun_u = 0.62, sun_v = 0.54, sun_r = 0.06;
  // The sky is a function of its own row so that the sea can ask for the mirrored row at the same
  // u.
  auto sky = [&](double sv) {
    Colour c = Gradient({{0.0, {38, 28, 92}}, {0.45, {150, 62, 122}}, {0.8, {240, 122, 64}}, {1.0, {255, 206, 120}}},
                        sv / kHorizon);
    // Multiplying by the aspect ratio measures both directions in picture heights, which keeps the
    // sun round.
    const double d = std::hypot((u - sun_u) * aspect, sv - sun_v);
    c = Add(c, Scale({255, 160, 70}, 0.55 * std::exp(-d * 7.0)));
    const double cloud = Fbm(u * 3.0, sv * 14.0, 5, 11);
    // The last factor switches the clouds off in the 0.04 just above the horizon.
    c = Mix(c, {92, 40, 78}, (cloud - 0.52) * 3.0 * (sv < kHorizon - 0.04 ? 1.0 : 0.0));
    if (d < sun_r) c = Mix(c, sun, 0.9);
    return c;
  };
  if (v < kHorizon) return sky(v);
  const double depth = (v - kHorizon) / (1.0 - kHorizon);
  // The divisor grows with depth, so the ripples are about 200 to the width at the horizon and
  // about 46 at the bottom edge, which gives the perspective.
  const double ripple = ValueNoise(u * 60.0 / (0.3 + depth), std::pow(depth, 0.6) * 90.0, 23);
  // Reflects the row about the horizon at 0.9 of its distance, and the ripple shifts it by at most
  // 0.01 either way, breaking up the mirror image.
  const double mirrored = kHorizon - (v - kHorizon) * 0.9 - 0.02 * (ripple - 0.5);
  Colour sea = Scale(sky(std::max(0.0, mirrored)), 0.55 - 0.25 * depth);
  // The half-width of the glitter path grows from 0.03 at the horizon to 0.1 at the bottom. Only
  // the higher ripples catch the light, so the path is broken.
  const double streak = std::fabs(u - sun_u) / (0.03 + 0.07 * depth);
  if (streak < 1.0 && ripple > 0.45) sea = Mix(sea, {255, 210, 140}, (1.0 - streak) * (ripple - 0.45) * 3.0);
  return sea;
}

Colour Landscape(double u, double v) {
  // Holding the second noise coordinate constant turns the noise into a height profile along u.
  // Since v runs downwards, a smaller value means a higher ridge.
  const double far_ridge = 0.38 - 0.9 * (Fbm(u * 3.0, 0.5, 6, 31) - 0.5);
  const double near_ridge = 0.68 - 0.4 * (Fbm(u * 2.0, 7.5, 5, 41) - 0.5);
  if (v < far_ridge) {
    Colour sky = Gradient({{0.0, {58, 104, 186}}, {1.0, {186, 214, 240}}}, v / 0.6);
    const double cloud = Fbm(u * 4.0 + 3.0, v * 9.0, 5, 51);
    return Mix(sky, {248, 248, 250}, (cloud - 0.5) * 2.5);
  }
  // In this branch far_ridge <= v < near_ridge, so the haze term below never divides by zero.
  // Where the near ridge stands higher than the far one, the branch is simply not taken.
  if (v < near_ridge) {
    const double shade = Fbm(u * 24.0, v * 24.0, 4, 61);
    Colour rock = Mix({72, 80, 108}, {146, 150, 168}, shade);
    // Snow lies just below the ridge line, to a depth that varies with the shade, and only in the
    // part of the picture above v = 0.3.
    if (v - far_ridge < 0.08 * shade && v < 0.3) rock = Mix(rock, {236, 240, 248}, 0.85);
    return Mix(rock, {170, 190, 215}, 0.35 * (1.0 - (v - far_ridge) / (near_ridge - far_ridge)));
  }
  const double grass = Fbm(u * 40.0, v * 60.0, 4, 71);
  Colour meadow = Mix({40, 88, 30}, {128, 162, 64}, grass * 1.2 - 0.1);
  meadow = Mix(meadow, {28, 52, 22}, (v - near_ridge) * 1.2);
  if (ValueNoise(u * 300.0, v * 300.0, 81) > 0.93 && v > 0.8) meadow = {236, 200, 60};
  return meadow;
}

Colour Dusk(double u, double v) {
  Colour c = Gradient({{0.0, {26, 36, 88}}, {0.55, {126, 86, 140}}, {0.78, {248, 150, 92}}}, v);
  const Colour silhouette{28, 22, 42};
  // Layers are painted from back to front, each covering the one before. The lighter tint falls
  // from 0.55 to 0.33 to 0.11, so nearer ridges are darker.
  for (int layer = 0; layer < 3; ++layer) {
    const double base = 0.5 + 0.13 * layer, amplitude = 1.2 - 0.3 * layer;
    const double ridge = base - amplitude * (Fbm(u * (6.0 + 5.0 * layer), 1.3 * layer, 6, 91 + static_cast<std::uint32_t>(layer)) - 0.5);
    if (v > ridge) c = Mix(silhouette, {200, 130, 110}, 0.55 - 0.22 * layer + 0.08 * (ridge - v));
  }
  return c;
}

Colour Rainbow(double u, double v) {
  // The sweep stops at 330 degrees so that the right edge doesn't come back to the red of the
  // left. The upper half raises saturation from 0.25 to 1; the lower half then lowers the value to
  // 0.3.
  return Hsv(u * 330.0, 0.25 + 0.75 * std::min(1.0, v * 2.0), 1.0 - 0.7 * std::max(0.0, v * 2.0 - 1.0));
}

// --- Pictures with palettes of their own ------------------------------------------------

// Escape-time fractals: entry 0 is the inside, the rest ramps with the smoothed escape count.
template <typename Colouring>
Picture EscapeTime(int width, int height, double x0, double y0, double x_span, bool julia, double cx, double cy,
                   int max_iterations, Colouring colouring) {
  Picture picture(width, height);
  // One step serves both axes, so the vertical span follows from the height: 3.3 / 640 * 480 =
  // 2.475 for Mandelbrot, which its y0 of -1.2375 centres on zero.
  const double step = x_span / width;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const double px = x0 + (x + 0.5) * step, py = y0 + (y + 0.5) * step;
      // A Julia set starts at the pixel and adds a fixed constant; the Mandelbrot set starts at
      // zero and adds the pixel.
      double zx = julia ? px : 0.0, zy = julia ? py : 0.0;
      const double ax = julia ? cx : px, ay = julia ? cy : py;
      int n = 0;
      while (n < max_iterations && zx * zx + zy * zy < 256.0) {
        const double t = zx * zx - zy * zy + ax;
        zy = 2.0 * zx * zy + ay;
        zx = t;
        ++n;
      }
      // Relies on Picture starting out filled with 0. It also skips points that escape on the very
      // last step.
      if (n == max_iterations) continue;  // inside: entry 0
      const double smooth = n + 1.0 - std::log2(std::log2(zx * zx + zy * zy) / 2.0);
      picture.at(x, y) = colouring(std::max(0.0, smooth));
    }
  return picture;
}

Picture Mandelbrot() {
  // The remainder is taken before 1 is added, so the index stays in 1..255 and never hits the
  // inside colour: a smooth count of 50 gives 300 % 255 + 1 = 46. The ramp repeats, and its equal
  // first and last colours hide the seam.
  return EscapeTime(640, 480, -2.35, -1.2375, 3.3, false, 0, 0, 400,
                    [](double smooth) { return static_cast<GifPixelType>(1 + static_cast<int>(smooth * 6.0) % 255); });
}

Palette MandelbrotPalette() {
  Palette ramp = GradientPalette(255, {{0.0, {0, 7, 100}},
                                       {0.16, {32, 107, 203}},
                                       {0.42, {237, 255, 255}},
                                       {0.64, {255, 170, 0}},
                                       {0.86, {40, 2, 10}},
                                       {1.0, {0, 7, 100}}});
  // Inserting black at the front moves the 255 ramp colours to 1..255, where the colouring in
  // Mandelbrot expects them.
  ramp.insert(ramp.begin(), GifColorType{0, 0, 0});
  return ramp;
}

Picture Julia(int width, int height) {
  return EscapeTime(width, height, -1.6, -1.2, 3.2, true, -0.8, 0.156, 300, [](double smooth) {
    // The square root spreads the low counts over more entries. A count of 16 gives 1 + 8 = 9, and
    // from about 40.5 on the index stays at 15, the last of the 16 entries.
    return static_cast<GifPixelType>(1 + std::min(14, static_cast<int>(std::sqrt(smooth) * 2.2)));
  });
}

Palette JuliaPalette() {
  Palette ramp = GradientPalette(15, {{0.0, {30, 10, 60}}, {0.4, {170, 30, 90}}, {0.75, {250, 160, 40}}, {1.0, {255, 250, 220}}});
  ramp.insert(ramp.begin(), GifColorType{0, 0, 0});
  return ramp;
}

// Diamond-square height field on a (2^n + 1) square grid, normalised to 0..1.
std::vector<double> DiamondSquare(int n, std::uint64_t seed, double roughness) {
  // A side of 2^n + 1 lets the step halve down to 1 and land on grid points each time.
  const int size = (1 << n) + 1;
  std::vector<double> h(static_cast<std::size_t>(size) * static_cast<std::size_t>(size));
  auto at = [&](int x, int y) -> double& { return h[static_cast<std::size_t>(y) * static_cast<std::size_t>(size) + static_cast<std::size_t>(x)]; };
  // Values are drawn in the order the loops visit the points, so changing that order changes the
  // picture even with the same seed.
  Random random(seed);
  auto jitter = [&](double amount) { return (random.Uniform() - 0.5) * amount; };
  at(0, 0) = random.Uniform(), at(size - 1, 0) = random.Uniform();
  at(0, size - 1) = random.Uniform(), at(size - 1, size - 1) = random.Uniform();
  double amount = 1.0;
  for (int step = size - 1; step > 1; step /= 2, amount *= roughness) {
    // First the centre of each square is set from its four corners. The second pass averages those
    // centres too, so the two can't be swapped.
    const int half = step / 2;
    for (int y = half; y < size; y += step)
      for (int x = half; x < size; x += step)
        at(x, y) = (at(x - half, y - half) + at(x + half, y - half) + at(x - half, y + half) + at(x + half, y + half)) / 4.0 +
                   jitter(amount);
    // Visits the edge midpoints: rows at an even multiple of `half` start at x = half, the odd
    // ones at 0. On the border one neighbour is absent, so the sum is divided by the number found.
    for (int y = 0; y < size; y += half)
      for (int x = (y / half) % 2 == 0 ? half : 0; x < size; x += step) {
        double sum = 0;
        int count = 0;
        if (x >= half) sum += at(x - half, y), ++count;
        if (x + half < size) sum += at(x + half, y), ++count;
        if (y >= half) sum += at(x, y - half), ++count;
        if (y + half < size) sum += at(x, y + half), ++count;
        at(x, y) = sum / count + jitter(amount);
      }
  }
  const auto [low, high] = std::minmax_element(h.begin(), h.end());
  // `low` and `high` are iterators into `h`, so their values are copied out before the loop
  // overwrites the field.
  const double lo = *low, span = *high - *low;
  for (double& value : h) value = (value - lo) / span;
  return h;
}

Picture Plasma() {
  const std::vector<double> field = DiamondSquare(9, 2024, 0.55);
  Picture picture(512, 512);
  for (int y = 0; y < 512; ++y)
    for (int x = 0; x < 512; ++x) {
      // The field is 513 wide, hence that pitch; its last row and column are left out to get
      // 512x512.
      picture.at(x, y) = static_cast<GifPixelType>(std::lround(field[static_cast<std::size_t>(y) * 513 + static_cast<std::size_t>(x)] * 255.0));
    }
  return picture;
}

Palette PlasmaPalette() {
  Palette palette;
  constexpr double kTau = 6.283185307179586;
  for (int i = 0; i < 256; ++i) {
    // The sines run through one and a half turns over the table, offset by about a third of a turn
    // per channel. Their range of 1..255 needs no clamping.
    const double t = i / 256.0 * kTau * 1.5;
    palette.push_back({Byte(128 + 127 * std::sin(t)), Byte(128 + 127 * std::sin(t + 2.1)), Byte(128 + 127 * std::sin(t + 4.2))});
  }
  return palette;
}

Picture GreyClouds(int width, int height) {
  Picture picture(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const double f = Fbm(x / 90.0, y / 90.0, 7, 101);
      // Stretches noise of 0.2..0.8 over the full grey range, and Byte clamps what lies outside.
      // Noise is taken at absolute pixel positions, so a smaller picture is the top left corner of
      // a larger one.
      picture.at(x, y) = Byte((f - 0.2) / 0.6 * 255.0);
    }
  return picture;
}

Picture SierpinskiCarpet() {
  Picture picture(243, 243);
  for (int y = 0; y < 243; ++y)
    for (int x = 0; x < 243; ++x) {
      bool hole = false;
      // Compares the base-3 digits of x and y: a pixel is a hole if both have a 1 in the same
      // place. For x = 3 (10) and y = 5 (12) the second digit from the right matches. The side is
      // 3^5, five digits.
      for (int a = x, b = y; a > 0 || b > 0; a /= 3, b /= 3) hole = hole || (a % 3 == 1 && b % 3 == 1);
      picture.at(x, y) = hole ? 0 : 1;
    }
  return picture;
}

// A lit sphere on a graded ground, thresholded with the ordered dither into two inks.
Picture Halftone(int width, int height) {
  Picture picture(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const double u = (x - width * 0.5) / (height * 0.38), v = (y - height * 0.5) / (height * 0.38);
      double light = 0.15 + 0.5 * y / height;
      if (u * u + v * v < 1.0) {
        // Inside the disc (u, v, w) is the unit surface normal. Its product with the light
        // direction, up and to the left, gives the shading, with 0.1 as the least light.
        const double w = std::sqrt(1.0 - u * u - v * v);
        light = std::clamp(0.1 + 0.9 * (-0.5 * u - 0.6 * v + 0.62 * w), 0.0, 1.0);
      }
      picture.at(x, y) = light > Threshold(x, y) ? 1 : 0;
    }
  return picture;
}

Picture Pixels3x2() {
  Picture picture(3, 2);
  // Uses entries 1 to 6, so each pixel has a different colour and a swapped row or column shows at
  // once.
  for (int i = 0; i < 6; ++i) picture.pixels[static_cast<std::size_t>(i)] = static_cast<GifPixelType>(i + 1);
  return picture;
}

// --- The sample set -------------------------------------------------------------------

Frame Whole(Picture picture, bool interlaced = false) { return Frame{0, 0, std::move(picture), interlaced, {}, false}; }

SampleFile Single(std::string name, bool gif89, Palette palette, Frame frame, std::string comment = {}) {
  // The screen takes its size from the frame, which must be read before the frame is moved on the
  // next line.
  SampleFile file{std::move(name), gif89, frame.picture.width, frame.picture.height, std::move(palette), 0, std::move(comment), {}};
  file.frames.push_back(std::move(frame));
  return file;
}

// Background 43 is the lattice grey (51, 51, 51), since 1 * 36 + 1 * 6 + 1 = 43. Frames with an
// empty palette use the global photo table, so only pictures quantised for it may leave `local`
// empty.
SampleFile Mosaic() {
  SampleFile file{"mosaic.gif", true, 480, 360, PhotoPalette(), 43, "Four pictures on one screen", {}};
  file.frames.push_back({0, 0, RenderPhoto(240, 180, [](double u, double v) { return Sunset(u, v, 4.0 / 3.0); }), false, {}, false});
  file.frames.push_back({240, 0, GreyClouds(240, 180), true, GreyPalette(), true});
  file.frames.push_back({40, 200, Julia(200, 140), true, JuliaPalette(), false});
  file.frames.push_back({300, 220, RenderPhoto(160, 120, Rainbow), false, {}, true});
  return file;
}

SampleFile LocalTableOnly() {
  SampleFile file{"localtable.gif", false, 240, 170, {}, 0, {}, {}};
  // The image leaves a margin of 20 pixels left and right and 10 above and below, where the screen
  // has no image data.
  file.frames.push_back({20, 10, RenderPhoto(200, 150, Landscape), false, PhotoPalette(), false});
  return file;
}

using Maker = std::function<SampleFile()>;

// Returns makers rather than finished files, so that main holds the pixels of one sample at a
// time.
std::vector<Maker> SampleSet() {
  return {
      [] { return Single("mandelbrot.gif", false, MandelbrotPalette(), Whole(Mandelbrot())); },
      [] { return Single("julia16.gif", true, JuliaPalette(), Whole(Julia(320, 240), true)); },
      [] { return Single("plasma.gif", true, PlasmaPalette(), Whole(Plasma(), true)); },
      [] {
        return Single("sunset.gif", true, PhotoPalette(),
                      Whole(RenderPhoto(800, 600, [](double u, double v) { return Sunset(u, v, 4.0 / 3.0); }), true));
      },
      [] { return Single("landscape.gif", true, PhotoPalette(), Whole(RenderPhoto(1600, 1200, Landscape))); },
      [] { return Single("panorama.gif", false, PhotoPalette(), Whole(RenderPhoto(2400, 300, Dusk), true)); },
      [] { return Single("grey_clouds.gif", false, GreyPalette(), Whole(GreyClouds(400, 300))); },
      [] { return Single("sierpinski.gif", false, {{0, 0, 0}, {255, 255, 255}}, Whole(SierpinskiCarpet())); },
      [] { return Single("halftone.gif", true, {{20, 30, 70}, {245, 235, 200}}, Whole(Halftone(320, 200))); },
      Mosaic,
      LocalTableOnly,
      [] { return Single("rainbow87a.gif", false, PhotoPalette(), Whole(RenderPhoto(300, 200, Rainbow))); },
      // The same picture stored interlaced in the newer version: both must decode alike.
      [] { return Single("rainbow89a.gif", true, PhotoPalette(), Whole(RenderPhoto(300, 200, Rainbow), true), "Hue sweep"); },
      [] {
        Picture dot(1, 1);
        dot.at(0, 0) = 1;
        return Single("dot.gif", false, {{0, 0, 0}, {220, 40, 40}}, Whole(std::move(dot)));
      },
      [] {
        return Single("pixels3x2.gif", true,
                      {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {0, 255, 255}, {255, 0, 255}, {255, 255, 0}, {255, 255, 255}},
                      Whole(Pixels3x2()));
      },
  };
}

// --- Writing with giflib ------------------------------------------------------------------

ColorMapObject* MakeMap(const Palette& palette) {
  if (palette.empty()) return nullptr;
  // GIF tables hold a power of two of entries, at least 2, and giflib refuses other counts. Five
  // colours are thus padded with black to 8. The caller frees the map; null stands for no table.
  int count = 2;
  while (count < static_cast<int>(palette.size())) count *= 2;
  Palette padded = palette;
  padded.resize(static_cast<std::size_t>(count), GifColorType{0, 0, 0});
  return GifMakeMapObject(count, padded.data());
}

// Rows in the order they are stored: the four passes of an interlaced image.
std::vector<int> RowOrder(int height, bool interlaced) {
  std::vector<int> rows;
  if (!interlaced) {
    for (int y = 0; y < height; ++y) rows.push_back(y);
    return rows;
  }
  // Each pair is a first row and a step. For a height of 5 the order is 0, 4, 2, 1, 3; passes that
  // start beyond the height add nothing.
  constexpr std::array<std::array<int, 2>, 4> kPasses = {{{0, 8}, {4, 8}, {2, 4}, {1, 2}}};
  for (const auto& [start, step] : kPasses)
    for (int y = start; y < height; y += step) rows.push_back(y);
  return rows;
}

// The order is that of the format: control extension, image descriptor, then exactly `height`
// rows. The first failure ends the frame, and the caller reads the cause from `gif`.
bool PutFrame(GifFileType* gif, Frame& frame) {
  if (frame.control) {
    // Leave in place, no delay, no transparency.
    GifByteType control[4] = {0x04, 0, 0, 0};
    if (EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, control) != GIF_OK) return false;
  }
  Picture& picture = frame.picture;
  ColorMapObject* local = MakeMap(frame.local);
  const bool described =
      EGifPutImageDesc(gif, frame.left, frame.top, picture.width, picture.height, frame.interlaced, local) == GIF_OK;
  // giflib keeps its own copy of the table, so ours is freed before the result is tested and
  // neither way out leaks it.
  GifFreeMapObject(local);
  if (!described) return false;
  // giflib only records the interlace flag and stores rows as they arrive, so they have to be put
  // in pass order here.
  for (int y : RowOrder(picture.height, frame.interlaced)) {
    if (EGifPutLine(gif, &picture.at(0, y), picture.width) != GIF_OK) return false;
  }
  return true;
}

// Returns false with `error` filled in. A file that fails midway stays on disk incomplete.
bool WriteSample(const std::filesystem::path& path, SampleFile& file, std::string& error) {
  // Opened here rather than by giflib, which would make the file private to its owner.
  const int handle = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (handle < 0) {
    error = std::strerror(errno);
    return false;
  }
  int status = 0;
  GifFileType* gif = EGifOpenFileHandle(handle, &status);
  if (gif == nullptr) {
    // Once the open succeeds, `gif` owns the handle and EGifCloseFile closes it; only on this path
    // must it be closed here.
    close(handle);
    error = GifErrorString(status);
    return false;
  }
  // The version has to be chosen before the screen descriptor, because that call writes the file
  // header.
  EGifSetGifVersion(gif, file.gif89);
  ColorMapObject* global = MakeMap(file.global);
  bool ok = EGifPutScreenDesc(gif, file.width, file.height, 8, file.background, global) == GIF_OK;
  GifFreeMapObject(global);
  if (ok && file.gif89 && !file.comment.empty()) ok = EGifPutComment(gif, file.comment.c_str()) == GIF_OK;
  // After a failure `ok` keeps the remaining frames from being written.
  for (Frame& frame : file.frames) ok = ok && PutFrame(gif, frame);
  // The error is read now because EGifCloseFile frees `gif`. The close still runs after a failure,
  // but its own error counts only if nothing failed earlier.
  if (!ok) error = GifErrorString(gif->Error);
  if (EGifCloseFile(gif, &status) != GIF_OK && ok) {
    error = GifErrorString(status);
    ok = false;
  }
  return ok;
}

}  // namespace

// Exit status 2 means wrong usage, 1 a failed directory or file, and 0 success.
int main(int argc, char** argv) {
  const bool pictures = argc == 3 && std::strcmp(argv[1], "--pictures") == 0;
  if (argc != 2 && !pictures) {
    std::fprintf(stderr, "usage: samplegen [--pictures] <directory>\n");
    return 2;
  }
  const std::filesystem::path dir = argv[argc - 1];
  std::error_code made;
  // A directory that already exists is not an error here, so the program can be run again over its
  // own output.
  std::filesystem::create_directories(dir, made);
  if (made) {
    std::fprintf(stderr, "samplegen: can't make %s: %s\n", dir.c_str(), made.message().c_str());
    return 1;
  }
  if (pictures) return WritePictureSamples(dir) ? 0 : 1;
  // Stops at the first sample that fails; those written before it stay in place.
  for (const Maker& make : SampleSet()) {
    SampleFile file = make();
    const std::filesystem::path path = dir / file.name;
    std::string error;
    if (!WriteSample(path, file, error)) {
      std::fprintf(stderr, "samplegen: can't write %s: %s\n", path.c_str(), error.c_str());
      return 1;
    }
    // Printed only after the file has been closed successfully, so a listed file is complete.
    std::printf("%s %dx%d\n", path.c_str(), file.width, file.height);
  }
  return 0;
}
