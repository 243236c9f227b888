/*
 * Finds the orientation entry in the first directory of a TIFF structure and gives the default
 * value 1 when the header, the entry or its value does not fit. ExifOrientation drops the optional
 * prefix, and TiffOrientation reads its numbers through TiffBytes in the byte order the header
 * declares.
 */
#include "tessella/exif.h"

#include <cstring>

namespace tessella {

namespace {

constexpr std::uint16_t kOrientationTag = 274;
constexpr std::uint16_t kShortType = 3;
constexpr std::size_t kEntryBytes = 12;

struct TiffBytes {
  std::span<const std::uint8_t> bytes;
  bool big_endian = false;

  // The caller must keep at + count within the bytes. Little-endian data is taken last byte first,
  // so 12 01 gives 0x0112, 274.
  std::uint32_t Number(std::size_t at, int count) const {
    std::uint32_t value = 0;
    for (int i = 0; i < count; ++i) {
      const std::uint32_t byte = bytes[at + (big_endian ? i : count - 1 - i)];
      value = value << 8 | byte;
    }
    return value;
  }
};

}  // namespace

Orientation TiffOrientation(std::span<const std::uint8_t> tiff) {
  if (tiff.size() < 8) return {};
  TiffBytes in{tiff, tiff[0] == 'M'};
  const bool little = tiff[0] == 'I' && tiff[1] == 'I';
  const bool big = tiff[0] == 'M' && tiff[1] == 'M';
  if ((!little && !big) || in.Number(2, 2) != 42) return {};
  const std::uint32_t directory = in.Number(4, 4);
  // The size is at least 8 here, so the subtraction cannot wrap.
  if (directory > tiff.size() - 2) return {};
  const std::uint32_t entries = in.Number(directory, 2);
  for (std::uint32_t i = 0; i < entries; ++i) {
    const std::size_t at = directory + 2 + std::size_t{i} * kEntryBytes;
    // The entry count comes from the data, so the walk also ends at the first entry that is not
    // whole.
    if (at + kEntryBytes > tiff.size()) break;
    if (in.Number(at, 2) != kOrientationTag) continue;
    if (in.Number(at + 2, 2) != kShortType || in.Number(at + 4, 4) != 1) return {};
    const std::uint32_t value = in.Number(at + 8, 2);
    if (value < 1 || value > 8) return {};
    return {static_cast<std::uint8_t>(value)};
  }
  return {};
}

Orientation ExifOrientation(std::span<const std::uint8_t> exif) {
  if (exif.size() >= 6 && std::memcmp(exif.data(), "Exif\0\0", 6) == 0) exif = exif.subspan(6);
  return TiffOrientation(exif);
}

}  // namespace tessella
