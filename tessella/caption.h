// The caption under each picture: name, screen size and grey mark in a 5 x 8 font.
#pragma once

#include <cstdint>
#include <string>

#include "tessella/input_state.h"
#include "tessella/layout.h"

namespace tessella {

class Memory;

struct Caption {
  std::uint8_t* Label[8] = {};  // FramedWidth bytes each; row 0 topmost
};

// Eight near requests of FramedWidth bytes, line 0 first.
void AllocateCaption(Caption& caption, Memory& memory, const Layout& layout);

// The name itself, or "(" + name + ")" after a format error.
std::string FlagError(const std::string& name, bool format_error);

void LabelImage(Caption& caption, const Layout& layout, std::uint16_t BorderOrdinal,
                const InputState& input, const std::string& text);

// The font: glyph n is character 0x20 + n, five column bytes, bit r in row r.
extern const std::uint8_t Cset5x8[96][5];

}  // namespace tessella
