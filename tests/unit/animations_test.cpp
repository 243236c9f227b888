// The animation fixtures are what they say they are, read back with giflib:
// image counts, versions, transparent indices, disposal methods, first images.
#include <gtest/gtest.h>

#include <set>

#include "tests/support/animations.h"
#include "tests/support/scratch_dir.h"

namespace {

namespace ts = testing_support;

const ts::Rgb kWhite{255, 255, 255};

// A browser's view of the first image: white, then its opaque pixels.
ts::RgbPicture WhiteViewOfFirst(const ts::GifImage& image, int transparent) {
  // The whole screen starts white, so pixels the first image does not cover stay white.
  ts::RgbPicture view{image.width, image.height,
                      std::vector<ts::Rgb>(static_cast<std::size_t>(image.width) * image.height, kWhite)};
  const ts::GifFrame& first = image.frames.at(0);
  // An image's own colour table takes precedence over the global one.
  const auto& table = first.local_colors.empty() ? image.global_colors : first.local_colors;
  for (int y = 0; y < first.height; ++y) {
    for (int x = 0; x < first.width; ++x) {
      // A negative `transparent` matches no pixel index, so every pixel is then drawn. Pixels past
      // the right or bottom edge are dropped: on a screen 10 wide, an image at left 8 shows only
      // its columns 0 and 1.
      if (first.at(x, y) == transparent || first.left + x >= image.width || first.top + y >= image.height) continue;
      // Row by row position on the screen: with width 10, left 3 and top 2, image pixel (4, 1)
      // lands at 3 * 10 + 3 + 4 = 37.
      view.pixels[static_cast<std::size_t>(first.top + y) * image.width + first.left + x] = table.at(first.at(x, y));
    }
  }
  return view;
}

std::vector<ts::Animation> Fixtures(const ts::ScratchDir& dir) {
  std::string error;
  std::vector<ts::Animation> animations = ts::MakeAnimations(dir.path(), &error);
  // An empty list is recorded as a failure here, since the callers' loops would otherwise run over
  // nothing and pass.
  EXPECT_FALSE(animations.empty()) << error;
  return animations;
}

// Decodes each file and compares it with its listing: the pictures through giflib, the version
// from the raw bytes, and transparency and disposal through the image controls.
TEST(Animations, EachFileHoldsWhatItsListingSays) {
  if (!ts::AnimationToolsPresent()) GTEST_SKIP() << "no ImageMagick, gifsicle or Pillow";
  ts::ScratchDir dir;
  for (const ts::Animation& a : Fixtures(dir)) {
    SCOPED_TRACE(a.name);
    std::string error;
    const auto image = ts::DecodeWithGiflib(a.path, &error);
    ASSERT_TRUE(image) << error;
    EXPECT_EQ(static_cast<int>(image->frames.size()), a.images);
    // A GIF file opens with six bytes, the signature and the version, such as GIF89a.
    EXPECT_EQ(ts::ReadFile(a.path).substr(0, 6), "GIF" + a.version);
    const std::vector<ts::ImageControl> controls = ts::ReadImageControls(a.path);
    // One control per image is required, so that the disposals collected below line up with the
    // images.
    ASSERT_EQ(controls.size(), image->frames.size());
    bool transparency = false;
    std::vector<int> disposals;
    for (const ts::ImageControl& c : controls) {
      // One image with a transparent index, 0 included, is enough to mark the whole file.
      transparency = transparency || c.transparent >= 0;
      disposals.push_back(c.disposal);
    }
    EXPECT_EQ(transparency, a.transparency);
    // An empty list in the listing makes no claim about disposal, so nothing is compared.
    if (!a.disposals.empty()) {
      EXPECT_EQ(disposals, a.disposals);
    }
  }
}

TEST(Animations, FirstImageAloneAndItsViewOnWhite) {
  if (!ts::AnimationToolsPresent()) GTEST_SKIP() << "no ImageMagick, gifsicle or Pillow";
  ts::ScratchDir dir;
  for (const ts::Animation& a : Fixtures(dir)) {
    SCOPED_TRACE(a.name);
    const auto whole = ts::DecodeWithGiflib(a.path);
    const auto first = ts::DecodeWithGiflib(a.first_path);
    ASSERT_TRUE(whole && first);
    ASSERT_EQ(first->frames.size(), 1u);
    EXPECT_EQ(first->width, whole->width);
    EXPECT_EQ(first->height, whole->height);
    // The cut keeps the first image where it was, with the same colours.
    const ts::GifFrame &alone = first->frames[0], &original = whole->frames[0];
    // The tuples compare position and size in one check; the screen size was compared above.
    EXPECT_EQ(std::tie(alone.left, alone.top, alone.width, alone.height),
              std::tie(original.left, original.top, original.width, original.height));
    const int transparent = ts::ReadImageControls(a.first_path).at(0).transparent;
    EXPECT_EQ(transparent, ts::ReadImageControls(a.path).at(0).transparent);
    EXPECT_EQ(transparent, a.first_transparent) << "giflib and Pillow disagree on the transparent index";
    // Pillow's view of the first image is giflib's.
    std::string error;
    const auto view = ts::ReadPpm(a.first_view, &error);
    ASSERT_TRUE(view) << error;
    // Both renderings must match the same Pillow view, so the cut changed no visible pixel. Later
    // images of the whole file play no part, as only frame 0 is drawn.
    EXPECT_EQ(ts::CountDifferingPixels(*view, WhiteViewOfFirst(*first, transparent)), 0);
    EXPECT_EQ(ts::CountDifferingPixels(*view, WhiteViewOfFirst(*whole, transparent)), 0);
  }
}

// Red, lime and blue, one colour per image, from every encoder.
TEST(Animations, ThreeColourAnimationsShowRedLimeBlue) {
  if (!ts::AnimationToolsPresent()) GTEST_SKIP() << "no ImageMagick, gifsicle or Pillow";
  ts::ScratchDir dir;
  std::set<std::string> encoders;
  for (const ts::Animation& a : Fixtures(dir)) {
    if (a.name.find("_rgb3") == std::string::npos) continue;
    SCOPED_TRACE(a.name);
    // Noted so that the check after the loop can tell that each encoder supplied at least one such
    // file; without it, a missing encoder would go unseen.
    encoders.insert(a.source);
    const auto image = ts::DecodeWithGiflib(a.path);
    ASSERT_TRUE(image);
    ASSERT_EQ(image->frames.size(), 3u);
    const ts::Rgb colours[] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    for (int i = 0; i < 3; ++i) {
      const ts::GifFrame& frame = image->frames[i];
      const auto& table = frame.local_colors.empty() ? image->global_colors : frame.local_colors;
      // Colours are compared rather than indices, so an encoder may order its table as it likes.
      // An index outside the table throws instead of reading past its end.
      for (std::uint8_t index : frame.pixels) ASSERT_EQ(table.at(index), colours[i]) << "image " << i;
    }
  }
  EXPECT_EQ(encoders, (std::set<std::string>{"ImageMagick", "gifsicle", "Pillow"}));
}

// The set has every kind of file a first-image test needs.
TEST(Animations, CoverTheKindsOfFile) {
  if (!ts::AnimationToolsPresent()) GTEST_SKIP() << "no ImageMagick, gifsicle or Pillow";
  ts::ScratchDir dir;
  std::set<std::string> versions;
  std::set<int> disposals;
  bool animated_transparent = false, one_image_transparent = false, offset = false;
  for (const ts::Animation& a : Fixtures(dir)) {
    versions.insert(a.version);
    for (const ts::ImageControl& c : ts::ReadImageControls(a.path)) disposals.insert(c.disposal);
    // The flags gather over all the files, so different files may satisfy them. For an animation,
    // transparency in any image counts; for a single image, its first transparent index does.
    animated_transparent = animated_transparent || (a.images > 1 && a.transparency);
    one_image_transparent = one_image_transparent || (a.images == 1 && a.first_transparent >= 0);
    const auto image = ts::DecodeWithGiflib(a.path);
    ASSERT_TRUE(image);
    offset = offset || image->frames[0].left > 0;
  }
  // Equality demands both versions and rules out any other, while the disposal check below asks
  // only that 1, 2 and 3 occur and lets further values pass.
  EXPECT_EQ(versions, (std::set<std::string>{"87a", "89a"}));
  EXPECT_TRUE(disposals.count(1) && disposals.count(2) && disposals.count(3));
  EXPECT_TRUE(animated_transparent);
  EXPECT_TRUE(one_image_transparent);
  EXPECT_TRUE(offset) << "no first image away from the screen's corner";
}

}  // namespace
