#include "tessella/caption.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "tessella/memory.h"

namespace tessella {

const std::uint8_t kAsciiGlyphs[96][5] = {
    {0x00, 0x00, 0x00, 0x00, 0x00},  // 20 space
    {0x00, 0x00, 0x4F, 0x00, 0x00},  // 21 exclamation mark
    {0x00, 0x03, 0x00, 0x03, 0x00},  // 22 double quote
    {0x12, 0x3F, 0x12, 0x3F, 0x12},  // 23 number sign
    {0x24, 0x2A, 0x7F, 0x2A, 0x12},  // 24 dollar
    {0x22, 0x10, 0x08, 0x04, 0x22},  // 25 percent
    {0x30, 0x4A, 0x45, 0x2A, 0x50},  // 26 ampersand
    {0x00, 0x02, 0x01, 0x00, 0x00},  // 27 apostrophe
    {0x00, 0x00, 0x3E, 0x41, 0x00},  // 28 left parenthesis
    {0x00, 0x41, 0x3E, 0x00, 0x00},  // 29 right parenthesis
    {0x2A, 0x1C, 0x08, 0x1C, 0x2A},  // 2A asterisk
    {0x08, 0x08, 0x3E, 0x08, 0x08},  // 2B plus
    {0x00, 0x40, 0x20, 0x00, 0x00},  // 2C comma
    {0x08, 0x08, 0x08, 0x08, 0x08},  // 2D hyphen
    {0x00, 0x00, 0x40, 0x00, 0x00},  // 2E full stop
    {0x20, 0x10, 0x08, 0x04, 0x02},  // 2F slash
    {0x1C, 0x22, 0x41, 0x22, 0x1C},  // 30 0
    {0x00, 0x42, 0x7F, 0x40, 0x00},  // 31 1
    {0x62, 0x51, 0x49, 0x49, 0x46},  // 32 2
    {0x22, 0x49, 0x49, 0x49, 0x36},  // 33 3
    {0x18, 0x14, 0x12, 0x7F, 0x10},  // 34 4
    {0x2F, 0x49, 0x49, 0x49, 0x31},  // 35 5
    {0x38, 0x4C, 0x4A, 0x49, 0x30},  // 36 6
    {0x03, 0x61, 0x11, 0x09, 0x07},  // 37 7
    {0x36, 0x49, 0x49, 0x49, 0x36},  // 38 8
    {0x06, 0x49, 0x29, 0x19, 0x0E},  // 39 9
    {0x00, 0x00, 0x22, 0x00, 0x00},  // 3A colon
    {0x00, 0x40, 0x22, 0x00, 0x00},  // 3B semicolon
    {0x08, 0x14, 0x22, 0x41, 0x00},  // 3C less-than
    {0x14, 0x14, 0x14, 0x14, 0x14},  // 3D equals
    {0x00, 0x41, 0x22, 0x14, 0x08},  // 3E greater-than
    {0x02, 0x01, 0x51, 0x09, 0x06},  // 3F question mark
    {0x3E, 0x41, 0x49, 0x55, 0x0E},  // 40 commercial at
    {0x7C, 0x12, 0x11, 0x12, 0x7C},  // 41 A
    {0x7F, 0x49, 0x49, 0x49, 0x36},  // 42 B
    {0x3E, 0x41, 0x41, 0x41, 0x22},  // 43 C
    {0x7F, 0x41, 0x41, 0x22, 0x1C},  // 44 D
    {0x7F, 0x49, 0x49, 0x49, 0x41},  // 45 E
    {0x7F, 0x09, 0x09, 0x09, 0x01},  // 46 F
    {0x3E, 0x41, 0x49, 0x49, 0x3A},  // 47 G
    {0x7F, 0x08, 0x08, 0x08, 0x7F},  // 48 H
    {0x00, 0x41, 0x7F, 0x41, 0x00},  // 49 I
    {0x20, 0x40, 0x41, 0x3F, 0x01},  // 4A J
    {0x7F, 0x08, 0x14, 0x22, 0x41},  // 4B K
    {0x7F, 0x40, 0x40, 0x40, 0x60},  // 4C L
    {0x7F, 0x02, 0x1C, 0x02, 0x7F},  // 4D M
    {0x7F, 0x06, 0x08, 0x30, 0x7F},  // 4E N
    {0x3E, 0x41, 0x41, 0x41, 0x3E},  // 4F O
    {0x7F, 0x09, 0x09, 0x09, 0x06},  // 50 P
    {0x3E, 0x41, 0x51, 0x21, 0x5E},  // 51 Q
    {0x7F, 0x09, 0x19, 0x29, 0x46},  // 52 R
    {0x26, 0x49, 0x49, 0x49, 0x32},  // 53 S
    {0x01, 0x01, 0x7F, 0x01, 0x01},  // 54 T
    {0x3F, 0x40, 0x40, 0x40, 0x3F},  // 55 U
    {0x0F, 0x30, 0x40, 0x30, 0x0F},  // 56 V
    {0x3F, 0x40, 0x3C, 0x40, 0x3F},  // 57 W
    {0x63, 0x14, 0x08, 0x14, 0x63},  // 58 X
    {0x03, 0x04, 0x78, 0x04, 0x03},  // 59 Y
    {0x63, 0x51, 0x49, 0x45, 0x63},  // 5A Z
    {0x00, 0x7F, 0x41, 0x41, 0x00},  // 5B left bracket
    {0x02, 0x04, 0x08, 0x10, 0x20},  // 5C backslash
    {0x00, 0x41, 0x41, 0x7F, 0x00},  // 5D right bracket
    {0x08, 0x04, 0x02, 0x04, 0x08},  // 5E circumflex
    {0x40, 0x40, 0x40, 0x40, 0x40},  // 5F underscore
    {0x00, 0x00, 0x01, 0x02, 0x00},  // 60 grave accent
    {0x20, 0x54, 0x54, 0x54, 0x78},  // 61 a
    {0x7F, 0x44, 0x44, 0x44, 0x38},  // 62 b
    {0x38, 0x44, 0x44, 0x44, 0x28},  // 63 c
    {0x38, 0x44, 0x44, 0x44, 0x7F},  // 64 d
    {0x38, 0x54, 0x54, 0x54, 0x18},  // 65 e
    {0x08, 0x7E, 0x09, 0x09, 0x02},  // 66 f
    {0x18, 0xA4, 0xA4, 0xA4, 0x7C},  // 67 g
    {0x7F, 0x04, 0x04, 0x04, 0x78},  // 68 h
    {0x00, 0x00, 0x7D, 0x00, 0x00},  // 69 i
    {0x20, 0x40, 0x40, 0x3D, 0x00},  // 6A j
    {0x7F, 0x10, 0x10, 0x28, 0x44},  // 6B k
    {0x00, 0x41, 0x7F, 0x40, 0x00},  // 6C l
    {0x7C, 0x04, 0x38, 0x04, 0x78},  // 6D m
    {0x7C, 0x04, 0x04, 0x04, 0x78},  // 6E n
    {0x38, 0x44, 0x44, 0x44, 0x38},  // 6F o
    {0xFC, 0x24, 0x24, 0x24, 0x18},  // 70 p
    {0x18, 0x24, 0x24, 0x24, 0xFC},  // 71 q
    {0x7C, 0x04, 0x04, 0x04, 0x08},  // 72 r
    {0x48, 0x54, 0x54, 0x54, 0x24},  // 73 s
    {0x04, 0x04, 0x3F, 0x44, 0x24},  // 74 t
    {0x3C, 0x40, 0x40, 0x40, 0x7C},  // 75 u
    {0x1C, 0x20, 0x40, 0x20, 0x1C},  // 76 v
    {0x3C, 0x40, 0x38, 0x40, 0x3C},  // 77 w
    {0x44, 0x28, 0x10, 0x28, 0x44},  // 78 x
    {0x8C, 0x50, 0x20, 0x10, 0x0C},  // 79 y
    {0x44, 0x64, 0x54, 0x4C, 0x44},  // 7A z
    {0x08, 0x08, 0x36, 0x41, 0x41},  // 7B left brace
    {0x00, 0x00, 0x77, 0x00, 0x00},  // 7C vertical bar
    {0x41, 0x41, 0x36, 0x08, 0x08},  // 7D right brace
    {0x08, 0x04, 0x08, 0x10, 0x08},  // 7E tilde
    {0x55, 0x2A, 0x55, 0x2A, 0x55},  // 7F delete
};

// Four columns by six lines, as the 5x8 font's capitals stand.
const std::uint8_t kMissingGlyph[5] = {0x7E, 0x42, 0x42, 0x7E, 0x00};

const std::uint8_t* GlyphOf(char32_t character) {
  if (character < 0x20) return nullptr;
  if (character < 0x80) return kAsciiGlyphs[character - 0x20];
  const WideGlyph* end = kWideGlyphs + kWideGlyphCount;
  const WideGlyph* found = std::lower_bound(
      kWideGlyphs, end, character,
      [](const WideGlyph& glyph, char32_t code) { return glyph.character < code; });
  return found != end && found->character == character ? found->columns : kMissingGlyph;
}

namespace {

constexpr int kLabelLines = 8;
constexpr int kGlyphColumns = 5;
constexpr unsigned kCellWidth = 6;  // five columns and a gap

// " 320x200", with "g" after it when every palette of the file was grey.
std::string SizeSuffix(const InputState& input) {
  std::string suffix = " ";
  suffix += std::to_string(input.width);
  suffix += 'x';
  suffix += std::to_string(input.height);
  if (input.all_grey) suffix += 'g';
  return suffix;
}

void DrawGlyph(Caption& caption, const std::uint8_t* glyph, unsigned left) {
  for (int j = 0; j < kGlyphColumns; ++j) {
    for (int r = 0; r < kLabelLines; ++r) {
      if (glyph[j] & (1u << r)) caption.lines[r][left + static_cast<unsigned>(j)] = 0;
    }
  }
}

}  // namespace

Character CharacterAt(const std::string& text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) return {1, lead};
  // The sequence's length, and the range of its second byte (which rules out
  // overlong forms, surrogates and values beyond U+10FFFF).
  std::size_t length = 0;
  unsigned low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  }
  const Character stray{1, kNotACharacter};
  if (length == 0 || at + length > text.size()) return stray;
  char32_t code = lead & (0x7Fu >> length);
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[at + i]);
    if (next < (i == 1 ? low : 0x80u) || next > (i == 1 ? high : 0xBFu)) return stray;
    code = code << 6 | (next & 0x3Fu);
  }
  return {length, code};
}

