// Known-bad input files through the built program, each with the outcome it must
// have: the message after "Processing:", the exit status, and the cell written.
// The hand-made files are tests/data/bad/*.hex (hex bytes, explained byte by
// byte); the families below are made from tiny.hex or written code by code.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/gif_bytes.h"
#include "tests/support/gif_files.h"
#include "tests/support/run_program.h"
#include "tests/support/scratch_dir.h"


namespace {

using testing_support::CodeWriter;
using testing_support::GifFrame;
using testing_support::ScratchDir;

using Bytes = std::vector<std::uint8_t>;

enum class Message { None, Decompress, NotGif };
enum class Cell { None, Tiny, Uniform, Any };  // Tiny: exactly the cell of tiny.hex

struct Case {
  std::string name;
  Bytes bytes;
  Message message;
  Cell cell;
};

std::string Field(const std::string& text, const std::string& key) {
  const std::size_t at = text.find("# " + key + ": ");
  if (at == std::string::npos) return "";
  const std::size_t from = at + key.size() + 4;
  return text.substr(from, text.find('\n', from) - from);
}

Case FromHexFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  Case c{path.stem().string(), {}, Message::None, Cell::Any};
  bool whole = false;
  c.bytes = testing_support::BytesFromHex(text, &whole);
  EXPECT_TRUE(whole) << path << ": an odd number of hex digits";
  const std::string message = Field(text, "message"), cell = Field(text, "cell");
  c.message = message == "decompress" ? Message::Decompress
              : message == "notgif"   ? Message::NotGif
                                      : Message::None;
  EXPECT_TRUE(message == "none" || message == "decompress" || message == "notgif") << path;
  c.cell = cell == "tiny" ? Cell::Tiny : cell == "uniform" ? Cell::Uniform
           : cell == "none" ? Cell::None : Cell::Any;
  EXPECT_TRUE(cell == "tiny" || cell == "uniform" || cell == "none" || cell == "any") << path;
  return c;
}

const std::filesystem::path kBadFolder = std::filesystem::path(TESSELLA_SOURCE_DIR) / "tests/data/bad";

std::vector<Case> HandMade() {
  std::vector<Case> cases;
  for (const auto& entry : std::filesystem::directory_iterator(kBadFolder)) {
    if (entry.path().extension() == ".hex") cases.push_back(FromHexFile(entry.path()));
  }
  std::sort(cases.begin(), cases.end(), [](const Case& a, const Case& b) { return a.name < b.name; });
  return cases;
}

Bytes Tiny() { return FromHexFile(kBadFolder / "tiny.hex").bytes; }

// Offsets in tiny.hex: the image descriptor's introducer, and the data byte that
// completes the end code.
constexpr std::size_t kTinyImage = 19;
constexpr std::size_t kTinyEndCode = 32;
constexpr std::size_t kTinyCodeSize = 29;

// tiny.hex cut after every length.
std::vector<Case> Truncations() {
  const Bytes tiny = Tiny();
  std::vector<Case> cases;
  for (std::size_t length = 0; length < tiny.size(); ++length) {
    Case c{"cut at " + std::to_string(length), Bytes(tiny.begin(), tiny.begin() + length),
           Message::None, Cell::Uniform};
    if (length < 3) {
      c.message = Message::NotGif;
      c.cell = Cell::None;
    } else if (length > kTinyImage && length <= kTinyEndCode) {
      c.message = Message::Decompress;  // the image data ends before its end code
    } else if (length > kTinyEndCode) {
      c.cell = Cell::Tiny;              // only the terminator or the trailer is missing
    }
    cases.push_back(c);
  }
  return cases;
}

// tiny.hex with every minimum code size byte. Its data bytes 8C 53 read, low bits
// first, as 0 0 1 1 0 0 0 1 1 1 0 0 1 0 1 0; at each size that gives:
//   3: 12 (4 bits) in the first-code state, not a root of 8: bad
//   4: 12, then 28 (5 bits) beyond the next free code 19: bad
//   5: 12, 14 (6 bits), then the terminator: sound
//   6: 12, 39 (7 bits), then the terminator: sound
//   7: 140 (8 bits) in the first-code state, not a root of 128: bad
//   8: 396 (9 bits), not a root of 256: bad
// and every size below 2 or above 8 stops the image before any code.
std::vector<Case> CodeSizes() {
  std::vector<Case> cases;
  for (int size = 0; size < 256; ++size) {
    Bytes bytes = Tiny();
    bytes[kTinyCodeSize] = static_cast<std::uint8_t>(size);
    Case c{"code size " + std::to_string(size), bytes, Message::Decompress, Cell::Uniform};
    if (size == 2) c = {c.name, bytes, Message::None, Cell::Tiny};
    if (size == 5 || size == 6) c = {c.name, bytes, Message::None, Cell::Any};
    if (size == 3 || size == 4 || size == 7 || size == 8) c.cell = Cell::Any;
    cases.push_back(c);
  }
  return cases;
}

