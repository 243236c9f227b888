// What one file leaves for the file after it. A file without a colour table of
// its own reads the colours the file before it left, and a corrupt LZW stream
// can read string table entries it never wrote, which are that file's too.
// Files are read out of order by the workers, so this travels as a value:
// each file says what it changed, and the writer applies the changes in input
// order to the carry-over that the next file in turn reads.
#pragma once

#include <cstdint>

namespace tessella {

inline constexpr int kStringTableSize = 4096;

struct ColourTables {
  std::uint8_t red[256] = {};
  std::uint8_t green[256] = {};
  std::uint8_t blue[256] = {};
  std::uint16_t grey[256] = {};
};

struct StringTable {
  std::uint16_t prefix[kStringTableSize] = {};
  std::uint8_t suffix[kStringTableSize] = {};
};

struct CarryOver {
  ColourTables colours;
  StringTable strings;
};

// Where a file's reading finds the entries it has not written.
struct CarriedIn {
  // What the file before left; null: the reader's and the decoder's own
  // tables hold it already (they read that file last), unless `unknown`.
  const CarryOver* before = nullptr;
  // Not known yet, the file before being read elsewhere: a file that needs it
  // stops with kNeedsFileBefore, and is read again once it is known.
  bool unknown = false;
};

// What one file changed of the carry-over.
struct CarryOverChange {
  // The colour tables this file changed: its colour entries 0 ..
  // colours_written - 1 and grey levels 0 .. grey_written - 1 (all 256 when it
  // has a whole table of its own, or took the rest from the file before).
  bool colours_changed = false;
  std::uint16_t colours_written = 0;
  std::uint16_t grey_written = 0;
  ColourTables colours;
  // The string table is all this file's (it took the file before's entries),
  // or else only the entries it wrote: for minimum code size s, from
  // (1 << s) + 2 up to written_end[s].
  bool strings_whole = false;
  std::uint16_t written_end[9] = {};
  StringTable strings;
};

// The carry-over after the file that made `change`, from the one before it.
void ApplyChange(const CarryOverChange& change, CarryOver& carried);

}  // namespace tessella