namespace {

std::size_t CharacterCount(const std::string& text) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size(); at += CharacterAt(text, at).bytes) ++count;
  return count;
}

// Where each character of `text` starts, and its end.
std::vector<std::size_t> CharacterStarts(const std::string& text) {
  std::vector<std::size_t> starts;
  for (std::size_t at = 0; at < text.size(); at += CharacterAt(text, at).bytes) starts.push_back(at);
  starts.push_back(text.size());
  return starts;
}

}  // namespace

std::string CutInTheMiddle(const std::string& text, std::size_t room) {
  const std::vector<std::size_t> starts = CharacterStarts(text);
  const std::size_t count = starts.size() - 1;
  if (count <= room) return text;
  const std::size_t dot = text.rfind('.');
  // The extension in characters (none when the dot starts the name).
  std::size_t extension = 0;
  if (dot != std::string::npos && dot > 0) {
    extension = count - static_cast<std::size_t>(
                            std::lower_bound(starts.begin(), starts.end(), dot) - starts.begin());
  }
  // At least one character before the '~'.
  if (room < extension + 2) return text.substr(0, starts[std::min(room, count)]);
  const std::size_t kept = room - 1;
  const std::size_t tail = std::max(extension, kept / 2 >= 2 ? kept / 2 - 2 : 0);
  const std::size_t head = kept - tail;
  return text.substr(0, starts[head]) + "~" + text.substr(starts[count - tail]);
}

