// The caption under each picture: name, screen size and grey mark in a 5 x 8 font.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "tessella/caption.h"
#include "tessella/memory.h"
#include "tests/support/layout.h"
#include "tests/support/run_program.h"
#include "tests/support/scratch_dir.h"

using namespace tessella;

namespace {

constexpr std::uint16_t kBorder = 7;

std::string Utf8(char32_t code) {
  std::string bytes;
  if (code < 0x80) {
    bytes += static_cast<char>(code);
  } else if (code < 0x800) {
    bytes += static_cast<char>(0xC0 | code >> 6);
    bytes += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    bytes += static_cast<char>(0xE0 | code >> 12);
    bytes += static_cast<char>(0x80 | (code >> 6 & 0x3F));
    bytes += static_cast<char>(0x80 | (code & 0x3F));
  }
  return bytes;
}

const std::string kBox = "\u25A1";

std::string GlyphName(const std::vector<std::uint8_t>& columns) {
  const auto is = [&](const std::uint8_t* glyph) {
    return std::equal(columns.begin(), columns.end(), glyph);
  };
  for (int n = 0; n < 96; ++n) {
    if (is(kAsciiGlyphs[n])) return std::string(1, static_cast<char>(0x20 + n));
  }
  if (is(kMissingGlyph)) return kBox;
  for (std::size_t n = 0; n < kWideGlyphCount; ++n) {
    if (is(kWideGlyphs[n].columns)) return Utf8(kWideGlyphs[n].character);
  }
  return "?";
}

struct Label {
  explicit Label(std::uint16_t screen_width, std::uint16_t rows = 1)
      : layout(testing_support::LayoutOf({.width = screen_width, .rows = rows})), memory(heap) {
    AllocateCaption(caption, memory, layout);
    // The last byte of a line is never written.
    for (std::uint8_t* line : caption.lines) line[layout.framed_width - 1] = 0xEE;
  }
  int Width() const { return layout.framed_width; }
  void Render(const std::string& text) { LabelImage(caption, layout, kBorder, input, text); }
  bool Ink(int r, int x) const { return caption.lines[r][x] == 0; }

  // The five column bytes of the character cell at x, read back from the lines.
  std::vector<std::uint8_t> Columns(int x) const {
    std::vector<std::uint8_t> columns(5, 0);
    for (int j = 0; j < 5; ++j) {
      for (int r = 0; r < 8; ++r) {
        if (Ink(r, x + j)) columns[j] = static_cast<std::uint8_t>(columns[j] | 1u << r);
      }
    }
    return columns;
  }
  // The text drawn in `count` cells from column `start`, in UTF-8: "\u25A1"
  // for the box, the first character of the tables with that glyph, else '?'.
  std::string Read(int start, int count) const {
    std::string text;
    for (int i = 0; i < count; ++i) text += GlyphName(Columns(start + 6 * i));
    return text;
  }
  // Leftmost and rightmost columns with ink, or -1.
  std::pair<int, int> InkRange() const {
    int first = -1, last = -1;
    for (int x = 0; x < Width() - 1; ++x) {
      for (int r = 0; r < 8; ++r) {
        if (!Ink(r, x)) continue;
        if (first < 0) first = x;
        last = x;
      }
    }
    return {first, last};
  }
  // Every pixel outside [from, to) is background, and nothing but ink or
  // background anywhere; the last byte of each line untouched.
  void ExpectBackgroundOutside(int from, int to) const {
    for (int r = 0; r < 8; ++r) {
      for (int x = 0; x < Width() - 1; ++x) {
        const std::uint8_t v = caption.lines[r][x];
        if (x < from || x >= to) {
          EXPECT_EQ(v, kBorder) << r << "," << x;
        } else {
          EXPECT_TRUE(v == kBorder || v == 0) << r << "," << x;
        }
      }
      EXPECT_EQ(caption.lines[r][Width() - 1], 0xEE);
    }
  }

