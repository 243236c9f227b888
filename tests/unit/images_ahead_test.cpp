// The images of one file decoded several at once, and a large image's lines
// summed on a second thread, against the same file read in order on one
// thread: the same outcome, images counted, sample lines, and what the file
// leaves for the next (colour tables and string table), whichever thread
// decoded which image. Cases: local tables, the global table alone, no table
// at all, interlaced images, corrupt images, an image that reads the string
// table the one before left, files cut short, an end code whose sub-block
// goes on with bytes the reader takes for blocks, an image without columns,
// a file read ahead of the file before it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <chrono>
#include <vector>

#include "host/memory.h"
#include "tessella/carry_over.h"
#include "tessella/decoder.h"
#include "tessella/gif_reader.h"
#include "tessella/image_crew.h"
#include "tessella/images_ahead.h"
#include "tessella/input_state.h"
#include "tessella/input_stream.h"
#include "tessella/line_sink.h"
#include "tests/support/gif_bytes.h"
#include "tests/support/gif_files.h"
#include "tests/support/layout.h"
#include "tests/support/sample_lines.h"
#include "tests/support/scratch_dir.h"

using namespace tessella;
using namespace testing_support;

namespace {

constexpr int kScreenWidth = 64;
constexpr int kScreenHeight = 48;

std::vector<Rgb> Colours(int count, int seed) {
  std::vector<Rgb> colours;
  for (int i = 0; i < count; ++i) {
    colours.push_back({static_cast<std::uint8_t>(i * 37 + seed), static_cast<std::uint8_t>(255 - i * 5),
                       static_cast<std::uint8_t>(seed * 11 + i)});
  }
  return colours;
}

// One image's data (minimum code size, sub-blocks, terminator) as giflib
// encodes `pixels` of `colours` entries.
Bytes EncodedData(int width, int height, int colours, int seed) {
  GifImage image;
  image.width = width;
  image.height = height;
  image.version = "89a";
  image.global_colors = Colours(colours, 0);
  GifFrame frame;
  frame.width = width;
  frame.height = height;
  for (int i = 0; i < width * height; ++i) {
    frame.pixels.push_back(static_cast<std::uint8_t>((i / 3 + seed * 7 + (i % width) * seed) % colours));
  }
  image.frames.push_back(frame);
  const std::string bytes = EncodeWithGiflib(image);
  std::size_t at = 13 + 3u * (2u << (static_cast<unsigned char>(bytes[10]) & 7));
  while (static_cast<unsigned char>(bytes[at]) != 0x2C) ++at;
  at += 10;  // the descriptor, no local table
  std::size_t end = at + 1;
  while (bytes[end] != 0) end += static_cast<unsigned char>(bytes[end]) + 1;
  return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(at),
               bytes.begin() + static_cast<std::ptrdiff_t>(end + 1));
}

// How each image of a built file is made.
struct Frames {
  int count = 12;
  bool global_table = true;
  bool local_tables = false;
  bool interlaced = false;
  int colours = 16;
  // With local tables: the entries of image i's.
  int (*local_size)(int image) = [](int image) { return 2 << (image % 8); };
};

// A file of `frames.count` images, `change(i, data)` altering image i's data.
template <typename Change>
Bytes AnimationWith(const Frames& frames, Change change) {
  GifBuilder gif;
  gif.Screen(kScreenWidth, kScreenHeight, frames.global_table ? Colours(frames.colours, 3) : std::vector<Rgb>{});
  for (int i = 0; i < frames.count; ++i) {
    const int width = kScreenWidth - 2 * (i % 4), height = kScreenHeight - 3 * (i % 3);
    const int colours = frames.local_tables ? frames.local_size(i) : frames.colours;
    gif.GraphicControl(0, 4, 0);
    gif.Image(static_cast<unsigned>(i % 4), static_cast<unsigned>(i % 3), static_cast<unsigned>(width),
              static_cast<unsigned>(height), frames.local_tables ? Colours(colours, i) : std::vector<Rgb>{},
              frames.interlaced ? 0x40 : 0);
    Bytes data = EncodedData(width, height, colours, i);
    change(i, data);
    gif.Raw(data);
  }
  gif.Trailer();
  return gif.bytes;
}

