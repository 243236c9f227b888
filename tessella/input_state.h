// What the reader knows of the input file in hand: its screen and colour
// tables, read by the sink, the colour reduction and the caption.
#pragma once

#include <cstdint>

namespace tessella {

struct InputState {
  std::uint16_t width = 0;        // logical screen
  std::uint16_t height = 0;
  std::uint16_t global_bits = 0;
  std::uint16_t background = 0;
  // The colour table read last: never cleared, so a file without a table keeps
  // what the file before it left.
  std::uint8_t red[256] = {};
  std::uint8_t green[256] = {};
  std::uint8_t blue[256] = {};
  std::uint16_t grey[256] = {};
  bool all_grey = false;          // while every active table is grey
  // Colour table entries 0 .. written - 1 come from this file; tables always
  // start at entry 0.
  std::uint16_t written = 0;
};

}  // namespace tessella