  Layout layout;
  host::Heap heap;
  Memory memory;
  Caption caption;
  InputState input;
};

struct CaptionCase {
  std::string name;
  std::uint16_t screen_width, rows;
  std::uint16_t width, height;
  std::int16_t all_grey, format_error;
  std::string file;
  std::string caption;  // what is drawn
  int start;            // its first column
  friend void PrintTo(const CaptionCase& c, std::ostream* os) { *os << c.name; }
};

class Captions : public testing::TestWithParam<CaptionCase> {};

TEST_P(Captions, AreCutAndCentredToFitTheCell) {
  const CaptionCase& c = GetParam();
  Label label(c.screen_width, c.rows);
  label.input.width = c.width;
  label.input.height = c.height;
  label.input.all_grey = c.all_grey;
  label.Render(FlagError(c.file, c.format_error != 0));
  const int count = static_cast<int>(c.caption.size());
  EXPECT_EQ(label.Read(c.start, count), c.caption);
  label.ExpectBackgroundOutside(c.start, c.start + 6 * count);
}

std::string InParentheses(const std::string& text) {
  std::string wrapped(1, '(');
  wrapped.append(text);
  wrapped.push_back(')');
  return wrapped;
}

const std::string k27 = "ABCDEFGHIJKLMNOPQRSTUVW.GIF";  // 27 characters: with " 320x200", 35
const std::string k28 = "ABCDEFGHIJKLMNOPQRSTUVWX.GIF";

INSTANTIATE_TEST_SUITE_P(
    Cases, Captions,
    testing::Values(
        // 213 wide: room for 35 cells; 19 cells centred on column 106.
        CaptionCase{"Default", 640, 3, 320, 200, 0, 0, "PICTURE.GIF", "PICTURE.GIF 320x200", 49},
        CaptionCase{"GreyMark", 640, 3, 320, 200, -1, 0, "PICTURE.GIF", "PICTURE.GIF 320x200g", 46},
        CaptionCase{"ExactlyAvailable", 640, 3, 320, 200, 0, 0, k27, k27 + " 320x200", 1},
        CaptionCase{"OneMoreDropsTheSuffix", 640, 3, 320, 200, 0, 0, k28, k28, 22},
        CaptionCase{"LongNameIsCut", 640, 3, 320, 200, 0, 0, k28 + "0123456789",
                    (k28 + "0123456789").substr(0, 35), 1},
        CaptionCase{"FormatErrorInParentheses", 640, 3, 320, 200, 0, -1, "PICTURE.GIF",
                    "(PICTURE.GIF) 320x200", 43},
        // The parentheses count: 25 + 2 + 8 fits, 26 + 2 + 8 does not.
        CaptionCase{"ParenthesesCount", 640, 3, 320, 200, 0, -1, k27.substr(2),
                    InParentheses(k27.substr(2)) + " 320x200", 1},
        CaptionCase{"ParenthesesCountOneMore", 640, 3, 320, 200, 0, -1, k27.substr(1),
                    InParentheses(k27.substr(1)), 22},
        // 20 wide: three cells, never the suffix.
        CaptionCase{"NarrowestCell", 20, 1, 1, 1, 0, 0, "A.GIF", "A.G", 1},
        CaptionCase{"NarrowestCellShortName", 20, 1, 1, 1, 0, 0, "AB", "AB", 4},
        CaptionCase{"WidthAboveSignedRange", 640, 1, 40000, 65535, 0, 0, "X.GIF",
                    "X.GIF 40000x65535", 269},
        CaptionCase{"NoName", 640, 3, 320, 200, 0, 0, "", " 320x200", 82},
        CaptionCase{"LowerCaseAndSigns", 640, 3, 7, 9, 0, 0, "my pic{1}~.gif",
                    "my pic{1}~.gif 7x9", 52}),
    [](const auto& param_info) { return param_info.param.name; });

TEST(Captions, PictureGifEndsItsLastCellAtColumn162) {
  Label label(640, 3);
  label.input.width = 320;
  label.input.height = 200;
  label.Render("PICTURE.GIF");
  ASSERT_EQ(label.Width(), 213);
  // 'P' has ink in its first column, '0' in its fifth; the gap at 162 is blank.
  EXPECT_EQ(label.InkRange(), std::make_pair(49, 161));
  label.ExpectBackgroundOutside(49, 163);
}

TEST(Captions, AControlCharacterIsABlankCellAndAnyOtherWithoutAGlyphABox) {
  Label label(640, 3);
  label.input.width = 1;
  label.input.height = 2;
  label.Render(std::string("A\x01" "B\xe9" "C\x7f", 6));
  // "A?B?C?" + " 1x2": ten cells from 106 - 30.
  const int start = 76;
  EXPECT_EQ(label.Read(start, 10), "A B" + kBox + "C\x7f 1x2");
  for (int x = start + 6; x < start + 12; ++x) {
    for (int r = 0; r < 8; ++r) EXPECT_FALSE(label.Ink(r, x));
  }
  label.ExpectBackgroundOutside(start, start + 60);
}

struct CharacterCase {
  std::string name;
  std::string text;   // the bytes of the caption's name
  std::string shown;  // one cell each, as GlyphName reads it; ' ' for a blank cell
};

class Characters : public testing::TestWithParam<CharacterCase> {};

// A UTF-8 character takes one cell, as a terminal shows it in one column; a
// byte that starts no well-formed sequence is a cell of its own, a box.
TEST_P(Characters, TakeOneCellEach) {
  Label label(640, 3);
  label.input.width = 1;
  label.input.height = 2;
  label.Render(GetParam().text);
  const std::string shown = GetParam().shown + " 1x2";
  int cells = 0;
  for (const char c : shown) cells += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  const int start = 106 - 3 * cells;
  EXPECT_EQ(label.Read(start, cells), shown);
  label.ExpectBackgroundOutside(start, start + 6 * cells);
}

const std::string kB3 = kBox + kBox + kBox;

INSTANTIATE_TEST_SUITE_P(
    Cases, Characters,
    testing::Values(
        CharacterCase{"TwoBytes", "Caf\xc3\xa9" ".gif", "Caf\xc3\xa9.gif"},
        CharacterCase{"LatinExtendedA", "\xc5\x81\xc3\xb3" "d\xc5\xba", "\xc5\x81\xc3\xb3" "d\xc5\xba"},
        CharacterCase{"Greek", "\xce\xa9\xce\xbb", "\xce\xa9\xce\xbb"},
        CharacterCase{"Cyrillic", "\xd0\xae\xd0\xbb\xd1\x8f.gif", "\xd0\xae\xd0\xbb\xd1\x8f.gif"},
        CharacterCase{"ThreeBytesWithoutAGlyph", "\xe2\x82\xac" "5.gif", kBox + "5.gif"},
        CharacterCase{"FourBytes", "a\xf0\x9f\x90\x88" "b.gif", "a" + kBox + "b.gif"},
        // U+0378 lies in the Greek block but has no glyph in the font.
        CharacterCase{"GapInABlock", "\xcd\xb8", kBox},
        CharacterCase{"LeadWithoutItsTail", "x\xc3.gif", "x" + kBox + ".gif"},
        CharacterCase{"CutSequence", "x\xe2\x82", "x" + kBox + kBox},
        CharacterCase{"Latin1Byte", "Caf\xe9" ".gif", "Caf" + kBox + ".gif"},
        CharacterCase{"StrayContinuation", "a\x80\x80" "b", "a" + kBox + kBox + "b"},
        CharacterCase{"OverlongLead", "a\xc0\x80" "b", "a" + kBox + kBox + "b"},
        CharacterCase{"OverlongThreeBytes", "\xe0\x80\xa9", kB3},
        CharacterCase{"Surrogate", "\xed\xa0\x80", kB3},
        CharacterCase{"BeyondTheLastCharacter", "\xf4\x90\x80\x80", kB3 + kBox},
        CharacterCase{"NewlineInAName", "a\nb.gif", "a b.gif"}),
    [](const auto& param_info) { return param_info.param.name; });

// PNG sheets cut a long name in its middle: its start, a '~', its end with at
// least its extension, never inside a character.
TEST(Captions, ALongNameIsCutInTheMiddle) {
  struct Case {
    std::string text;
    std::size_t room;
    std::string cut;
  };
  const Case cases[] = {
      {"holiday_in_thailand_0042.jpg", 23, "holiday_in_th~_0042.jpg"},
      {"holiday_in_thailand_0042.jpg", 28, "holiday_in_thailand_0042.jpg"},  // it fits
      {"short.gif", 9, "short.gif"},
      {"abcdefghij.gif", 8, "abc~.gif"},                     // the extension kept
      {"abcdefghij.gif", 5, "abcde"},                        // no room for it: cut at the end
      {"noextension_at_all", 10, "noexten~ll"},
      {"\xce\xb1\xce\xb2\xce\xb3\xce\xb4\xce\xb5\xce\xb6\xce\xb7.png", 8,
       "\xce\xb1\xce\xb2\xce\xb3~.png"},  // Greek letters: whole characters
      {"\xce\xb1\xce\xb2\xce\xb3\xce\xb4\xce\xb5\xce\xb6\xce\xb7\xce\xb8\xce\xb9\xce\xba\xce\xbb\xce\xbc.png", 15,
       "\xce\xb1\xce\xb2\xce\xb3\xce\xb4\xce\xb5\xce\xb6\xce\xb7\xce\xb8\xce\xb9~\xce\xbc.png"},
      {"(corrupt_file_name.gif)", 12, "(corru~.gif)"},  // the bracket stays with the extension
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CutInTheMiddle(c.text, c.room), c.cut) << c.text << " in " << c.room;
  }
}

