// Accumulates decoded pixels, at full weight, into the sample line and column
// that each input pixel's row and column map to.
#pragma once

#include <cstdint>
#include <vector>

#include "tessella/decoder.h"
#include "tessella/input_state.h"
#include "tessella/layout.h"
#include "tessella/line_store.h"

namespace tessella {

class LineSink : public LineConsumer {
 public:
  LineSink(const Layout& layout, const InputState& input, LineStore& store)
      : layout_(layout), input_(input), store_(store) {}

  // The column map of the current image (image_width, ScaleTo, ScaleFrom, margin_left, left).
  void MapColumns();
  // The start state of an image: row 0, pass 0, column 0, sample_line = margin_top + top;
  // takes the image's colour table (RedIn, GreenIn, BlueIn) as it stands.
  void Start();
  Status TakeLine(const std::uint8_t* pixels, int count) override;

  std::vector<std::int32_t> sample_column;  // sample column of each input column
  std::vector<std::uint16_t> run_end;   // first column after each one's run of equal sample column
  std::uint16_t line = 0;              // input row of the next pixel
  std::uint16_t pass = 0;              // interlace pass; 4 once the image is complete
  std::uint16_t next_column = 0;      // column of the next pixel in its row
  std::uint16_t sample_line = 0;        // sample line of row `line`

 private:
  const Layout& layout_;
  const InputState& input_;
  LineStore& store_;
  // Red, green and blue of each colour in one word, 21 bits each, so that a run
  // of up to kLongestRun pixels is summed with one addition per pixel.
  std::uint64_t packed_colour_[256] = {};
};

}  // namespace tessella
