// Our decoder against other GIF software: files written by ImageMagick,
// gifsicle, Pillow and giflib decode to the same pixels as giflib reads, whole
// or cut short, and so do the public corpora with known results.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "host/memory.h"
#include "tessella/decoder.h"
#include "tessella/gif_reader.h"
#include "tessella/input_stream.h"
#include "tessella/line_sink.h"
#include "tessella/line_store.h"
#include "tessella/memory.h"
#include "tests/support/gif_bytes.h"
#include "tests/support/gif_files.h"
#include "tests/support/layout.h"
#include "tests/support/run_program.h"
#include "tests/support/sample_lines.h"
#include "tests/support/scratch_dir.h"

using namespace tessella;

namespace {

namespace fs = std::filesystem;
namespace ts = testing_support;
using Bytes = std::vector<std::uint8_t>;
using ts::Rgb;

// CORPORA_DIR has to be a string literal supplied by the build. The tests that read below it look
// for their directory or result file first and skip when it is absent, so a machine without the
// corpora still passes.
const std::string kCorpora = CORPORA_DIR;

// Totals for the closing summary.
struct Tally {
  // Counts comparisons, not distinct files: CheckSamples compares each sample whole and at three
  // cuts, which adds 4 when all of them get past the frame count check.
  int files = 0;
  // Raised in ExpectSameAsGiflib alone; the corpora tests add to files and pixels but not here, so
  // the closing line shows fewer frames than were decoded.
  int frames = 0;
  std::uint64_t pixels = 0;
} tally;

// The conversion from char to an unsigned byte works modulo 256, so a byte of 0xFF comes out as
// 255 even where char is signed.
Bytes ReadBytes(const std::string& path) {
  const std::string text = ts::ReadFile(path);
  return Bytes(text.begin(), text.end());
}

// Rows of an image in the order its data holds them.
std::vector<int> RowOrder(int height, bool interlaced) {
  // Each row number appears exactly once, so the result is a permutation of 0 to height - 1.
  // StreamOrder uses it to shuffle giflib's rows, ImageGifCrcs to undo the shuffle.
  std::vector<int> rows;
  if (!interlaced) {
    for (int y = 0; y < height; ++y) rows.push_back(y);
    return rows;
  }
  // For a height of 10 the passes give 0 8, then 4, then 2 6, then 1 3 5 7 9. A pass that starts
  // at or below the bottom edge adds nothing, so an image of one row yields just row 0.
  const int starts[] = {0, 4, 2, 1}, steps[] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; ++pass) {
    for (int y = starts[pass]; y < height; y += steps[pass]) rows.push_back(y);
  }
  return rows;
}

// giflib's rows top to bottom, put back into the order of the data.
Bytes StreamOrder(const ts::GifFrame& frame) {
  Bytes out;
  for (int y : RowOrder(frame.height, frame.interlaced)) {
    // The cast comes before the multiplication because GIF sizes go up to 65535 each way, and a
    // product of two such numbers does not fit a 32-bit int.
    const auto row = frame.pixels.begin() + static_cast<std::ptrdiff_t>(y) * frame.width;
    out.insert(out.end(), row, row + frame.width);
  }
  return out;
}

// Joins the decoded lines into one run of pixels. It accepts every line, even those past the
// image's height; Walker::Image trims the surplus afterwards.
struct Collector : LineConsumer {
  Status TakeLine(const std::uint8_t* row, int count) override {
    pixels.insert(pixels.end(), row, row + count);
    return Status::kOk;
  }
  Bytes pixels;
};

struct OurFrame {
  int left = 0, top = 0, width = 0, height = 0;
  bool interlaced = false;
  // -1 stands for no transparent colour. It can't equal a pixel index, which is 0 to 255, so
  // comparisons against it need no extra test.
  int transparent = -1;
  std::vector<Rgb> colors;  // the active table
  Bytes stream;             // pixels in the order decoded
  Status result = Status::kOk;
  int bad_codes = 0;
  // Both parts matter: bad codes are counted apart from the result, so a result of kOk alone does
  // not prove that the data was free of them.
  bool clean() const { return result == Status::kOk && bad_codes == 0; }
};

// A small walk over the blocks of a file: each image's data, sub-blocks and
// terminator, is cut out and handed to our decoder alone.
class Walker {
 public:
  // Keeps a reference to the bytes, not a copy. Walker(ReadBytes(path)).Frames() works because the
  // temporary lives until the end of that full expression; a Walker stored in a variable needs
  // bytes that outlive it.
  explicit Walker(const Bytes& file) : file_(file) {}