TEST(Captions, RoomIsCountedInCharactersNotBytes) {
  Label label(640, 3);  // 35 cells
  label.input.width = 1;
  label.input.height = 2;
  std::string text;
  for (int i = 0; i < 20; ++i) text += "\xc3\xa9";  // 40 bytes, 20 cells
  label.Render(text + "XYZ");
  EXPECT_EQ(label.Read(106 - 3 * 27, 27), text + "XYZ 1x2");
  label.ExpectBackgroundOutside(106 - 3 * 27, 106 + 3 * 27);
}

// Glyphs drawn by hand: '#' ink, '.' background, caption line 0 on top.
std::vector<std::string> Art(Label& label, const std::string& text, int cells) {
  label.Render(text);
  const int start = label.Width() / 2 - 3 * cells;
  std::vector<std::string> rows(8);
  for (int r = 0; r < 8; ++r) {
    for (int x = start; x < start + 6 * cells - 1; ++x) {
      rows[r] += label.Ink(r, x) ? '#' : '.';
    }
  }
  return rows;
}

TEST(Font, DrawsBitZeroOnTopAndDescendersInTheBottomLine) {
  Label label(60);  // 19 cells: a short text and no suffix
  label.input.width = 65535;
  label.input.height = 65535;
  const std::vector<std::string> expected = {
      "..#..........###....#..",  //
      ".#.#........#...#...#..",  //
      "#...#..####.#...#...#..",  //
      "#...#.#...#..###.......",  // the bar is broken in the middle
      "#####.#...#.#...#...#..",  //
      "#...#..####.#...#...#..",  //
      "#...#.....#..###....#..",  //
      ".......###.............",  // only g reaches line 7
  };
  EXPECT_EQ(Art(label, "Ag8|", 4), expected);
}

