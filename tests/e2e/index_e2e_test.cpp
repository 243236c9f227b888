// /INDEX end to end: the TSV against the sheets (each rectangle holds its
// file's cell and caption), the statuses of names that made no cell, names
// with blanks, quotes, tabs, line feeds and bytes that are no UTF-8, the page's
// image maps, and GIF sheets made flat.
#include <gtest/gtest.h>
#include <png.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/gif_files.h"
#include "tests/support/run_program.h"
#include "tests/support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
namespace ts = testing_support;

// A PNG's pixels as 8-bit RGB, through libpng's simplified reader.
struct Pixels {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;
  ts::Rgb at(int x, int y) const {
    const std::size_t i = 3 * (static_cast<std::size_t>(y) * width + x);
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
  }
};

std::optional<Pixels> ReadPng(const std::string& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return std::nullopt;
  image.format = PNG_FORMAT_RGB;
  Pixels pixels;
  pixels.width = static_cast<int>(image.width);
  pixels.height = static_cast<int>(image.height);
  pixels.rgb.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.rgb.data(), 0, nullptr)) return std::nullopt;
  return pixels;
}

std::vector<std::string> Split(const std::string& line, char separator) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (std::size_t at = line.find(separator); at != std::string::npos; at = line.find(separator, start)) {
    fields.push_back(line.substr(start, at - start));
    start = at + 1;
  }
  fields.push_back(line.substr(start));
  return fields;
}

// A name of the run: its file's content, how the index shows it, and the status it gets.
struct Name {
  std::string name;     // as given on standard input (NUL-separated)
  std::string shown;    // its TSV field
  const char* status;
  std::optional<ts::Rgb> colour = std::nullopt;  // a one-colour picture
  std::string content = {};                      // otherwise the file's bytes, if any
};

std::vector<Name> Names() {
  return {
      {"plain.gif", "plain.gif", "ok", ts::Rgb{200, 40, 40}},
      {"with blanks.gif", "with blanks.gif", "ok", ts::Rgb{40, 200, 40}},
      {"\"quoted\" 'too'.gif", "\"quoted\" 'too'.gif", "ok", ts::Rgb{40, 40, 200}},
      {"tab\there.gif", "tab\\there.gif", "ok", ts::Rgb{200, 200, 40}},
      {"missing.gif", "missing.gif", "missing"},
      {"line\nfeed.gif", "line\\nfeed.gif", "ok", ts::Rgb{40, 200, 200}},
      {"notes.txt", "notes.txt", "not a picture", std::nullopt, "just some words"},
      {"bad\xff\xfe.gif", "bad\\xFF\\xFE.gif", "ok", ts::Rgb{200, 40, 200}},
      {"caf\xc3\xa9.gif", "caf\xc3\xa9.gif", "ok", ts::Rgb{120, 90, 30}},
      {"cut.gif", "cut.gif", "format error"},
  };
}

