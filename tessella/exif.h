// The orientation an Exif block gives a picture (TIFF tag 274), and how each
// of its eight values turns the picture as stored into the picture as shown.
#pragma once

#include <cstdint>
#include <span>

namespace tessella {

// The Exif values: 1 as stored, 2 mirrored left to right, 3 turned half round,
// 4 mirrored top to bottom, 5 mirrored along the main diagonal, 6 turned a
// quarter clockwise, 7 mirrored along the other diagonal, 8 turned a quarter
// anticlockwise.
struct Orientation {
  std::uint8_t value = 1;

  // Stored rows become shown columns.
  bool Transposed() const { return value >= 5 && value <= 8; }
  // The stored x axis runs backwards along the shown axis it becomes.
  bool StoredXReversed() const { return value == 2 || value == 3 || value == 7 || value == 8; }
  // The stored y axis runs backwards along the shown axis it becomes.
  bool StoredYReversed() const { return value == 3 || value == 4 || value == 6 || value == 7; }
};

// The orientation in a TIFF structure ("II*\0" or "MM\0*" and its first
// directory), as Exif blocks hold it; 1 when it has none, or none that is valid.
Orientation TiffOrientation(std::span<const std::uint8_t> tiff);

// The same for an Exif block that may begin with "Exif\0\0" (JPEG's APP1 and
// some WebP files) or with the TIFF header itself (PNG's eXIf).
Orientation ExifOrientation(std::span<const std::uint8_t> exif);

}  // namespace tessella