Bytes Animation(const Frames& frames) {
  return AnimationWith(frames, [](int, Bytes&) {});
}

// What reading a file leaves.
struct Reading {
  Status status = Status::kOk;
  std::uint16_t images = 0;
  std::vector<PixelSum> sums;
  bool colours_changed = false;
  std::vector<std::uint8_t> colours;
  std::vector<std::uint16_t> grey;
  bool strings_whole = false;
  std::vector<std::uint16_t> written_end;
  std::vector<std::uint16_t> prefix;
  std::vector<std::uint8_t> suffix;
  bool took_colours = false;
  bool took_strings = false;
};

// What the file before left: colours and string entries of its own.
const CarryOver& FileBefore() {
  static const CarryOver before = [] {
    CarryOver made;
    for (int i = 0; i < 256; ++i) {
      made.colours.red[i] = static_cast<std::uint8_t>(i);
      made.colours.green[i] = static_cast<std::uint8_t>(255 - i);
      made.colours.blue[i] = static_cast<std::uint8_t>(i * 3);
      made.colours.grey[i] = static_cast<std::uint16_t>(i);
    }
    for (int code = 0; code < kStringTableSize; ++code) {
      made.strings.prefix[code] = static_cast<std::uint16_t>(code % 7);
      made.strings.suffix[code] = static_cast<std::uint8_t>(code * 5);
    }
    return made;
  }();
  return before;
}

// `file` read as a cell reads it, with `crew` (null: in order, one thread).
Reading Read(std::span<const std::uint8_t> file, ImageCrew* crew, CarriedIn carried, bool colour = true) {
  const Layout layout = PictureLayout(21, 16, colour);
  SampleLines lines(layout, host::kNoBudget);
  auto state = std::make_unique<InputState>();
  auto decoder = std::make_unique<LzwDecoder>();
  LineSink sink(layout, *state, lines.store);
  host::Heap heap;
  const ImageCrew::CellAtWork at_work(crew);
  InputStream stream(file);
  EXPECT_EQ(ReadSignature(stream), Status::kOk);
  StartFile(*decoder, carried);
  GifInput input{stream, *state, *decoder, sink, heap, 0, carried};
  std::unique_ptr<ImagesAhead> ahead;
  if (crew != nullptr) {
    input.crew = crew;
    ahead = std::make_unique<ImagesAhead>(*crew, input, lines.store);
    input.ahead = ahead.get();
  }
  Reading reading;
  reading.status = ReadGif(input);
  ahead.reset();
  if (reading.status != Status::kNeedsFileBefore) CompleteTables(input, 0);
  reading.images = input.images;
  for (int y = 0; y < layout.sample_height; ++y) {
    const PixelSum* line = lines.store.MapLine(y);
    reading.sums.insert(reading.sums.end(), line, line + layout.line_size);
  }
  auto change = std::make_unique<CarryOverChange>();
  NoteChange(input, *change);
  NoteChange(*decoder, *change);
  reading.colours_changed = change->colours_changed;
  const ColourTables& c = change->colours;
  reading.colours.insert(reading.colours.end(), c.red, c.red + change->colours_written);
  reading.colours.insert(reading.colours.end(), c.green, c.green + change->colours_written);
  reading.colours.insert(reading.colours.end(), c.blue, c.blue + change->colours_written);
  reading.grey.assign(c.grey, c.grey + change->grey_written);
  reading.strings_whole = change->strings_whole;
  reading.written_end.assign(change->written_end, change->written_end + 9);
  reading.prefix.assign(change->strings.prefix, change->strings.prefix + kStringTableSize);
  reading.suffix.assign(change->strings.suffix, change->strings.suffix + kStringTableSize);
  reading.took_colours = input.took_carried;
  reading.took_strings = decoder->inherited;
  return reading;
}