void AllocateCaption(Caption& caption, Memory& memory, const Layout& layout) {
  for (std::uint8_t*& line : caption.lines) {
    line = static_cast<std::uint8_t*>(memory.TakeNear(layout.framed_width));
  }
}

std::string FlagError(const std::string& name, bool format_error) {
  if (!format_error) return name;
  std::string bracketed;
  bracketed.reserve(name.size() + 2);
  bracketed += '(';
  bracketed += name;
  bracketed += ')';
  return bracketed;
}

void LabelImage(Caption& caption, const Layout& layout, std::uint16_t border,
                const InputState& input, const std::string& text, bool cut_middle) {
  const unsigned framed_width = layout.framed_width;
  const unsigned room = (framed_width - 1) / kCellWidth;
  // The suffix goes in whole or not at all.
  std::string label = text;
  const std::string suffix = SizeSuffix(input);
  if (cut_middle && suffix.size() < room) label = CutInTheMiddle(label, room - suffix.size());
  if (CharacterCount(label) + suffix.size() <= room) label += suffix;
  const auto length = static_cast<unsigned>(std::min<std::size_t>(CharacterCount(label), room));

  unsigned left = framed_width / 2 - 3 * length;  // centred on column framed_width / 2
  for (std::uint8_t* line : caption.lines) {
    std::memset(line, static_cast<std::uint8_t>(border), framed_width - 1);
  }
  std::size_t at = 0;
  for (unsigned i = 0; i < length; ++i) {
    const Character character = CharacterAt(label, at);
    const std::uint8_t* glyph = GlyphOf(character.code);
    if (glyph != nullptr) DrawGlyph(caption, glyph, left);
    at += character.bytes;
    left += kCellWidth;
  }
}

}  // namespace tessella