  std::vector<OurFrame> Frames() {
    std::vector<OurFrame> frames;
    // The signature is stepped over without being compared; a file too short to hold it has no
    // frames.
    if (Take(6).size() < 6) return frames;
    // Screen width and height, unused here because each frame is compared within its own
    // rectangle. The two bytes skipped after the flags are the background index and the aspect
    // ratio.
    Take(4);
    const int packed = Next();
    Take(2);
    std::vector<Rgb> global;
    // The low three bits give the table size: 0 means 2 entries, 7 means 2 << 7 = 256.
    if (packed >= 0 && (packed & 0x80)) global = Table(2 << (packed & 7));
    int transparent = -1;
    // Ends at the trailer 0x3B or when Next gives -1 at the end of the bytes. A byte that starts
    // neither an extension nor an image is passed over, one at a time.
    for (int block; (block = Next()) >= 0 && block != 0x3B;) {
      if (block == 0x21) {
        const int label = Next();
        // The first sub-block is kept apart from the rest because a graphic control extension
        // (0xF9) holds its flags in byte 0 and the transparent index in byte 3.
        const Bytes first = SubBlock();
        if (label == 0xF9 && first.size() >= 4 && (first[0] & 1)) transparent = first[3];
        // Drops the remaining sub-blocks up to the terminator. At the end of the file SubBlock is
        // empty too, so a cut extension can't keep this loop running.
        while (!SubBlock().empty()) {
        }
      } else if (block == 0x2C) {
        OurFrame frame = Image(global);
        frame.transparent = transparent;
        // A graphic control extension applies to the one image after it, so its index must not
        // carry over to the next.
        transparent = -1;
        frames.push_back(std::move(frame));
        if (at_ >= file_.size()) break;
      }
    }
    return frames;
  }

 private:
  // Returning int leaves room for -1 as the end mark, distinct from all byte values 0 to 255.
  int Next() { return at_ < file_.size() ? file_[at_++] : -1; }
  // Near the end it returns fewer bytes than asked for instead of failing; a caller that needs all
  // of them has to look at the size.
  Bytes Take(std::size_t n) {
    const std::size_t end = std::min(file_.size(), at_ + n);
    Bytes out(file_.begin() + static_cast<std::ptrdiff_t>(at_), file_.begin() + static_cast<std::ptrdiff_t>(end));
    at_ = end;
    return out;
  }
  int Word() {
    // Low byte first: 0x90 then 0x01 gives 0x190 = 400. The two declarators are evaluated in
    // order, so the bytes can't be swapped. A word cut off by the end of the file counts as 0.
    const int low = Next(), high = Next();
    return low < 0 || high < 0 ? 0 : low | high << 8;
  }
  std::vector<Rgb> Table(int entries) {
    std::vector<Rgb> table;
    const Bytes bytes = Take(3 * static_cast<std::size_t>(entries));
    // Stops at the last whole triple, so a table cut short has fewer entries than its flags
    // announce.
    for (std::size_t i = 0; i + 2 < bytes.size(); i += 3) table.push_back({bytes[i], bytes[i + 1], bytes[i + 2]});
    return table;
  }
  Bytes SubBlock() {
    const int length = Next();
    // Empty stands both for the terminator (length 0) and for the end of the file (-1); the
    // callers stop on either.
    return length <= 0 ? Bytes{} : Take(static_cast<std::size_t>(length));
  }
  // Expects the separator 0x2C to have been read already. On return at_ stands behind the image's
  // terminator, where Frames looks for the next block.
  OurFrame Image(const std::vector<Rgb>& global) {
    OurFrame frame;
    frame.left = Word();
    frame.top = Word();
    frame.width = Word();
    frame.height = Word();
    const int packed = Next();
    frame.interlaced = packed >= 0 && (packed & 0x40);
    // A local table replaces the global one entirely. The flags byte must be read before it, since
    // it tells both whether a table follows and how long it is.
    frame.colors = packed >= 0 && (packed & 0x80) ? Table(2 << (packed & 7)) : global;
    // The image data as it stands in the file, up to and with its terminator.
    const std::size_t start = at_;
    // The first byte is the minimum code size, not a sub-block length, so it is passed on its own
    // before the lengths are followed.
    if (Next() >= 0) {
      for (int length; (length = Next()) > 0;) Take(static_cast<std::size_t>(length));
    }
    // The copy ends where this image's data ends, so the decoder can't make up for a missed
    // terminator by running into the next block. The stream is a view of this copy, which has to
    // live until DecodeImage returns.
    const Bytes data(file_.begin() + static_cast<std::ptrdiff_t>(start), file_.begin() + static_cast<std::ptrdiff_t>(at_));
    InputStream stream{std::span<const std::uint8_t>(data)};
    host::Heap heap;
    Collector sink;
    // Heap, sink and decoder state are new for each image, so a frame's result can't depend on the
    // frames before it. EveryCorpusFile does the opposite and shares them.
    LzwDecoder state;
    // An image of width 0 is not handed to the decoder; it keeps kOk and has no pixels.
    frame.result = frame.width > 0 ? DecodeImage(state, stream, heap, sink, frame.width) : Status::kOk;
    frame.bad_codes = state.bad_code_count;
    frame.stream = std::move(sink.pixels);
    // Pixels beyond the image are the sink's to drop, as giflib drops them.
    const std::size_t size = static_cast<std::size_t>(frame.width) * static_cast<std::size_t>(frame.height);
    // Example: a 10 x 4 image keeps its first 40 pixels, whatever the data holds beyond them.
    if (frame.stream.size() > size) frame.stream.resize(size);
    return frame;
  }

  const Bytes& file_;
  std::size_t at_ = 0;
};