TEST(Font, OnlyDescendersUseTheBottomRow) {
  for (int n = 0; n < 96; ++n) {
    const char c = static_cast<char>(0x20 + n);
    bool bottom = false;
    for (int j = 0; j < 5; ++j) bottom = bottom || (kAsciiGlyphs[n][j] & 0x80) != 0;
    const bool descender = c == 'g' || c == 'p' || c == 'q' || c == 'y';
    EXPECT_EQ(bottom, descender) << c;
  }
  for (int j = 0; j < 5; ++j) EXPECT_EQ(kAsciiGlyphs[0][j], 0) << "space";
}

TEST(Font, GlyphsAreAllDifferent) {
  for (int a = 0; a < 96; ++a) {
    for (int b = a + 1; b < 96; ++b) {
      EXPECT_FALSE(std::equal(kAsciiGlyphs[a], kAsciiGlyphs[a] + 5, kAsciiGlyphs[b]))
          << static_cast<char>(0x20 + a) << " " << static_cast<char>(0x20 + b);
    }
  }
}

TEST(Font, DrawsABoxForACharacterWithoutAGlyph) {
  Label label(60);
  label.input.width = 65535;
  label.input.height = 65535;
  // A, the euro sign (no glyph), Cyrillic Zhe from the 5x8 font.
  const std::vector<std::string> expected = {
      "..#..............",  //
      ".#.#..####..#.#.#",  //
      "#...#.#..#..#.#.#",  //
      "#...#.#..#...###.",  //
      "#####.#..#..#.#.#",  //
      "#...#.#..#..#.#.#",  //
      "#...#.####..#.#.#",  //
      ".................",  //
  };
  EXPECT_EQ(Art(label, "A\xe2\x82\xac\xd0\x96", 3), expected);
}

bool InBlocks(char32_t code) {
  return (code >= 0xA0 && code <= 0x17F) || (code >= 0x370 && code <= 0x4FF);
}

TEST(Font, WideGlyphsAreInCharacterOrderAndNoneIsTheBox) {
  ASSERT_GT(kWideGlyphCount, 0u);
  for (std::size_t n = 0; n < kWideGlyphCount; ++n) {
    const WideGlyph& glyph = kWideGlyphs[n];
    EXPECT_TRUE(InBlocks(glyph.character)) << std::hex << static_cast<unsigned>(glyph.character);
    if (n > 0) {
      EXPECT_LT(kWideGlyphs[n - 1].character, glyph.character) << n;
    }
    EXPECT_FALSE(std::equal(glyph.columns, glyph.columns + 5, kMissingGlyph))
        << std::hex << static_cast<unsigned>(glyph.character);
  }
  for (int n = 0; n < 96; ++n) {
    EXPECT_FALSE(std::equal(kAsciiGlyphs[n], kAsciiGlyphs[n] + 5, kMissingGlyph)) << n;
  }
}