void ExpectSame(const Reading& in_order, const Reading& ahead) {
  EXPECT_EQ(ahead.status, in_order.status);
  EXPECT_EQ(ahead.images, in_order.images);
  EXPECT_TRUE(ahead.sums == in_order.sums) << "the sample lines differ";
  EXPECT_EQ(ahead.colours_changed, in_order.colours_changed);
  EXPECT_EQ(ahead.colours, in_order.colours);
  EXPECT_EQ(ahead.grey, in_order.grey);
  EXPECT_EQ(ahead.strings_whole, in_order.strings_whole);
  EXPECT_EQ(ahead.written_end, in_order.written_end);
  EXPECT_TRUE(ahead.prefix == in_order.prefix) << "the string table's prefixes differ";
  EXPECT_TRUE(ahead.suffix == in_order.suffix) << "the string table's suffixes differ";
  EXPECT_EQ(ahead.took_colours, in_order.took_colours);
  EXPECT_EQ(ahead.took_strings, in_order.took_strings);
}

struct AheadCase {
  const char* name;
  Bytes file;
  bool read_ahead = false;  // of the file before, which is not known yet
  Status expected = Status::kOk;
  std::optional<std::uint16_t> images = 12;  // as read in order, when known
};

// A code beyond the next free one after the first few.
void BadCode(Bytes& data) {
  CodeWriter codes(data[0]);
  codes.Clear();
  for (int i = 0; i < 30; ++i) codes.Code(i % 3);
  codes.Code(codes.slot() + 5);
  for (int i = 0; i < 30; ++i) codes.Code(i % 2);
  codes.End();
  data.resize(1);
  const Bytes blocks = SubBlocks(codes.Packed());
  data.insert(data.end(), blocks.begin(), blocks.end());
}

// Image `image`'s data changed.
Bytes Corrupt(const Frames& frames, int image, void (*change)(Bytes&)) {
  return AnimationWith(frames, [image, change](int i, Bytes& data) {
    if (i == image) change(data);
  });
}

// Image `image` (from 0) of `file` declared 0 pixels wide: the file goes no further.
Bytes WithoutColumns(Bytes file, int image) {
  int seen = 0;
  for (std::size_t at = 13 + 48; at + 9 < file.size(); ++at) {
    if (file[at] == 0x2C && file[at - 1] == 0 && seen++ == image) {
      file[at + 5] = file[at + 6] = 0;
      break;
    }
  }
  return file;
}