// Every frame decodes to giflib's pixels; frames of a file cut short are a
// whole-line prefix of what the whole file holds.
void ExpectSameAsGiflib(const std::string& name, const Bytes& file, const ts::GifImage& reference,
                        bool cut) {
  // The ASSERT macros leave this function only, so after a mismatch the caller goes on with its
  // next cut or sample.
  const std::vector<OurFrame> ours = Walker(file).Frames();
  if (!cut) {
    ASSERT_EQ(ours.size(), reference.frames.size()) << name;
  }
  // A file cut short may have lost its last images, but it can't have gained any.
  ASSERT_LE(ours.size(), reference.frames.size()) << name;
  ++tally.files;
  for (std::size_t i = 0; i < ours.size(); ++i) {
    const OurFrame& frame = ours[i];
    const ts::GifFrame& theirs = reference.frames[i];
    const Bytes expected = StreamOrder(theirs);
    // A frame that ends with kOk must be complete even in a cut file, since the cut may lie behind
    // it. Otherwise the one result accepted is kEndOfData, and only for a cut file.
    if (frame.result == Status::kOk) {
      EXPECT_EQ(frame.bad_codes, 0) << name << " frame " << i;
      ASSERT_EQ(frame.stream.size(), expected.size()) << name << " frame " << i;
    } else {
      EXPECT_TRUE(cut) << name << " frame " << i << ": result " << static_cast<int>(frame.result);
      EXPECT_EQ(frame.result, Status::kEndOfData) << name << " frame " << i;
      ASSERT_LE(frame.stream.size(), expected.size()) << name << " frame " << i;
      // The width can't be 0 in this branch, because Walker gives an image of width 0 the result
      // kOk.
      EXPECT_EQ(frame.stream.size() % static_cast<std::size_t>(frame.width), 0u) << "only whole lines";
    }
    // std::equal takes its length from our pixels alone; the size checks above make sure that the
    // expected ones reach at least as far.
    ASSERT_TRUE(std::equal(frame.stream.begin(), frame.stream.end(), expected.begin()))
        << name << " frame " << i;
    ++tally.frames;
    tally.pixels += frame.stream.size();
  }
}

// The whole reader at 1:1: a cell one column wider than the screen holds every
// pixel of a single-image file in a cell of its own (column x at x + 1).
void ExpectReaderPlacesEveryPixel(const std::string& name, const Bytes& file,
                                  const ts::GifImage& reference) {
  // Files with several images return here without a failure; their frames are still compared one
  // by one in ExpectSameAsGiflib.
  if (reference.frames.size() != 1) return;
  const ts::GifFrame& frame = reference.frames[0];
  const std::vector<Rgb>& colors = frame.local_colors.empty() ? reference.global_colors : frame.local_colors;
  testing_support::SampleLines lines(ts::PictureLayout(reference.width + 1, reference.height),
                                     host::kNoBudget);
  const Layout& layout = lines.layout;
  host::Heap& heap = lines.heap;
  LineStore& store = lines.store;
  InputState state;
  LzwDecoder lzw;
  LineSink sink(layout, state, store);
  InputStream stream{std::span<const std::uint8_t>(file)};
  GifInput input{stream, state, lzw, sink, heap};
  // Output is captured around both reading steps, so that the check below can demand that the
  // reader printed nothing.
  testing::internal::CaptureStdout();
  // Has to come first: it reads the signature from the stream, and ReadGif goes on from there.
  ASSERT_EQ(ReadSignature(stream), Status::kOk);
  const Status read = ReadGif(input);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << name;
  EXPECT_EQ(read, Status::kOk) << name;
  std::uint64_t placed = 0;
  for (int y = 0; y < layout.sample_height; ++y) {
    const PixelSum* p = store.MapLine(y);
    for (int x = 0; x < layout.sample_width; ++x) {
      // Undoes the shift by one column and the frame's place on the screen: with left = 10, sample
      // column 11 is column 0 of the frame.
      const int fx = x - 1 - frame.left, fy = y - frame.top;
      const bool inside = fx >= 0 && fx < frame.width && fy >= 0 && fy < frame.height;
      // The first plane counts the input pixels gathered in a cell. At 1:1 it must be exactly 1
      // inside the frame and 0 elsewhere, including column 0; a 2 would mean that two pixels fell
      // together.
      ASSERT_EQ(p[x], inside ? 1u : 0u) << name << " at " << x << "," << y;
      if (!inside) continue;
      // at() throws for an index beyond the colour table, which fails the test instead of
      // comparing against stray memory.
      const Rgb c = colors.at(frame.at(fx, fy));
      ASSERT_EQ(p[layout.red_offset + x], c.r) << name << " at " << x << "," << y;
      ASSERT_EQ(p[layout.green_offset + x], c.g) << name;
      ASSERT_EQ(p[layout.blue_offset + x], c.b) << name;
      ++placed;
    }
  }
  // The loop sees only positions within the cell, so a part of the frame lying outside it would go
  // unnoticed without this total.
  EXPECT_EQ(placed, static_cast<std::uint64_t>(frame.width) * frame.height);
}

