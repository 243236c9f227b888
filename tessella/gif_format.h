// The bytes that mark the blocks of a GIF file, for the reader and the sheet alike.
#pragma once

#include <cstdint>

namespace tessella::gif {

inline constexpr std::uint8_t kExtensionIntroducer = 0x21;
inline constexpr std::uint8_t kImageSeparator = 0x2C;
inline constexpr std::uint8_t kTrailer = 0x3B;
inline constexpr std::uint8_t kBlockTerminator = 0x00;
// Bits of the packed bytes of the screen and image descriptors.
inline constexpr std::uint8_t kTablePresent = 0x80;
inline constexpr std::uint8_t kInterlaced = 0x40;

}  // namespace tessella::gif