std::vector<AheadCase> Cases() {
  const Frames plain;
  Frames local;
  local.local_tables = true;
  Frames bare;
  bare.global_table = false;
  Frames interlaced = local;
  interlaced.interlaced = true;
  Frames few_colours;
  few_colours.colours = 2;
  Frames small_table = local;
  small_table.local_size = [](int image) { return image == 7 ? 2 : 16; };
  Frames many = plain;
  many.count = 40;
  const Bytes whole = Animation(plain);
  std::vector<AheadCase> cases = {
      {"LocalTables", Animation(local)},
      {"GlobalTableAlone", whole},
      {"TwoColours", Animation(few_colours)},
      {"ManyImages", Animation(many), false, Status::kOk, 40},
      {"NoTableAtAll", Animation(bare)},
      {"Interlaced", Animation(interlaced)},
      // A code far beyond the next free one in image 5's data.
      {"CorruptImageInTheMiddle", Corrupt(plain, 5, BadCode), false, Status::kFormatError, 6},
      {"CorruptLastImage", Corrupt(plain, 11, BadCode), false, Status::kFormatError, 12},
      {"BadCodeSize", Corrupt(plain, 7, [](Bytes& d) { d[0] = 11; }), false, Status::kFormatError, 8},
      {"ImageWithoutColumns", WithoutColumns(whole, 4), false, Status::kFormatError, 5},
      // Image 7's two colours cannot hold its codes: the entries after them
      // are the file before's.
      {"ReadAheadOfTheFileBefore", Animation(small_table), true, Status::kNeedsFileBefore, 7},
  };
  // Cut short: inside image 11's data, inside image 6's, right after image 3's
  // descriptor.
  cases.push_back({"CutShortInTheLastImage", Bytes(whole.begin(), whole.end() - 300), false,
                   Status::kFormatError, 12});
  cases.push_back({"CutShortInTheMiddle", Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() * 6 / 12)),
                   false, Status::kFormatError, std::nullopt});
  // An end code early in image 6's data, the rest of its sub-block and the
  // sub-blocks after it read, in order, as blocks: a trailer among them ends
  // the file there.
  {
    CodeWriter codes(4);
    codes.Clear();
    for (int i = 0; i < 200; ++i) codes.Code(i % 16);
    codes.End();
    Bytes data = {4};
    Bytes packed = codes.Packed();
    packed.insert(packed.end(), {0x11, 0x3B, 0x22});
    const Bytes blocks = SubBlocks(packed);
    data.insert(data.end(), blocks.begin(), blocks.end());
    cases.push_back({"EndCodeBeforeATrailer", AnimationWith(plain, [&](int i, Bytes& d) { if (i == 6) d = data; }),
                     false, Status::kOk, 7});
    packed.back() = 0x21;  // an extension introducer instead: the reading goes on
    packed[packed.size() - 2] = 0x00;
    const Bytes other = SubBlocks(packed);
    Bytes data2 = {4};
    data2.insert(data2.end(), other.begin(), other.end());
    cases.push_back({"EndCodeBeforeAnIntroducer", AnimationWith(plain, [&](int i, Bytes& d) { if (i == 6) d = data2; }),
                     false, Status::kOk, std::nullopt});
  }
  // Image 8 (or the last) follows a chain through an entry whose prefix lies above it:
  // its string is made of what the images before left in the table.
  {
    CodeWriter codes(4);
    codes.Clear();
    codes.Code(1);
    codes.Code(2);
    codes.Code(codes.slot() + 9);  // beyond the table: the next entry's prefix points up
    codes.Code(3);
    codes.Code(codes.slot() - 1);    // that entry, expanded through its prefix
    codes.End();
    Bytes data = {4};
    const Bytes blocks = SubBlocks(codes.Packed());
    data.insert(data.end(), blocks.begin(), blocks.end());
    cases.push_back({"ReadsTheTableTheImagesBeforeLeft",
                     AnimationWith(plain, [&](int i, Bytes& d) { if (i == 8) d = data; }), false,
                     Status::kFormatError, 9});
    cases.push_back({"LastImageReadsTheTableTheImagesBeforeLeft",
                     AnimationWith(plain, [&](int i, Bytes& d) { if (i == 11) d = data; }), false,
                     Status::kFormatError, 12});
  }
  return cases;
}

class ImagesAheadTest : public testing::TestWithParam<AheadCase> {};