// The minimum code sizes that a file's images use.
std::set<int> CodeSizes(const Bytes& file) {
  std::set<int> sizes;
  // Only a file that giflib can read gets as far as the walk, which indexes the screen flags and
  // the image descriptor directly.
  const auto reference = ts::DecodeBytesWithGiflib(std::string(file.begin(), file.end()));
  if (!reference) return sizes;
  // Find each image descriptor through giflib's frame count and our walk.
  std::size_t at = 13;
  // The header and screen descriptor take 6 + 7 = 13 bytes. A 256-entry global table adds 3 x 256
  // = 768, so the first block is then at 781.
  if (file[10] & 0x80) at += 3u * (2u << (file[10] & 7));
  while (at < file.size() && file[at] != 0x3B) {
    if (file[at] == 0x21) {
      // Steps over the introducer and the label; the sub-blocks with their length bytes follow.
      at += 2;
      while (at < file.size() && file[at] != 0) at += file[at] + 1u;
      ++at;
    } else if (file[at] == 0x2C) {
      // The flags come after the separator and four 16-bit words, 1 + 8 = 9 bytes in. The
      // descriptor is 10 bytes long, and an optional local table stands between it and the code
      // size.
      const std::uint8_t packed = file[at + 9];
      at += 10;
      if (packed & 0x80) at += 3u * (2u << (packed & 7));
      sizes.insert(file[at]);
      ++at;
      while (at < file.size() && file[at] != 0) at += file[at] + 1u;
      ++at;
    } else {
      ++at;
    }
  }
  return sizes;
}

struct Sample {
  std::string name;
  Bytes bytes;
};

// What a set of samples exercised.
struct Coverage {
  // The first two count frames, the last one counts files.
  int interlaced = 0, local_tables = 0, several_images = 0;
};

// Each sample goes through three checks: Walker against giflib, the whole reader at 1:1, and
// Walker again on shortened copies. When sizes is given, it gathers the code sizes of all samples
// together.
Coverage CheckSamples(const std::vector<Sample>& samples, std::set<int>* sizes = nullptr) {
  Coverage coverage;
  for (const Sample& sample : samples) {
    SCOPED_TRACE(sample.name);
    std::string error;
    const auto reference = ts::DecodeBytesWithGiflib(std::string(sample.bytes.begin(), sample.bytes.end()), &error);
    // EXPECT and continue, not ASSERT: the ASSERT macros need a function that returns void, and
    // this one returns the coverage.
    EXPECT_TRUE(reference) << sample.name << ": " << error;
    if (!reference) continue;
    ExpectSameAsGiflib(sample.name, sample.bytes, *reference, false);
    ExpectReaderPlacesEveryPixel(sample.name, sample.bytes, *reference);
    coverage.several_images += reference->frames.size() > 1;
    for (const ts::GifFrame& frame : reference->frames) {
      coverage.interlaced += frame.interlaced;
      coverage.local_tables += !frame.local_colors.empty();
    }
    if (sizes) {
      const std::set<int> used = CodeSizes(sample.bytes);
      sizes->insert(used.begin(), used.end());
    }
    // Cut short: whatever came before the cut matches.
    for (std::size_t cut : {sample.bytes.size() / 3, sample.bytes.size() * 2 / 3, sample.bytes.size() - 3}) {
      // A sample of 9000 bytes is cut at 3000, 6000 and 8997. The reference stays that of the
      // whole file, so what is left must be a prefix of it.
      const Bytes part(sample.bytes.begin(), sample.bytes.begin() + static_cast<std::ptrdiff_t>(cut));
      ExpectSameAsGiflib(sample.name + " cut at " + std::to_string(cut), part, *reference, true);
    }
  }
  return coverage;
}

// Without these checks a tool that stopped writing interlaced files, local tables or several
// images would let the tests pass while covering less.
void ExpectCoverage(const Coverage& coverage) {
  EXPECT_GT(coverage.interlaced, 0);
  EXPECT_GT(coverage.local_tables, 0);
  EXPECT_GT(coverage.several_images, 0);
}

bool Exists(const std::string& path) { return fs::exists(path); }

std::vector<Sample> Load(const ts::ScratchDir& dir) {
  std::vector<Sample> samples;
  std::vector<fs::path> paths;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    if (entry.path().extension() == ".gif") paths.push_back(entry.path());
  }
  // The directory iterator gives no particular order; sorting makes the samples, and so the
  // messages, come in the same order on each run.
  std::sort(paths.begin(), paths.end());
  for (const fs::path& path : paths) samples.push_back({path.filename().string(), ReadBytes(path.string())});
  return samples;
}

// A failed ASSERT returns from RunTool only. The test is marked as failed, but the caller goes on
// to its next command and checks whatever files were written.
void RunTool(const std::vector<std::string>& args) {
  const ts::ProgramResult result = ts::Run(ts::Command(args));
  ASSERT_EQ(result.status, 0) << args[0] << " " << args.back() << ": " << result.err;
}