// The glyphs as Pillow's PCF reader takes them from the font file: code point
// to column bytes, or no entry's columns when the font lacks the character.
std::map<char32_t, std::vector<int>> GlyphsReadByPillow(const std::string& font,
                                                        std::string* error) {
  const testing_support::ProgramResult read = testing_support::Run(testing_support::Command(
      {"/usr/bin/python3", TESSELLA_SOURCE_DIR "/tests/support/font_glyphs.py", font}));
  if (read.status != 0) *error = read.err;
  std::map<char32_t, std::vector<int>> glyphs;
  std::istringstream lines(read.out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string code;
    fields >> code;
    std::vector<int>& columns = glyphs[static_cast<char32_t>(std::stoul(code, nullptr, 16))];
    for (std::string column; fields >> column && column != "none";) {
      columns.push_back(std::stoi(column, nullptr, 16));
    }
  }
  return glyphs;
}

TEST(Font, GlyphsBeyondAsciiAreThoseOfThe5x8FontFile) {
  const std::string font = "/usr/share/fonts/X11/misc/5x8.pcf.gz";
  if (!std::filesystem::exists(font) ||
      testing_support::Run(testing_support::Command({"/usr/bin/python3", "-c", "import PIL"}))
              .status != 0) {
    GTEST_SKIP() << "needs xfonts-base and Pillow (scripts/deps.sh)";
  }
  std::string error;
  const std::map<char32_t, std::vector<int>> expected = GlyphsReadByPillow(font, &error);
  ASSERT_TRUE(error.empty()) << error;
  int latin1 = 0;
  for (const auto& [code, columns] : expected) {
    ASSERT_TRUE(InBlocks(code)) << std::hex << static_cast<unsigned>(code);
    latin1 += code <= 0xFF;
    const std::uint8_t* glyph = GlyphOf(code);
    ASSERT_NE(glyph, nullptr);
    const std::vector<int> drawn(glyph, glyph + 5);
    if (columns.empty()) {
      EXPECT_TRUE(std::equal(glyph, glyph + 5, kMissingGlyph)) << std::hex << static_cast<unsigned>(code);
    } else {
      EXPECT_EQ(drawn, columns) << std::hex << static_cast<unsigned>(code);
    }
  }
  // The eight-bit sets the reader takes cover every Latin-1 character and most
  // of the others.
  EXPECT_EQ(latin1, 96);
  EXPECT_GE(expected.size(), 350u);
}

// The committed table is what its maker makes of the font file today.
TEST(Font, TheTableIsTheGeneratorsOutput) {
  const std::string font = "/usr/share/fonts/X11/misc/5x8.pcf.gz";
  if (!std::filesystem::exists(font)) GTEST_SKIP() << "needs xfonts-base (scripts/deps.sh)";
  const testing_support::ProgramResult made = testing_support::Run(testing_support::Command(
      {"/usr/bin/python3", TESSELLA_SOURCE_DIR "/tools/make_font_table.py", font}));
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(made.out, testing_support::ReadFile(TESSELLA_SOURCE_DIR "/tessella/font_5x8.cpp"));
}

TEST(FlagError, WrapsTheNameOnlyAfterAFormatError) {
  EXPECT_EQ(FlagError("CAT.GIF", false), "CAT.GIF");
  EXPECT_EQ(FlagError("CAT.GIF", true), "(CAT.GIF)");
  const std::string long_name(300, 'N');
  EXPECT_EQ(FlagError(long_name, true), InParentheses(long_name));
}

TEST(AllocateCaption, MakesEightNearRequestsOfACellsWidth) {
  const Layout layout = testing_support::LayoutOf({});
  host::Heap heap(5 * 213, host::kNoBudget);
  Memory memory(heap);
  Caption caption;
  AllocateCaption(caption, memory, layout);
  for (int r = 0; r < 8; ++r) EXPECT_EQ(caption.lines[r] != nullptr, r < 5) << r;
  EXPECT_EQ(memory.shortfall().near_bytes, 3u * 213u);
  EXPECT_EQ(memory.shortfall().bytes, 3u * 213u);
}

}  // namespace