TEST(Index, TsvRectanglesHoldTheirFilesCellsAndCaptions) {
  ts::ScratchDir dir;
  std::string input;
  for (const Name& n : Names()) {
    input += n.name + '\0';
    if (n.colour) {
      ASSERT_TRUE(ts::WriteWithGiflib(dir / n.name, ts::OneColourGif(317, 228, *n.colour)));
    } else if (!n.content.empty()) {
      dir.Write(n.name, n.content);
    }
  }
  // A GIF cut short in its image data: a cell in brackets.
  ASSERT_TRUE(ts::WriteWithGiflib(dir / "whole.gif", ts::OneColourGif(317, 228, {90, 90, 90})));
  const std::string whole = ts::ReadFile(dir / "whole.gif");
  dir.Write("cut.gif", whole.substr(0, whole.size() / 2));

  const ts::ProgramResult run = ts::RunTessella(dir.path(), {"sheet001.png", "/ROWS=2", "/INDEX", "-0"}, input);
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  const std::vector<std::string> lines = ts::Lines(ts::ReadFile(dir / "sheet.tsv"));
  const std::vector<Name> names = Names();
  ASSERT_EQ(lines.size(), names.size() + 1);
  EXPECT_EQ(lines[0],
            "sheet\tcolumn\trow\tx\ty\twidth\theight\tname\tpath\tformat\tpicture width\tpicture height"
            "\tframes\tstatus\tmessage");
  std::map<std::string, Pixels> sheets;
  int cells = 0;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const Name& n = names[i];
    SCOPED_TRACE(n.shown);
    const std::vector<std::string> f = Split(lines[i + 1], '\t');
    ASSERT_EQ(f.size(), 15u) << lines[i + 1];
    EXPECT_EQ(f[7], n.shown);
    EXPECT_EQ(f[13], n.status);
    const bool placed = n.colour.has_value() || std::string(n.status) == "format error";
    if (!placed) {
      EXPECT_EQ(f[0], "");
      EXPECT_NE(f[14], "");  // why
      continue;
    }
    EXPECT_EQ(f[9], "GIF");
    EXPECT_EQ(f[10] + "x" + f[11], "317x228");
    // The cells in input order, four a sheet.
    EXPECT_EQ(f[0], "sheet00" + std::to_string(cells / 4 + 1) + ".png");
    EXPECT_EQ(std::stoi(f[1]), cells % 4 % 2);
    EXPECT_EQ(std::stoi(f[2]), cells % 4 / 2);
    ++cells;
    const int x = std::stoi(f[3]), y = std::stoi(f[4]), w = std::stoi(f[5]), h = std::stoi(f[6]);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 240);
    if (!sheets.count(f[0])) {
      const std::optional<Pixels> read = ReadPng(dir / f[0]);
      ASSERT_TRUE(read);
      sheets[f[0]] = *read;
    }
    const Pixels& sheet = sheets[f[0]];
    if (n.colour) {
      // The picture fills the rectangle inside its border.
      EXPECT_EQ(sheet.at(x + 1, y + 1), *n.colour);
      EXPECT_EQ(sheet.at(x + w - 3, y + h - 13), *n.colour);
    }
    // The caption: glyphs drawn black on the frame's grey in the rectangle's last rows.
    int black = 0;
    for (int row = y + h - 10; row < y + h - 2; ++row) {
      for (int column = x; column < x + w - 1; ++column) black += sheet.at(column, row) == ts::Rgb{0, 0, 0};
    }
    EXPECT_GT(black, 20);
    EXPECT_EQ(sheet.at(x + 2, y + h - 10), (ts::Rgb{128, 128, 128}));
  }
  EXPECT_EQ(cells, 8);
  // The page holds both sheets and every cell's area.
  const std::string html = ts::ReadFile(dir / "sheet.html");
  EXPECT_NE(html.find("src=\"sheet001.png\""), std::string::npos);
  EXPECT_NE(html.find("src=\"sheet002.png\""), std::string::npos);
  EXPECT_EQ(html.find("<script"), std::string::npos);
  std::size_t areas = 0;
  for (std::size_t at = html.find("<area "); at != std::string::npos; at = html.find("<area ", at + 1)) ++areas;
  EXPECT_EQ(areas, 8u);
  EXPECT_NE(html.find("title=\"&quot;quoted&quot; 'too'.gif\""), std::string::npos);
  EXPECT_NE(html.find("title=\"bad\\xFF\\xFE.gif\""), std::string::npos);
  EXPECT_NE(html.find("%22quoted%22%20%27too%27.gif\""), std::string::npos);
}

// GIF sheets with an index are flat, so that a browser shows them whole; the
// index is written after a break too, and holds the names whose turn came.
TEST(Index, GifSheetsAreFlatAndABreakStillWritesIt) {
  ts::ScratchDir dir;
  ASSERT_TRUE(ts::WriteWithGiflib(dir / "a.gif", ts::OneColourGif(100, 80, {10, 200, 30})));
  {
    const ts::ProgramResult run = ts::RunTessella(dir.path(), {"g001", "/INDEX"}, "a.gif a.gif missing.gif\n");
    ASSERT_EQ(run.status, 0) << run.err;
    const auto sheet = ts::DecodeWithGiflib(dir / "g001.gif");
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->frames.size(), 1u);
    EXPECT_EQ(ts::Lines(ts::ReadFile(dir / "g.tsv")).size(), 4u);
    EXPECT_TRUE(fs::exists(dir / "g.html"));
  }
  {
    ts::ProgramRun run = ts::TessellaRun(dir.path(), {"b001.png", "/INDEX"}, "a.gif\nmissing.gif\na.gif\n");
    run.stdin_mode = ts::Input::Pipe;
    ts::Program program(run);
    program.ReadUntil("Processing:  a.gif...Done\nProcessing:  a.gif...Done\n");
    program.Signal(SIGINT);
    program.CloseInput();
    program.Wait();
    const std::vector<std::string> lines = ts::Lines(ts::ReadFile(dir / "b.tsv"));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(Split(lines[2], '\t')[13], "missing");
    EXPECT_TRUE(fs::exists(dir / "b.html"));
    EXPECT_TRUE(ts::TemporariesLeft(dir.path()).empty());
  }
}

}  // namespace