// Seeded plasma, quantised to every palette size from 4 to 256.
void MakeImageMagickFiles(const ts::ScratchDir& dir) {
  const std::string convert = "/usr/bin/convert";
  int seed = 1;
  // The seed goes up with each size, so the seven pictures use seeds 1 to 7 and come from
  // different plasma.
  for (int colours : {4, 8, 16, 32, 64, 128, 256}) {
    std::vector<std::string> args = {convert, "-seed", std::to_string(seed++), "-size", "123x77",
                                     "plasma:fractal", "+dither", "-colors", std::to_string(colours)};
    // Holds for 32, 64, 128 and 256; the files of 4, 8 and 16 colours stay in plain row order, so
    // both orders occur.
    if (colours % 32 == 0) args.insert(args.end(), {"-interlace", "GIF"});
    args.push_back(dir / ("im_c" + std::to_string(colours) + ".gif"));
    RunTool(args);
  }
  RunTool({convert, "-seed", "9", "-size", "400x300", "plasma:fractal", "-colors", "256",
           dir / "im_large.gif"});
  // Three images of different sizes and palettes (16, 8 and 64 colours), the last one interlaced.
  // This is the one file of the set with several images, which ExpectCoverage asks for.
  RunTool({convert, "-seed", "3", "-size", "60x40", "plasma:", "-colors", "16", "(", "-size", "50x30",
           "gradient:red-blue", "-colors", "8", ")", "(", "-seed", "4", "-size", "31x17", "plasma:",
           "-colors", "64", "-interlace", "GIF", ")", "-loop", "0", dir / "im_anim.gif"});
}

TEST(DecoderInterop, ImageMagickFiles) {
  if (!Exists("/usr/bin/convert")) GTEST_SKIP() << "no ImageMagick";
  ts::ScratchDir dir;
  MakeImageMagickFiles(dir);
  std::set<int> sizes;
  ExpectCoverage(CheckSamples(Load(dir), &sizes));
  // Palettes of 4 = 2^2 to 256 = 2^8 colours must bring out each code size from 2 to 8, and no
  // other.
  EXPECT_EQ(sizes, (std::set<int>{2, 3, 4, 5, 6, 7, 8}));
}

TEST(DecoderInterop, GifsicleFiles) {
  // convert is needed as well, because gifsicle's inputs are the files ImageMagick makes.
  if (!Exists("/usr/bin/convert") || !Exists("/usr/bin/gifsicle")) GTEST_SKIP() << "no gifsicle";
  // Separate directories keep the ImageMagick inputs out of what Load collects, so only gifsicle's
  // own output is checked.
  ts::ScratchDir source, dir;
  MakeImageMagickFiles(source);
  const std::string gifsicle = "/usr/bin/gifsicle";
  RunTool({gifsicle, "--no-warnings", "--colors", "32", "-i", source / "im_large.gif", "-o", dir / "gs_interlaced32.gif"});
  RunTool({gifsicle, "--no-warnings", "--colors", "4", source / "im_c64.gif", "-o", dir / "gs_c4.gif"});
  RunTool({gifsicle, "--no-warnings", "-O3", source / "im_anim.gif", "-o", dir / "gs_o3.gif"});
  RunTool({gifsicle, "--no-warnings", "--careful", source / "im_large.gif", "-o", dir / "gs_careful.gif"});
  RunTool({gifsicle, "--no-warnings", source / "im_c16.gif", source / "im_c128.gif", source / "im_c8.gif",
           "-o", dir / "gs_merged.gif"});
  // Two full palettes cannot share one table: the second image gets its own.
  RunTool({gifsicle, "--no-warnings", source / "im_large.gif", source / "im_c256.gif", "-o", dir / "gs_local.gif"});
  RunTool({gifsicle, "--no-warnings", "--crop", "10,5+60x40", "-i", source / "im_c256.gif", "-o", dir / "gs_crop.gif"});
  std::set<int> sizes;
  ExpectCoverage(CheckSamples(Load(dir), &sizes));
  // Asks only for the sizes that the 4, 32 and 256 colour files should give; which others turn up
  // is left to gifsicle.
  EXPECT_TRUE(sizes.count(2) && sizes.count(5) && sizes.count(8));
}

TEST(DecoderInterop, PillowFiles) {
  const std::string python = "/usr/bin/python3";
  // Importing PIL in a child process shows whether the module is installed; a status other than 0
  // skips the test.
  if (!Exists(python) || ts::Run(ts::Command({python, "-c", "import PIL"})).status != 0) {
    GTEST_SKIP() << "no Pillow";
  }
  ts::ScratchDir dir;
  // Writes into the directory given as its first argument. Sizes 8, 64 and 256 are interlaced, and
  // from 64 colours on the picture is three-channel noise instead of the grey Mandelbrot set. The
  // animation's frames have 16, 76 and 136 colours.
  const char* script = R"(
import sys
from PIL import Image
d = sys.argv[1]
base = Image.effect_mandelbrot((161, 119), (-2.0, -1.2, 1.0, 1.2), 120).convert('RGB')
noise = Image.merge('RGB', [Image.effect_noise((161, 119), s) for s in (30, 60, 90)])
for n in (4, 8, 16, 32, 64, 128, 256):
    picture = (base if n < 64 else noise).quantize(n)
    picture.save('%s/pil_c%d.gif' % (d, n), interlace=(n in (8, 64, 256)), optimize=True)
frames = [Image.effect_noise((80, 60), 40 + 25 * i).convert('RGB').quantize(16 + 60 * i) for i in range(3)]
frames[0].save('%s/pil_anim.gif' % d, save_all=True, append_images=frames[1:], interlace=True,
               optimize=False, duration=100)
)";
  RunTool({python, "-c", script, dir.path()});
  // Pillow writes every palette with 8-bit codes.
  ExpectCoverage(CheckSamples(Load(dir)));
}

