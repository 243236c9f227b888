// The index page in headless Chromium: the screenshot shows every sheet of the
// run pixel for pixel, one under the other, and every area of the image maps
// is its cell's rectangle (its caption in the rectangle's last rows), links to
// its file and is titled with the name.
#include <gtest/gtest.h>
#include <png.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/browser.h"
#include "tests/support/gif_files.h"
#include "tests/support/run_program.h"
#include "tests/support/scratch_dir.h"

namespace {

namespace ts = testing_support;

std::optional<ts::RgbPicture> ReadPng(const std::string& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return std::nullopt;
  image.format = PNG_FORMAT_RGB;
  std::vector<std::uint8_t> rgb(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) return std::nullopt;
  ts::RgbPicture picture;
  picture.width = static_cast<int>(image.width);
  picture.height = static_cast<int>(image.height);
  for (std::size_t i = 0; i < rgb.size(); i += 3) picture.pixels.push_back({rgb[i], rgb[i + 1], rgb[i + 2]});
  return picture;
}

ts::GifImage Gradient(int width, int height, int seed) {
  ts::GifImage image;
  image.width = width;
  image.height = height;
  for (int i = 0; i < 256; ++i) {
    image.global_colors.push_back({static_cast<std::uint8_t>(i), static_cast<std::uint8_t>((i * seed) & 255),
                                   static_cast<std::uint8_t>(255 - i)});
  }
  ts::GifFrame frame;
  frame.width = width;
  frame.height = height;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) frame.pixels.push_back(static_cast<std::uint8_t>((x + y * seed) & 255));
  }
  image.frames.push_back(frame);
  return image;
}

// The value of attribute `name` in the tag that starts at `at`.
std::string Attribute(const std::string& html, std::size_t at, const std::string& name) {
  const std::size_t end = html.find('>', at);
  const std::size_t start = html.find(" " + name + "=\"", at);
  if (start == std::string::npos || start > end) return {};
  const std::size_t value = start + name.size() + 3;
  return html.substr(value, html.find('"', value) - value);
}

TEST(IndexPage, ShowsEverySheetAndACellsRectangleForEachArea) {
  ts::ScratchDir dir;
  std::string names;
  for (int k = 0; k < 6; ++k) {
    const std::string name = "picture " + std::to_string(k) + ".gif";
    ASSERT_TRUE(ts::WriteWithGiflib(dir / name, Gradient(200 + 10 * k, 150, k + 3)));
    names += "\"" + name + "\"\n";
  }
  const ts::ProgramResult run =
      ts::RunTessella(dir.path(), {"page01.png", "/INDEX", "/WIDTH=400", "/HEIGHT=300", "/ROWS=2"}, names);
  ASSERT_EQ(run.status, 0) << run.err;
  const std::optional<ts::RgbPicture> sheets[2] = {ReadPng(dir / "page01.png"), ReadPng(dir / "page02.png")};
  ASSERT_TRUE(sheets[0] && sheets[1]);
  constexpr int kGap = 8;  // the page's space under each sheet
  std::string dom;
  const ts::BrowserView view = ts::ShowPageInBrowser(dir / "page.html", 400, 2 * (300 + kGap), dom);
  if (view.unavailable) GTEST_SKIP() << view.why;
  ASSERT_TRUE(view.screenshot) << view.why;
  long differing = 0;
  for (int s = 0; s < 2; ++s) {
    for (int y = 0; y < 300; ++y) {
      for (int x = 0; x < 400; ++x) differing += !(view.screenshot->at(x, s * (300 + kGap) + y) == sheets[s]->at(x, y));
    }
  }
  EXPECT_EQ(differing, 0);

  // Every area as Chromium parsed it, against the TSV and the sheet's caption.
  const std::vector<std::string> lines = ts::Lines(ts::ReadFile(dir / "page.tsv"));
  ASSERT_EQ(lines.size(), 7u);
  std::size_t at = dom.find("<area");
  for (int k = 0; k < 6; ++k, at = dom.find("<area", at + 1)) {
    SCOPED_TRACE(k);
    ASSERT_NE(at, std::string::npos);
    const std::string name = "picture " + std::to_string(k) + ".gif";
    EXPECT_EQ(Attribute(dom, at, "title"), name);
    EXPECT_EQ(Attribute(dom, at, "alt"), name);
    EXPECT_EQ(Attribute(dom, at, "href"), "file://" + dir.path() + "/picture%20" + std::to_string(k) + ".gif");
    const int column = k % 4 % 2, row = k % 4 / 2;
    const int left = column * 200, top = row * 150;
    EXPECT_EQ(Attribute(dom, at, "coords"), std::to_string(left) + "," + std::to_string(top) + "," +
                                                 std::to_string(left + 200) + "," + std::to_string(top + 150));
    EXPECT_NE(lines[static_cast<std::size_t>(k) + 1].find("\t" + std::to_string(left) + "\t" + std::to_string(top) +
                                                          "\t200\t150\t" + name + "\t"),
              std::string::npos)
        << lines[static_cast<std::size_t>(k) + 1];
    // The caption's glyphs in the rectangle's last rows, on the sheet the area belongs to.
    const ts::RgbPicture& sheet = *sheets[k / 4];
    int black = 0;
    for (int y = top + 150 - 10; y < top + 150 - 2; ++y) {
      for (int x = left; x < left + 199; ++x) black += sheet.at(x, y) == ts::Rgb{0, 0, 0};
    }
    EXPECT_GT(black, 30);
  }
}

}  // namespace