TEST_P(ImagesAheadTest, AsReadInOrder) {
  const AheadCase& c = GetParam();
  const CarriedIn carried = c.read_ahead ? CarriedIn{nullptr, true} : CarriedIn{&FileBefore(), false};
  for (const bool colour : {true, false}) {
    const Reading in_order = Read(c.file, nullptr, carried, colour);
    if (c.images.has_value()) {
      EXPECT_EQ(in_order.status, c.expected);
      EXPECT_EQ(in_order.images, *c.images);
    }
    // Different crews give the images to different threads.
    for (const unsigned slots : {2u, 4u, 8u}) {
      ImageCrew crew(slots, PictureLayout(21, 16, colour));
      for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(std::string(colour ? "colour" : "grey") + ", " + std::to_string(slots) +
                     " slots, round " + std::to_string(round));
        ExpectSame(in_order, Read(c.file, &crew, carried, colour));
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Files, ImagesAheadTest, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<AheadCase>& param) { return param.param.name; });

// A cell waiting for a slot while the lent threads hold every other one: it
// gets one once they give theirs back, and the file is still read whole.
TEST(ImageCrew, ACellThatStartsWhileEverySlotIsLentGetsOne) {
  Frames many;
  many.count = 60;
  const Bytes file = Animation(many);
  const CarriedIn carried{&FileBefore(), false};
  const Reading in_order = Read(file, nullptr, carried);
  ImageCrew crew(3, PictureLayout(21, 16));
  std::optional<Reading> other;
  std::thread second([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    other = Read(file, &crew, carried);
  });
  ExpectSame(in_order, Read(file, &crew, carried));
  second.join();
  ASSERT_TRUE(other.has_value());
  ExpectSame(in_order, *other);
}

// A large image's lines summed on a second thread: the same sums, also when
// the file is cut short inside it or a second image follows.
TEST(LineRelay, LargeImageAsSummedOnOneThread) {
  const int width = 3000, height = 2900;  // past kRelayedPixels
  GifBuilder gif;
  gif.Screen(width, height, Colours(64, 1));
  gif.Image(0, 0, width, height);
  const Bytes data = EncodedData(width, height, 64, 5);
  gif.Raw(data);
  const Bytes one = Bytes(gif.bytes.begin(), gif.bytes.end());
  gif.Image(10, 20, 300, 200).Raw(EncodedData(300, 200, 64, 2)).Trailer();
  const Bytes two = gif.bytes;
  const Bytes cut(one.begin(), one.end() - static_cast<std::ptrdiff_t>(data.size() / 3));
  const CarriedIn carried{&FileBefore(), false};
  for (const Bytes* file : {&one, &two, &cut}) {
    const Reading in_order = Read(*file, nullptr, carried);
    for (const unsigned slots : {2u, 3u}) {
      ImageCrew crew(slots, PictureLayout(21, 16));
      ExpectSame(in_order, Read(*file, &crew, carried));
    }
  }
}

// A stream read from an offset, through the file's descriptor or from bytes
// in memory, beside the stream it was made from; and a stream that seeks back.
TEST(InputStream, ReadsFromAnOffsetBesideItsSourceAndSeeksBack) {
  Bytes bytes(200000);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
  ScratchDir dir;
  const std::string path = dir / "bytes";
  std::FILE* written = std::fopen(path.c_str(), "wb");
  ASSERT_NE(written, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), written);
  std::fclose(written);
  std::FILE* file = std::fopen(path.c_str(), "rb");
  ASSERT_NE(file, nullptr);
  InputStream from_file(file);
  InputStream from_memory{std::span<const std::uint8_t>(bytes)};
  for (InputStream* source : {&from_file, &from_memory}) {
    ASSERT_TRUE(source->Skip(70000));
    EXPECT_EQ(source->Position(), 70000);
    for (const std::int64_t offset : {0, 1, 65535, 65536, 131073, 199999}) {
      InputStream view(*source, offset);
      for (std::int64_t at = offset; at < std::min<std::int64_t>(offset + 70000, 200000); ++at) {
        ASSERT_EQ(view.Get(), bytes[static_cast<std::size_t>(at)]) << "at " << at;
      }
    }
    InputStream past(*source, 200000);
    EXPECT_EQ(past.Get(), InputStream::kEnd);
    EXPECT_EQ(source->Get(), bytes[70000]);  // the source is where it was
    source->Seek(1000);
    EXPECT_EQ(source->Position(), 1000);
    EXPECT_EQ(source->Get(), bytes[1000]);
    ASSERT_TRUE(source->Skip(100000));
    EXPECT_EQ(source->Get(), bytes[101001]);
  }
  std::fclose(file);
}

}  // namespace