TEST(DecoderInterop, GiflibFiles) {
  std::vector<Sample> samples;
  std::uint32_t noise = 12345;
  auto next = [&noise] {
    noise = noise * 1103515245u + 12345u;
    // The low bits of such a generator repeat after short periods, so the upper 16 are used. The
    // fixed seed makes the same pictures on each run.
    return noise >> 16;
  };
  for (int bits = 1; bits <= 8; ++bits) {
    const int colours = 1 << bits;
    ts::GifImage image;
    image.width = 97;
    image.height = 41 + bits;
    for (int i = 0; i < colours; ++i) {
      // The second component, 255 - i, differs for each index, so no two entries share a colour
      // even where the other two wrap at 256.
      image.global_colors.push_back({static_cast<std::uint8_t>(i * 37), static_cast<std::uint8_t>(255 - i),
                                     static_cast<std::uint8_t>(i * i)});
    }
    ts::GifFrame frame;
    frame.width = image.width;
    frame.height = image.height;
    frame.interlaced = bits % 2 == 0;
    for (int y = 0; y < frame.height; ++y) {
      for (int x = 0; x < frame.width; ++x) {
        // Runs and noise, so both long strings and a full table occur.
        const unsigned v = (x / 7 + y / 5) % 3 == 0 ? next() : static_cast<unsigned>(x + y);
        // The remainder keeps each index within the palette of 2 to 256 entries.
        frame.pixels.push_back(static_cast<std::uint8_t>(v % static_cast<unsigned>(colours)));
      }
    }
    image.frames.push_back(frame);
    samples.push_back({"giflib_bits" + std::to_string(bits), {}});
    const std::string bytes = ts::EncodeWithGiflib(image);
    ASSERT_FALSE(bytes.empty());
    samples.back().bytes.assign(bytes.begin(), bytes.end());
  }
  // Several images, local tables, a table inherited from the global one.
  ts::GifImage anim;
  anim.width = 64;
  anim.height = 48;
  anim.global_colors = {{0, 0, 0}, {255, 255, 255}, {255, 0, 0}, {0, 0, 255}};
  // Each frame moves right and down and shrinks, but stays on the 64 x 48 screen: the last, 49 x
  // 27 at 9,6, ends at 58,33.
  for (int i = 0; i < 4; ++i) {
    ts::GifFrame frame;
    frame.left = 3 * i;
    frame.top = 2 * i;
    frame.width = 64 - 5 * i;
    frame.height = 48 - 7 * i;
    frame.interlaced = i % 2 == 1;
    // Frames 0, 1 and 3 get local tables of 16, 32 and 128 colours. Frame 2 has none, so its
    // indices must stay below the 4 entries of the global table.
    const int colours = i == 2 ? 4 : 16 << i;
    if (i != 2) {
      for (int c = 0; c < colours; ++c) frame.local_colors.push_back({static_cast<std::uint8_t>(c), 7, 9});
    }
    for (int p = 0; p < frame.width * frame.height; ++p) {
      frame.pixels.push_back(static_cast<std::uint8_t>((p % 13 == 0 ? next() : static_cast<unsigned>(p / 9)) %
                                                       static_cast<unsigned>(colours)));
    }
    anim.frames.push_back(frame);
  }
  const std::string bytes = ts::EncodeWithGiflib(anim);
  ASSERT_FALSE(bytes.empty());
  samples.push_back({"giflib_anim", Bytes(bytes.begin(), bytes.end())});
  std::set<int> sizes;
  ExpectCoverage(CheckSamples(samples, &sizes));
  // Eight palette depths give seven sizes, because GIF has no code size below 2: the two-colour
  // image is written with 2, like the one of four colours.
  EXPECT_EQ(sizes, (std::set<int>{2, 3, 4, 5, 6, 7, 8}));
}

