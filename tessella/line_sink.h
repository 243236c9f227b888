// Accumulates decoded pixels, at full weight, into the sample line and column
// that each input pixel's row and column map to.
#pragma once

#include <cstdint>
#include <vector>

#include "tessella/decoder.h"
#include "tessella/input_state.h"
#include "tessella/layout.h"
#include "tessella/line_store.h"

class LineSink : public LineConsumer {
 public:
  LineSink(const Layout& layout, const InputState& input, LineStore& store)
      : layout_(layout), input_(input), store_(store) {}

  // The column map of the current image (iwidth, ScaleTo, ScaleFrom, newleft, left).
  void out_line_init();
  // The start state of an image: row 0, pass 0, column 0, OutputLine = newtop + top;
  // takes the image's colour table (RedIn, GreenIn, BlueIn) as it stands.
  void Start();
  int out_line(const std::uint8_t* pixelbuf, int linelen) override;

  std::vector<std::int32_t> Xmapping;  // sample column of each input column
  std::vector<std::uint16_t> RunEnd;   // first column after each one's run of equal sample column
  std::uint16_t line = 0;              // input row of the next pixel
  std::uint16_t pass = 0;              // interlace pass; 4 once the image is complete
  std::uint16_t input_offset = 0;      // column of the next pixel in its row
  std::uint16_t OutputLine = 0;        // sample line of row `line`

 private:
  const Layout& layout_;
  const InputState& input_;
  LineStore& store_;
  // Red, green and blue of each colour in one word, 21 bits each, so that a run
  // of up to kLongestRun pixels is summed with one addition per pixel.
  std::uint64_t packed_colour_[256] = {};
};
