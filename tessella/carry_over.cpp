/*
 * Overwrites the carried tables in place with just the entries a file changed, so the rest keep
 * what earlier files left.
 */
#include "tessella/carry_over.h"

#include <algorithm>

namespace tessella {

namespace {

void CopyEntries(const StringTable& from, StringTable& to, int first, int end) {
  std::copy(from.prefix + first, from.prefix + end, to.prefix + first);
  std::copy(from.suffix + first, from.suffix + end, to.suffix + first);
}

}  // namespace

void ApplyChange(const CarryOverChange& change, CarryOver& carried) {
  if (change.colours_changed) {
    const ColourTables& own = change.colours;
    ColourTables& to = carried.colours;
    // These are counts: 16 colours written replace entries 0 to 15 and leave 16 to 255 alone.
    const unsigned colours = change.colours_written, grey = change.grey_written;
    std::copy(own.red, own.red + colours, to.red);
    std::copy(own.green, own.green + colours, to.green);
    std::copy(own.blue, own.blue + colours, to.blue);
    std::copy(own.grey, own.grey + grey, to.grey);
  }
  if (change.strings_whole) {
    carried.strings = change.strings;
    return;
  }
  for (int size = 2; size <= 8; ++size) {
    const int first = (1 << size) + 2;
    // For size 2, first is 6: an end of 9 copies entries 6 to 8, while 0 is skipped, since
    // std::copy needs an ordered range.
    if (change.written_end[size] > first) {
      CopyEntries(change.strings, carried.strings, first, change.written_end[size]);
    }
  }
}

}  // namespace tessella