// wuffs' reference indexes: whole files and bare LZW streams.
TEST(DecoderInterop, WuffsIndexes) {
  const std::string data = kCorpora + "/wuffs-test-data/test/data/";
  if (!Exists(data)) GTEST_SKIP() << "no corpora";
  int compared = 0;
  for (const char* name : {"bricks-dither", "bricks-nodither", "bricks-gray"}) {
    const std::vector<OurFrame> frames = Walker(ReadBytes(data + name + ".gif")).Frames();
    ASSERT_EQ(frames.size(), 1u) << name;
    EXPECT_TRUE(frames[0].clean()) << name;
    EXPECT_EQ(frames[0].stream, ReadBytes(data + name + ".indexes")) << name;
    tally.pixels += frames[0].stream.size();
    ++compared;
  }
  const std::vector<OurFrame> muybridge = Walker(ReadBytes(data + "muybridge.gif")).Frames();
  ASSERT_EQ(muybridge.size(), 15u);
  for (int i = 0; i < 15; ++i) {
    char file[64];
    std::snprintf(file, sizeof file, "muybridge-frame-%03d.indexes", i);
    const Bytes expected = ReadBytes(data + file);
    const OurFrame& frame = muybridge[static_cast<std::size_t>(i)];
    EXPECT_TRUE(frame.clean()) << file;
    // The reference is the whole 30 x 20 canvas; a frame may cover part of it.
    ASSERT_EQ(expected.size(), 600u);
    for (int y = 0; y < frame.height; ++y) {
      for (int x = 0; x < frame.width; ++x) {
        const std::size_t ours = static_cast<std::size_t>(y) * frame.width + x;
        // Moves from the frame to the canvas: with left = 4 and top = 2, pixel 1,3 is compared
        // with entry (3 + 2) x 30 + 1 + 4 = 155. Canvas pixels outside the frame are not looked
        // at.
        const std::size_t theirs = static_cast<std::size_t>(y + frame.top) * 30 + x + frame.left;
        ASSERT_EQ(frame.stream.at(ours), expected.at(theirs)) << file << " " << x << "," << y;
      }
    }
    tally.pixels += frame.stream.size();
    ++compared;
  }
  // A bare stream: the code size byte, then the payload of the sub-blocks.
  for (const char* name : {"bricks-dither.indexes", "bricks-gray.indexes", "bricks-nodither.indexes", "pi.txt"}) {
    const Bytes raw = ReadBytes(data + name + ".giflzw");
    Bytes wrapped{raw[0]};
    // DecodeImage reads data in sub-blocks, as a GIF file holds it, so the bare payload has to be
    // wrapped again behind its code size byte.
    const Bytes blocks = ts::SubBlocks(std::span<const std::uint8_t>(raw).subspan(1));
    wrapped.insert(wrapped.end(), blocks.begin(), blocks.end());
    InputStream stream{std::span<const std::uint8_t>(wrapped)};
    host::Heap heap;
    Collector sink;
    LzwDecoder state;
    // A bare stream names no width. 1000 only sets how many pixels come in one call; Collector
    // joins the lines, so the total does not depend on it.
    EXPECT_EQ(DecodeImage(state, stream, heap, sink, 1000), Status::kOk) << name;
    EXPECT_EQ(state.bad_code_count, 0) << name;
    EXPECT_EQ(sink.pixels, ReadBytes(data + name)) << name;
    tally.pixels += sink.pixels.size();
    ++compared;
  }
  tally.files += compared;
  // 3 whole files, 15 frames of the animation and 4 bare streams.
  EXPECT_EQ(compared, 22);
}

// The usual reflected CRC-32, one byte at a time through a table built on the first call. Starting
// from all ones and inverting at the end gives 0 for empty input.
std::uint32_t Crc32(const Bytes& bytes) {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::uint8_t b : bytes) crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

// image-gif's CRC-32 of every frame's own rectangle as RGBA, in file order.
TEST(DecoderInterop, ImageGifCrcs) {
  const std::string root = kCorpora + "/image-gif/";
  if (!Exists(root + "tests/results.txt")) GTEST_SKIP() << "no corpora";
  std::ifstream results(root + "tests/results.txt");
  int compared = 0, rejected = 0;
  for (std::string line; std::getline(results, line);) {
    // Searching from the right splits at the last separator, so a name that holds one itself stays
    // whole. Lines without one are skipped.
    const std::size_t colon = line.rfind(": ");
    if (colon == std::string::npos) continue;
    const std::string name = line.substr(0, colon);
    const std::uint32_t expected = static_cast<std::uint32_t>(std::stoul(line.substr(colon + 2)));
    const std::vector<OurFrame> frames = Walker(ReadBytes(root + name)).Frames();
    // Code size 1 lies outside 2 to 8: such a file is one with a format error.
    if (std::any_of(frames.begin(), frames.end(),
                    [](const OurFrame& frame) { return frame.result == Status::kBadCodeSize; })) {
      // One image with such a code size takes the whole file out of the comparison, since the
      // checksum covers all frames together.
      ++rejected;
      continue;
    }
    Bytes rgba;
    for (const OurFrame& frame : frames) {
      EXPECT_TRUE(frame.clean()) << name;
      for (std::uint8_t v : frame.stream) {
        // An index beyond the colour table takes a default Rgb instead of reading past the end.
        const Rgb c = v < frame.colors.size() ? frame.colors[v] : Rgb{};
        // A transparent pixel keeps its colour and gets alpha 0; the checksum covers all four
        // bytes, so clearing the colour would change it.
        rgba.insert(rgba.end(), {c.r, c.g, c.b, static_cast<std::uint8_t>(v == frame.transparent ? 0 : 255)});
      }
      // Frames are compared in row order; image-gif gives them top to bottom.
      if (frame.interlaced) {
        // Rows move through a second buffer, because moving them in place would overwrite some not
        // yet copied. At a height of 10, decoded row 1 goes to row 8.
        Bytes rows(frame.stream.size() * 4);
        const std::vector<int> order = RowOrder(frame.height, true);
        const std::size_t stride = static_cast<std::size_t>(frame.width) * 4;
        // Only the last frame appended is reordered; the frames before base are already in their
        // final order.
        const std::size_t base = rgba.size() - frame.stream.size() * 4;
        for (std::size_t k = 0; k < order.size(); ++k) {
          std::copy_n(rgba.begin() + static_cast<std::ptrdiff_t>(base + k * stride), stride,
                      rows.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(order[k]) * stride));
        }
        std::copy(rows.begin(), rows.end(), rgba.begin() + static_cast<std::ptrdiff_t>(base));
      }
      tally.pixels += frame.stream.size();
    }
    EXPECT_EQ(Crc32(rgba), expected) << name;
    ++compared;
  }
  tally.files += compared;
  // Exact counts, so that a missing result line or a newly rejected file fails the test instead of
  // quietly shrinking it.
  EXPECT_EQ(compared, 11);
  EXPECT_EQ(rejected, 1) << "set_hsts.gif, of code size 1";
}

