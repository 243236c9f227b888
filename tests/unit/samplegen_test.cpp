// The sample GIFs made by samplegen: every file is a sound GIF to giflib and ImageMagick,
// and the set holds every kind of file the sheet maker must be tried on.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/support/gif_files.h"
#include "tests/support/run_program.h"
#include "tests/support/scratch_dir.h"

namespace {

using testing_support::DecodeWithGiflib;
using testing_support::GifFrame;
using testing_support::GifImage;
using testing_support::ReadFile;
using testing_support::Rgb;
using testing_support::ScratchDir;

// The program's path is a macro expected from the build. The given arguments follow it, so an
// empty list runs the program with no arguments.
testing_support::ProgramResult RunSamplegen(const std::vector<std::string>& args) {
  testing_support::ProgramRun run;
  run.args = {SAMPLEGEN_BINARY};
  run.args.insert(run.args.end(), args.begin(), args.end());
  return testing_support::Run(run);
}

// Lists every entry, not just .gif files, so a stray file written by the generator shows up in the
// name and decode checks. The sort is needed because directory_iterator gives no fixed order and
// two listings are compared.
std::vector<std::string> GifNames(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// A local table replaces the global one for its image, as the GIF format has it. The result refers
// into the arguments, so both must outlive it; it is empty when neither table has entries.
const std::vector<Rgb>& ActiveTable(const GifImage& image, const GifFrame& frame) {
  return frame.local_colors.empty() ? image.global_colors : frame.local_colors;
}

// True for an empty list, which the all-grey check below relies on for images without a local
// table.
bool AllGrey(const std::vector<Rgb>& colours) {
  return std::all_of(colours.begin(), colours.end(), [](const Rgb& c) { return c.r == c.g && c.g == c.b; });
}

// Runs the generator once for the whole suite and keeps the decoded files for its tests, which
// only read them. A failed run leaves the map empty and is reported by SetUp before each test.
class SampleSet : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    scratch_ = new ScratchDir;
    result_ = new testing_support::ProgramResult(RunSamplegen({*scratch_ / "samples"}));
    images_ = new std::map<std::string, GifImage>;
    // After a failed run the folder may not exist, and directory_iterator would throw on it.
    if (result_->status != 0) return;
    for (const std::string& name : GifNames(*scratch_ / "samples")) {
      // A file that giflib rejects is only noted here, so that one test can report it while the
      // others still run on the rest.
      std::string error;
      auto image = DecodeWithGiflib(*scratch_ / ("samples/" + name), &error);
      if (image) (*images_)[name] = std::move(*image);
      else failures_.push_back(name + ": " + error);
    }
  }
  static void TearDownTestSuite() {
    delete images_;
    delete result_;
    delete scratch_;
  }
  void SetUp() override {
    ASSERT_EQ(result_->status, 0) << result_->err;
    ASSERT_FALSE(images_->empty());
  }

  static std::string Dir() { return *scratch_ / "samples"; }
  // From the header itself: giflib's reader reports the version it would write, not the file's.
  static std::string Version(const std::string& name) { return ReadFile(Dir() + "/" + name).substr(3, 3); }
  static ScratchDir* scratch_;
  static testing_support::ProgramResult* result_;
  static std::map<std::string, GifImage>* images_;
  static std::vector<std::string> failures_;
};
ScratchDir* SampleSet::scratch_ = nullptr;
testing_support::ProgramResult* SampleSet::result_ = nullptr;
std::map<std::string, GifImage>* SampleSet::images_ = nullptr;
std::vector<std::string> SampleSet::failures_;

TEST_F(SampleSet, WritesTwelveToSixteenLowerCaseGifsAndNamesEach) {
  const std::vector<std::string> names = GifNames(Dir());
  EXPECT_GE(names.size(), 12u);
  EXPECT_LE(names.size(), 16u);
  const std::regex lower_case(R"([a-z0-9_]+\.gif)");
  std::uintmax_t total = 0;
  for (const std::string& name : names) {
    EXPECT_TRUE(std::regex_match(name, lower_case)) << name;
    EXPECT_NE(result_->out.find(name), std::string::npos) << name << " not reported";
    total += std::filesystem::file_size(Dir() + "/" + name);
  }
  EXPECT_EQ(testing_support::Lines(result_->out).size(), names.size());
  EXPECT_EQ(result_->err, "");
  EXPECT_LT(total, 8u << 20) << "the samples should stay a few megabytes";
}

