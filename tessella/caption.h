// The caption under each picture: name, screen size and grey mark in a 5 x 8 font.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "tessella/input_state.h"
#include "tessella/layout.h"

namespace tessella {

class Memory;

struct Caption {
  std::uint8_t* lines[8] = {};  // framed_width bytes each; row 0 topmost
};

// Eight near requests of framed_width bytes, line 0 first.
void AllocateCaption(Caption& caption, Memory& memory, const Layout& layout);

// The name itself, or "(" + name + ")" after a format error.
std::string FlagError(const std::string& name, bool format_error);

// `text` and the picture's size; with `cut_middle`, a text too long for both
// loses its middle to a '~' instead of losing the size.
void LabelImage(Caption& caption, const Layout& layout, std::uint16_t border,
                const InputState& input, const std::string& text, bool cut_middle = false);

// `text` cut to at most `room` characters in its middle: its start, a '~', and
// its end with at least its extension; as it is when it fits, and cut at its
// end when even that cannot be kept.
std::string CutInTheMiddle(const std::string& text, std::size_t room);

// The font: glyph n is character 0x20 + n, five column bytes, bit r in row r.
extern const std::uint8_t kAsciiGlyphs[96][5];

// A glyph beyond ASCII: its character and five column bytes, as in kAsciiGlyphs.
struct WideGlyph {
  char32_t character;
  std::uint8_t columns[5];
};
// Latin-1, Latin Extended-A, Greek and Cyrillic from the X11 5x8 font, in
// character order (font_5x8.cpp, made by tools/make_font_table.py).
extern const WideGlyph kWideGlyphs[];
extern const std::size_t kWideGlyphCount;

// What a character the font lacks is drawn as: a small box.
extern const std::uint8_t kMissingGlyph[5];

// A byte that starts no well-formed UTF-8 sequence, as a character of its own.
inline constexpr char32_t kNotACharacter = 0x110000;

struct Character {
  std::size_t bytes;
  char32_t code;
};

// The character at `at`: a whole, well-formed UTF-8 sequence is one character
// (a name is shown as the user's terminal shows it); any other byte is one of
// its own, kNotACharacter when it is not ASCII.
Character CharacterAt(const std::string& text, std::size_t at);

// The five column bytes drawn for a character; null for an ASCII control
// character, which keeps its cell blank.
const std::uint8_t* GlyphOf(char32_t character);

}  // namespace tessella