// A file of one image of `width` by `height` in the codes written so far, ended
// with the end code, on a table of 2 ^ minimum code size reds.
Bytes WholeFile(int width, int height, CodeWriter& writer) {
  writer.End();
  const int size = writer.min_code_size();
  std::vector<testing_support::Rgb> table;
  for (int i = 0; i < 1 << size; ++i) table.push_back({static_cast<std::uint8_t>(i * 255 >> size), 0, 0});
  const Bytes data = writer.ImageData();
  return testing_support::OneImageFile(static_cast<unsigned>(width), static_cast<unsigned>(height), table,
                                       data, "87a")
      .bytes;
}

// Streams whose table fills up to 4096 codes and that go on without a clear code:
// decoding goes on with 12-bit codes and the entries there are, and is sound.
// giflib must read each as the pixels it was written for.
std::vector<Case> FullTables() {
  std::vector<Case> cases;
  for (const int size : {2, 8}) {
    for (const bool clear_after : {false, true}) {
      CodeWriter writer(size);
      writer.Clear();
      Bytes pixels;
      for (int i = 0; writer.slot() < 4096; ++i) {
        writer.Code(i % 2);
        pixels.push_back(static_cast<std::uint8_t>(i % 2));
      }
      // Entry k was added by code i = k - first_free + 1: the string (i - 1) % 2, i % 2.
      const int first_free = (1 << size) + 2;
      for (int k = 4095; k > 4095 - 600; k -= 2) {
        writer.Code(k);
        const int i = k - first_free + 1;
        pixels.insert(pixels.end(), {static_cast<std::uint8_t>((i - 1) % 2),
                                     static_cast<std::uint8_t>(i % 2)});
      }
      if (clear_after) {
        writer.Clear();
        for (int i = 0; i < 40; ++i) writer.Code(1);
        pixels.insert(pixels.end(), 40, 1);
      }
      const int width = static_cast<int>(pixels.size());
      const Bytes file = WholeFile(width, 1, writer);
      const auto theirs = testing_support::DecodeBytesWithGiflib(std::string(file.begin(), file.end()));
      EXPECT_TRUE(theirs && theirs->frames.size() == 1 && theirs->frames[0].pixels == pixels)
          << "giflib reads the stream otherwise";
      cases.push_back({"full table, size " + std::to_string(size) + (clear_after ? ", then a clear" : ""),
                       file, Message::None, Cell::Any});
    }
  }
  return cases;
}

// Codes beyond the next free code, counted for the whole file: a count kept in 16
// bits would wrap round to 0 at 65536 and pass the file as sound.
std::vector<Case> ManyBadCodes() {
  std::vector<Case> cases;
  for (const int bad : {1, 32767, 32768, 65536}) {
    CodeWriter writer(2);
    writer.Clear();
    writer.Code(1);               // one white pixel after the leading clear
    writer.Clear();
    for (int i = 0; i < bad; ++i) writer.Raw(7);  // in the first-code state: bad, no entry
    cases.push_back({std::to_string(bad) + " bad codes", WholeFile(4, 2, writer),
                     Message::Decompress, Cell::Any});
  }
  return cases;
}

struct Sampled {
  int status = -1;
  std::vector<std::string> progress;  // per case, the text after "Processing:  NAME..."
  std::vector<const GifFrame*> cells; // per case, its cell or null
  std::vector<testing_support::GifImage> sheets;
  std::string err;
};

// The picture of a cell at /ROWS=16 on the default sheet: 640 / 16 - 3 by 480 / 16 - 12.
constexpr int kSampleWidth = 37;
constexpr int kSampleHeight = 18;