TEST_F(SampleSet, GiflibDecodesEveryFileAndEveryPixelIsInItsTable) {
  // front() is evaluated only when the check fails, because googletest streams the message in the
  // failing branch; on an empty list the call would be undefined.
  EXPECT_TRUE(failures_.empty()) << failures_.front();
  EXPECT_EQ(images_->size(), GifNames(Dir()).size());
  for (const auto& [name, image] : *images_) {
    ASSERT_FALSE(image.frames.empty()) << name;
    for (const GifFrame& frame : image.frames) {
      EXPECT_LE(frame.left + frame.width, image.width) << name << ": image outside its screen";
      EXPECT_LE(frame.top + frame.height, image.height) << name << ": image outside its screen";
      const auto& table = ActiveTable(image, frame);
      ASSERT_FALSE(table.empty()) << name << ": an image with no colour table";
      // Checking the largest index covers every pixel: with 16 entries it may be 15 at most.
      const int top = *std::max_element(frame.pixels.begin(), frame.pixels.end());
      EXPECT_LT(top, static_cast<int>(table.size())) << name;
    }
  }
}

TEST_F(SampleSet, CoversEveryKindOfFileTheReaderMeets) {
  using Frames = std::function<bool(const GifImage&, const GifFrame&)>;
  using Files = std::function<bool(const GifImage&)>;
  // Turns a test of one image into a test of a file, which passes if at least one of its images
  // does. The test is captured by value, since the returned function is called after any_frame has
  // returned.
  auto any_frame = [](Frames test) {
    return Files([test](const GifImage& image) {
      return std::any_of(image.frames.begin(), image.frames.end(), [&](const GifFrame& f) { return test(image, f); });
    });
  };
  // GIF tables hold a power of two entries, so a picture with 200 colours needs a table of 256 and
  // counts as that.
  auto table_of = [&](std::size_t size) {
    return any_frame([size](const GifImage& image, const GifFrame& f) { return ActiveTable(image, f).size() == size; });
  };
  struct Need {
    const char* what;
    Files test;
  };
  const std::vector<Need> needs = {
      {"an interlaced image", any_frame([](const GifImage&, const GifFrame& f) { return f.interlaced; })},
      {"a sequential image", any_frame([](const GifImage&, const GifFrame& f) { return !f.interlaced; })},
      {"a local colour table", any_frame([](const GifImage&, const GifFrame& f) { return !f.local_colors.empty(); })},
      {"a file without a global table", [](const GifImage& image) { return image.global_colors.empty(); }},
      {"several images at different places",
       [](const GifImage& image) {
         // Repeated positions collapse in the set, so an animation whose frames all sit at 0,0
         // counts one place and does not qualify.
         std::set<std::pair<int, int>> places;
         for (const GifFrame& f : image.frames) places.insert({f.left, f.top});
         return places.size() >= 2;
       }},
      {"an image not at the screen's corner", any_frame([](const GifImage&, const GifFrame& f) { return f.left > 0 && f.top > 0; })},
      {"an image wider than 2048 pixels", any_frame([](const GifImage&, const GifFrame& f) { return f.width > 2048; })},
      {"a picture of 1600x1200 or more",
       any_frame([](const GifImage&, const GifFrame& f) { return f.width >= 1600 && f.height >= 1200; })},
      {"a 1x1 picture", any_frame([](const GifImage&, const GifFrame& f) { return f.width == 1 && f.height == 1; })},
      {"a 3x2 picture", any_frame([](const GifImage&, const GifFrame& f) { return f.width == 3 && f.height == 2; })},
      {"a file whose tables are all grey, with more than two greys",
       [](const GifImage& image) {
         // More than two entries rules out a plain black and white table. A file without a global
         // table fails at once, and each local table present must be grey too.
         bool grey = !image.global_colors.empty() && AllGrey(image.global_colors) && image.global_colors.size() > 2;
         for (const GifFrame& f : image.frames) grey = grey && AllGrey(f.local_colors);
         return grey;
       }},
      {"a 2-colour table", table_of(2)},
      {"a 16-colour table", table_of(16)},
      {"a 256-colour table", table_of(256)},
  };
  for (const Need& need : needs) {
    const bool found =
        std::any_of(images_->begin(), images_->end(), [&](const auto& entry) { return need.test(entry.second); });
    EXPECT_TRUE(found) << "no sample has " << need.what;
  }
  std::set<std::string> versions;
  // The sets must be equal, so both versions have to occur and a third value fails.
  for (const auto& entry : *images_) versions.insert(Version(entry.first));
  EXPECT_EQ(versions, (std::set<std::string>{"87a", "89a"}));
}

