// What a component adds into a sample pixel's sum. GIF sheets as ever add the
// component itself, and their sums may wrap when a huge picture shrinks into
// a small cell. Sheets that show pictures as a viewer does add it as linear
// light (sRGB decoded), or as it is, in a scale that keeps the sums of one
// image below 2^32 at any shrink; the average is encoded back after it.
#pragma once

#include <cstdint>
#include <vector>

namespace tessella {

class LightScale {
 public:
  LightScale() { Configure(false, false); }
  // `bounded`: sums kept below 2^32; `linear`: in linear light (bounded too).
  void Configure(bool bounded, bool linear);
  bool active() const { return active_; }
  bool linear() const { return linear_; }
  // For a file whose sample pixels each gather at most `most_pixels` input
  // pixels of one image.
  void StartFile(std::uint64_t most_pixels);
  // The summed value of a full component (255) for the file in hand.
  std::uint32_t white() const { return white_; }
  // What component `value` adds.
  std::uint32_t In(std::uint32_t value) const { return in_[value]; }
  // The component an average (0 to white()) stands for.
  std::uint8_t Out(std::uint32_t average) const {
    const std::uint32_t at = white_ == top_ ? average : (average * top_ + white_ / 2) / white_;
    return out_[at < out_.size() ? at : out_.size() - 1];
  }

 private:
  bool active_ = false;
  bool linear_ = false;
  std::uint32_t top_ = 255;    // the scale of the tables
  std::uint32_t white_ = 255;  // the file's scale, at most top_
  std::uint32_t base_in_[256] = {};
  std::uint32_t in_[256] = {};
  std::vector<std::uint8_t> out_;  // top_ + 1 entries
};

}  // namespace tessella