// One run of the program over all cases, 256 cells to a sheet, in 8-bit grey.
Sampled SampleAll(const ScratchDir& dir, const std::vector<Case>& cases) {
  std::string names;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string name = "case" + std::to_string(i) + ".gif";
    dir.Write(name, std::string(cases[i].bytes.begin(), cases[i].bytes.end()));
    names += name + "\n";
  }
  testing_support::ProgramRun run;
  run.args = {TESSELLA_BINARY, "s001", "/GREY=8", "/ROWS=16"};
  run.input = names;
  run.directory = dir.path();
  run.env["TEMP"] = dir.path();
  const testing_support::ProgramResult result = testing_support::Run(run);
  Sampled sampled;
  sampled.status = result.status;
  sampled.err = result.err;
  for (int sheet = 1;; ++sheet) {
    char name[16];
    std::snprintf(name, sizeof name, "s%03d.gif", sheet);
    if (!std::filesystem::exists(dir / name)) break;
    auto decoded = testing_support::DecodeWithGiflib(dir / name);
    EXPECT_TRUE(decoded) << name;
    if (decoded) sampled.sheets.push_back(*decoded);
  }
  std::vector<const GifFrame*> frames;
  for (const auto& sheet : sampled.sheets) {
    for (const GifFrame& frame : sheet.frames) frames.push_back(&frame);
  }
  std::size_t next_frame = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string marker = "Processing:  case" + std::to_string(i) + ".gif...";
    const std::size_t at = result.out.find(marker);
    std::string text = "<missing>";
    if (at != std::string::npos) {
      const std::size_t from = at + marker.size();
      std::size_t next = result.out.find("Processing:", from);
      next = std::min(next, result.out.find("Created output file:", from));
      text = result.out.substr(from, (next == std::string::npos ? result.out.size() : next) - from);
    }
    sampled.progress.push_back(text);
    const bool written = text.size() >= 5 && text.substr(text.size() - 5) == "Done\n";
    sampled.cells.push_back(written && next_frame < frames.size() ? frames[next_frame++] : nullptr);
  }
  EXPECT_EQ(next_frame, frames.size()) << "cells without a case";
  return sampled;
}

// The cell's picture (inside its frame) in one colour.
bool Uniform(const GifFrame& cell, int sample_width, int sample_height) {
  for (int y = 1; y <= sample_height; ++y) {
    for (int x = 1; x <= sample_width; ++x) {
      if (cell.at(x, y) != cell.at(1, 1)) return false;
    }
  }
  return true;
}

void ExpectOutcomes(const std::vector<Case>& cases) {
  ScratchDir dir;
  std::vector<Case> all = {Case{"tiny", Tiny(), Message::None, Cell::Tiny}};
  all.insert(all.end(), cases.begin(), cases.end());
  const Sampled sampled = SampleAll(dir, all);
  EXPECT_EQ(sampled.status, 0) << sampled.err;  // no bad file stops the run
  EXPECT_EQ(sampled.err, "");
  ASSERT_NE(sampled.cells[0], nullptr);
  const GifFrame& tiny = *sampled.cells[0];
  ASSERT_FALSE(Uniform(tiny, kSampleWidth, kSampleHeight));
  for (std::size_t i = 1; i < all.size(); ++i) {
    const Case& c = all[i];
    SCOPED_TRACE(c.name);
    const std::string expected = c.message == Message::NotGif     ? "Not a valid GIF file\n"
                                 : c.message == Message::Decompress ? "Error during decompress\nDone\n"
                                                                    : "Done\n";
    EXPECT_EQ(sampled.progress[i], expected);
    const GifFrame* cell = sampled.cells[i];
    EXPECT_EQ(cell == nullptr, c.cell == Cell::None);
    if (cell == nullptr) continue;
    ASSERT_EQ(cell->width, tiny.width);
    ASSERT_EQ(cell->height, tiny.height);
    if (c.cell == Cell::Uniform) {
      EXPECT_TRUE(Uniform(*cell, kSampleWidth, kSampleHeight));
    }
    if (c.cell == Cell::Tiny) {
      // The caption names the file, so only the picture is compared.
      for (int y = 0; y <= kSampleHeight; ++y) {
        for (int x = 0; x <= kSampleWidth; ++x) ASSERT_EQ(cell->at(x, y), tiny.at(x, y)) << x << "," << y;
      }
    }
  }
}

TEST(BadInput, HandMadeFiles) {
  const std::vector<Case> cases = HandMade();
  ASSERT_GE(cases.size(), 23u);
  ExpectOutcomes(cases);
}

TEST(BadInput, CutAtEveryLength) { ExpectOutcomes(Truncations()); }

TEST(BadInput, EveryMinimumCodeSize) { ExpectOutcomes(CodeSizes()); }

TEST(BadInput, TablesFullWithoutClearCodes) { ExpectOutcomes(FullTables()); }

TEST(BadInput, BadCodesNeverCountBackToZero) { ExpectOutcomes(ManyBadCodes()); }

}  // namespace