TEST_F(SampleSet, PicturesUseTheirPalettes) {
  for (const auto& [name, image] : *images_) {
    for (const GifFrame& frame : image.frames) {
      // The set holds distinct indices, not colours: two entries of the same colour count twice.
      const std::set<std::uint8_t> used(frame.pixels.begin(), frame.pixels.end());
      const std::size_t table = ActiveTable(image, frame).size();
      // A single pixel can use only one index, so the 1x1 picture is exempt.
      if (frame.pixels.size() > 1) {
        EXPECT_GE(used.size(), 2u) << name << ": a blank picture";
      }
      // A fixed palette spends only the entries near a scene's colours, but a dithered
      // photograph still spreads over many of them.
      if (table == 256 && frame.pixels.size() >= 10000) {
        EXPECT_GE(used.size(), 16u) << name << ": too few colours to look photographic";
      }
    }
  }
}

TEST_F(SampleSet, InterlacedAndSequentialCopiesDecodeAlike) {
  const GifImage& sequential = images_->at("rainbow87a.gif");
  const GifImage& interlaced = images_->at("rainbow89a.gif");
  ASSERT_EQ(sequential.frames.size(), 1u);
  ASSERT_EQ(interlaced.frames.size(), 1u);
  EXPECT_FALSE(sequential.frames[0].interlaced);
  EXPECT_TRUE(interlaced.frames[0].interlaced);
  EXPECT_EQ(Version("rainbow87a.gif"), "87a");
  EXPECT_EQ(Version("rainbow89a.gif"), "89a");
  EXPECT_EQ(sequential.global_colors, interlaced.global_colors);
  // Interlacing stores the rows in four passes, for 8 rows in the order 0, 4, 2, 6, 1, 3, 5, 7.
  // Equal pixels after decoding mean the generator wrote them in that order.
  EXPECT_TRUE(sequential.frames[0].pixels == interlaced.frames[0].pixels) << "rows stored in the wrong order";
}

TEST_F(SampleSet, SameBytesEveryRun) {
  ScratchDir again;
  ASSERT_EQ(RunSamplegen({again.path()}).status, 0);
  // Equal name lists come first, so the loop below compares files present in both folders.
  ASSERT_EQ(GifNames(again.path()), GifNames(Dir()));
  for (const std::string& name : GifNames(Dir())) {
    // A plain comparison keeps googletest from printing two whole binary files on a mismatch.
    EXPECT_TRUE(ReadFile(again / name) == ReadFile(Dir() + "/" + name)) << name;
  }
}

// ImageMagick as a second, independent reader: it must list every image of every file
// with the size and place giflib found.
TEST_F(SampleSet, ImageMagickReadsEveryImage) {
  const std::string identify = "/usr/bin/identify";
  if (!std::filesystem::exists(identify)) GTEST_SKIP() << "ImageMagick is not installed";
  for (const auto& [name, image] : *images_) {
    testing_support::ProgramRun run;
    run.args = {identify, Dir() + "/" + name};
    const auto result = testing_support::Run(run);
    ASSERT_EQ(result.status, 0) << name << ": " << result.err;
    const auto lines = testing_support::Lines(result.out);
    // identify prints one line for each image in a file, in file order, so line i belongs to frame
    // i.
    ASSERT_EQ(lines.size(), image.frames.size()) << name << ":\n" << result.out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const GifFrame& f = image.frames[i];
      // For a 40x30 image at 5,6 on a 100x80 screen this gives " 40x30 100x80+5+6 ". The spaces at
      // both ends keep 140x30 or +5+60 from matching.
      const std::string geometry = " " + std::to_string(f.width) + "x" + std::to_string(f.height) + " " +
                                   std::to_string(image.width) + "x" + std::to_string(image.height) + "+" +
                                   std::to_string(f.left) + "+" + std::to_string(f.top) + " ";
      EXPECT_NE(lines[i].find(geometry), std::string::npos) << name << ": " << lines[i] << " lacks" << geometry;
    }
  }
}

TEST(Samplegen, FailsWithAMessageWhenItCannotWrite) {
  ScratchDir scratch;
  // A path below an ordinary file cannot be created whatever the user's rights, so the run fails
  // even when the tests run as root.
  const std::string blocker = scratch.Write("file", "not a folder");
  const auto result = RunSamplegen({blocker + "/samples"});
  EXPECT_NE(result.status, 0);
  EXPECT_NE(result.err.find(blocker), std::string::npos) << result.err;
}

TEST(Samplegen, WantsExactlyOneFolder) {
  EXPECT_NE(RunSamplegen({}).status, 0);
  ScratchDir scratch;
  EXPECT_NE(RunSamplegen({scratch / "a", scratch / "b"}).status, 0);
}

}  // namespace
