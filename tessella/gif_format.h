// The bytes that mark the blocks of a GIF file, for the reader and the sheet alike.
#pragma once

#include <cstdint>

namespace tessella::gif {

inline constexpr std::uint8_t kExtensionIntroducer = 0x21;
inline constexpr std::uint8_t kImageSeparator = 0x2C;
inline constexpr std::uint8_t kTrailer = 0x3B;
inline constexpr std::uint8_t kBlockTerminator = 0x00;
// The Graphic Control Extension: its label, the size of its one data sub-block,
// and the flag of its first byte that makes its fourth byte a transparent index.
inline constexpr std::uint8_t kGraphicControlLabel = 0xF9;
inline constexpr int kGraphicControlSize = 4;
inline constexpr std::uint8_t kTransparentFlag = 0x01;
// Bits of the packed bytes of the screen and image descriptors.
inline constexpr std::uint8_t kTablePresent = 0x80;
inline constexpr std::uint8_t kInterlaced = 0x40;

}  // namespace tessella::gif
