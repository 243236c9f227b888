#include "tessella/light.h"

#include <algorithm>
#include <cmath>

namespace tessella {

namespace {

// Linear light in 12 bits: below one level of sRGB even in the darkest
// shades, and 512 pixels of white still fit a packed 21-bit run sum.
constexpr std::uint32_t kLinearTop = 4095;

double Decode(double encoded) {
  return encoded <= 0.04045 ? encoded / 12.92 : std::pow((encoded + 0.055) / 1.055, 2.4);
}

double Encode(double linear) {
  return linear <= 0.0031308 ? linear * 12.92 : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
}

}  // namespace

void LightScale::Configure(bool bounded, bool linear) {
  const bool active = bounded || linear;
  if (active == active_ && linear == linear_ && !out_.empty()) return;
  active_ = active;
  linear_ = linear;
  top_ = linear ? kLinearTop : 255;
  out_.resize(top_ + 1);
  for (std::uint32_t v = 0; v < 256; ++v) {
    base_in_[v] = linear ? static_cast<std::uint32_t>(std::lround(Decode(v / 255.0) * top_)) : v;
  }
  for (std::uint32_t a = 0; a <= top_; ++a) {
    const double encoded = linear ? Encode(static_cast<double>(a) / top_) : a / 255.0;
    out_[a] = static_cast<std::uint8_t>(std::clamp<long>(std::lround(encoded * 255), 0, 255));
  }
  white_ = top_;
  std::copy(base_in_, base_in_ + 256, in_);
}

// Room for half a pixel more than white in each sum, for the rounding of the average.
void LightScale::StartFile(std::uint64_t most_pixels) {
  const std::uint64_t room = std::uint64_t{0xFFFFFFFF} / std::max<std::uint64_t>(most_pixels, 1);
  const auto white = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(room - 1, 1, top_));
  if (white == white_) return;
  white_ = white;
  for (int v = 0; v < 256; ++v) {
    in_[v] = white == top_ ? base_in_[v] : (base_in_[v] * white + top_ / 2) / top_;
  }
}

}  // namespace tessella
