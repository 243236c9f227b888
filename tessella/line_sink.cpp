#include "tessella/line_sink.h"

#include <algorithm>
#include <cstddef>

namespace {

// Row order of an interlaced image: pass 0 to 3, then the finished state.
constexpr std::uint16_t line_inc[5] = {8, 8, 4, 2, 0};
constexpr std::uint16_t line_start[5] = {0, 4, 2, 1, 0};

constexpr std::uint16_t kImageComplete = 4;

}  // namespace

void LineSink::out_line_init() {
  const std::uint32_t last_column = layout_.SampleWidth - 1u;
  // Summed in 32 bits: a position far off to the right must stay at the right edge.
  std::uint32_t NewX = std::min<std::uint32_t>(input_.newleft + std::uint32_t{input_.left},
                                               last_column);
  const std::uint32_t ScaleTo = input_.ScaleTo;
  const std::uint32_t ScaleFrom = input_.ScaleFrom;
  std::uint32_t HorizCounter = 0;
  Xmapping.resize(input_.iwidth);
  for (std::int32_t& column : Xmapping) {
    // The step comes before the store: column 0 already counts one step.
    HorizCounter += ScaleTo;
    if (HorizCounter >= ScaleFrom) {
      HorizCounter -= ScaleFrom;
      if (NewX < last_column) ++NewX;
    }
    column = static_cast<std::int32_t>(NewX);
  }
}

namespace {

// The sample line of input row `row`; rows past the bottom of a 16-bit range
// stay past it instead of wrapping round into the cell.
std::uint16_t RowMap(const InputState& input, std::uint32_t row) {
  const std::uint32_t scaled = std::uint32_t{input.ScaleTo} * row / input.ScaleFrom;
  const std::uint32_t sample_line = scaled + input.newtop + input.top;
  return static_cast<std::uint16_t>(std::min<std::uint32_t>(sample_line, 0xFFFF));
}

}  // namespace

void LineSink::Start() {
  line = 0;
  // An image without rows has no place for any pixel.
  pass = input_.iheight == 0 ? kImageComplete : 0;
  input_offset = 0;
  OutputLine = RowMap(input_, 0);
}

int LineSink::out_line(const std::uint8_t* pixelbuf, int linelen) {
  const std::uint16_t iwidth = input_.iwidth;
  const std::uint16_t iheight = input_.iheight;
  while (linelen > 0) {
    if (pass > 3) return 0;  // the image is complete: the rest is dropped
    if (input_offset >= iwidth) {
      // The row is complete: move on once a pixel of the next row arrives.
      input_offset = 0;
      std::uint32_t next = line;
      if (input_.interlaced) {
        next += line_inc[pass];
        while (next >= iheight && pass <= 3) {
          ++pass;
          next = line_start[pass];
        }
        line = static_cast<std::uint16_t>(next);
        if (pass == kImageComplete) return 0;
      } else {
        ++next;
        if (next >= iheight) {
          pass = kImageComplete;
          return 0;
        }
        line = static_cast<std::uint16_t>(next);
      }
      OutputLine = RowMap(input_, line);
    }

    const int len = std::min(static_cast<int>(iwidth - input_offset), linelen);
    if (OutputLine < layout_.SampleHeight) {
      SinglePixel* const p = store_.MapLine(OutputLine);
      const std::int32_t* const x = Xmapping.data() + input_offset;
      if (layout_.ColorOutput) {
        SinglePixel* const red = p + layout_.RedOffset;
        SinglePixel* const green = p + layout_.GreenOffset;
        SinglePixel* const blue = p + layout_.BlueOffset;
        for (int i = 0; i < len; ++i) {
          const std::uint8_t v = pixelbuf[i];
          const std::int32_t column = x[i];
          red[column] += input_.RedIn[v];
          green[column] += input_.GreenIn[v];
          blue[column] += input_.BlueIn[v];
          p[column] += 1;
        }
      } else {
        SinglePixel* const grey = p + layout_.RedOffset;
        for (int i = 0; i < len; ++i) {
          const std::uint8_t v = pixelbuf[i];
          const std::int32_t column = x[i];
          grey[column] += input_.Grey[v];
          p[column] += 1;
        }
      }
    }
    // Rows outside the cell are passed over all the same.
    input_offset = static_cast<std::uint16_t>(input_offset + len);
    pixelbuf += len;
    linelen -= len;
  }
  return 0;
}
