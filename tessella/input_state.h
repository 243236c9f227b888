// What the reader knows of the input file in hand; read by the sink, the
// colour reduction and the caption.
#pragma once

#include <cstdint>

namespace tessella {

struct InputState {
  std::uint16_t width = 0;        // logical screen
  std::uint16_t height = 0;
  std::uint16_t GlobalBits = 0;
  std::uint16_t Background = 0;
  // The colour table read last: never cleared, so a file without a table keeps
  // what the file before it left.
  std::uint8_t RedIn[256] = {};
  std::uint8_t GreenIn[256] = {};
  std::uint8_t BlueIn[256] = {};
  std::uint16_t Grey[256] = {};
  bool all_grey = false;          // while every active table is grey
  std::uint16_t ScaleTo = 0;       // shrink ratio ScaleTo / ScaleFrom, at most 1
  std::uint16_t ScaleFrom = 0;
  std::uint16_t margin_left = 0;       // centring margins of the scaled screen
  std::uint16_t margin_top = 0;
  std::uint16_t left = 0;          // current image, position already scaled
  std::uint16_t top = 0;
  std::uint16_t image_width = 0;
  std::uint16_t image_height = 0;
  bool interlaced = false;
};

}  // namespace tessella
