// What the reader knows of the input file in hand: its screen and colour
// tables, read by the sink, the colour reduction and the caption.
#pragma once

#include <cstdint>

namespace tessella {

struct InputState;

// Completes the colour tables of a file read ahead of the file before it: the
// entries this file has not written are the ones that file leaves.
class TableInheritance {
 public:
  virtual ~TableInheritance() = default;
  // Before the first read of the tables, `colors` the size of the active table
  // (0 at the end of the file, before the cell is averaged).
  virtual void BeforeRead(InputState& state, unsigned colors) = 0;
};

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
  // One image is sampled: sample pixels that no opaque pixel reached are white,
  // not the background colour.
  bool empty_is_white = false;
  // Colour table entries 0 .. written - 1 come from this file; tables always
  // start at entry 0. Kept for `inheritance`, which is null when files are read
  // one after another.
  std::uint16_t written = 0;
  TableInheritance* inheritance = nullptr;
};

}  // namespace tessella