std::vector<std::string> CorpusGifs() {
  std::vector<std::string> paths;
  // No directory means an empty list, on which the caller skips; the recursive iterator would
  // throw for a missing path.
  if (!Exists(kCorpora)) return paths;
  for (const auto& entry : fs::recursive_directory_iterator(kCorpora)) {
    if (entry.is_regular_file() && entry.path().extension() == ".gif") paths.push_back(entry.path().string());
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

// Where giflib reads a corpus file whole, we read the same pixels; every file,
// however broken, is read through to its end without a crash or a hang.
TEST(DecoderInterop, EveryCorpusFile) {
  const std::vector<std::string> paths = CorpusGifs();
  if (paths.empty()) GTEST_SKIP() << "no corpora";
  int agreed = 0, giflib_failed = 0, we_flagged = 0;
  std::set<std::string> flagged_names;
  std::uint64_t pixels = 0;
  // Lines, input state, decoder and sink serve all files in turn, so anything a broken file left
  // behind would show in the files after it.
  testing_support::SampleLines lines(ts::LayoutOf({}), host::kNoBudget);
  const Layout& layout = lines.layout;
  host::Heap& heap = lines.heap;
  LineStore& store = lines.store;
  InputState state;
  LzwDecoder lzw;
  LineSink sink(layout, state, store);
  // Taken once the lines and the sink exist, so a difference at the end comes from the reading
  // alone.
  const std::size_t near_before = heap.InUse(host::MemoryKind::Near);
  for (const std::string& path : paths) {
    const Bytes file = ReadBytes(path);
    // The whole reader, as the program runs it, file after file.
    store.Reset();
    InputStream stream{std::span<const std::uint8_t>(file)};
    GifInput input{stream, state, lzw, sink, heap};
    testing::internal::CaptureStdout();
    // ReadGif runs only when the signature was accepted; any failure there counts as kNotGif.
    const Status read = ReadSignature(stream) == Status::kOk ? ReadGif(input) : Status::kNotGif;
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(read == Status::kOk || read == Status::kFormatError || read == Status::kNotGif)
        << path;
    EXPECT_EQ(printed, "") << path << ": the reader prints nothing";

    const std::vector<OurFrame> ours = Walker(file).Frames();
    // No error text asked for: giflib has none for some of its failures.
    const auto reference = ts::DecodeWithGiflib(path);
    if (!reference) {
      // Only the comparison is left out: our own reader and Walker have already been through the
      // file.
      ++giflib_failed;
      continue;
    }
    bool flagged = false;
    for (const OurFrame& frame : ours) flagged = flagged || !frame.clean();
    if (flagged) {
      ++we_flagged;
      flagged_names.insert(fs::path(path).filename().string());
      // The pixels of a flagged file are not compared, but its name is kept, and the exact list of
      // names is checked at the end.
      continue;
    }
    ASSERT_EQ(ours.size(), reference->frames.size()) << path;
    for (std::size_t i = 0; i < ours.size(); ++i) {
      EXPECT_EQ(ours[i].stream, StreamOrder(reference->frames[i])) << path << " frame " << i;
      pixels += ours[i].stream.size();
    }
    // Ties the two paths together: where Walker found each image clean and equal to giflib's, the
    // whole reader must have succeeded as well.
    EXPECT_EQ(read, Status::kOk) << path;
    ++agreed;
  }
  EXPECT_EQ(heap.InUse(host::MemoryKind::Near), near_before);  // every image's buffers released
  tally.files += agreed;
  tally.pixels += pixels;
  std::printf("corpus: %zu files read; %d agree with giflib (%llu pixels), %d giflib rejects, %d we flag\n",
              paths.size(), agreed, static_cast<unsigned long long>(pixels), giflib_failed, we_flagged);
  // A lower bound, so that a corpus with most of its files gone fails instead of passing on a
  // handful.
  EXPECT_GT(agreed, 30);
  // giflib reads these two and we do not, by design: code size 1 lies outside
  // 2 to 8, and a bad code after the last pixel still marks the file.
  EXPECT_EQ(flagged_names, (std::set<std::string>{"set_hsts.gif", "pixel-data-too-much-bad-lzw.gif"}));
}

class Summary : public testing::Environment {
 public:
  // Runs once, after the last test, when the tally is complete; skipped tests simply add nothing
  // to it.
  void TearDown() override {
    std::printf("compared: %d files, %d frames, %llu pixels\n", tally.files, tally.frames,
                static_cast<unsigned long long>(tally.pixels));
  }
};
// The initialiser registers the environment before main starts the tests. GoogleTest takes
// ownership and deletes it, so nothing here may.
const auto* const kSummary = testing::AddGlobalTestEnvironment(new Summary);

}  // namespace
