// Micro-benchmarks of the stages a pixel passes through: the LZW decoder (beside
// giflib's, on the same bytes), the shrinking line sink, the averaging and colour
// reduction, and the encoder of one sheet cell.
#include <benchmark/benchmark.h>
#include <gif_lib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <unistd.h>

#include "bench/pictures.h"
#include "host/memory.h"
#include "host/files.h"
#include "tessella/caption.h"
#include "tessella/convert.h"
#include "tessella/decoder.h"
#include "tessella/encode.h"
#include "tessella/framing.h"
#include "tessella/input_state.h"
#include "tessella/input_stream.h"
#include "tessella/layout.h"
#include "tessella/line_sink.h"
#include "tessella/line_store.h"
#include "tessella/flat_sheet.h"
#include "tessella/gif_sheet.h"
#include "tessella/memory.h"
#include "tessella/report.h"
#include "tessella/run.h"
#include "tests/support/layout.h"

using namespace tessella;

namespace {

// --- Decoding ------------------------------------------------------------------

struct PictureKey {
  int width, height, colours;
  bool interlaced;
  auto operator<=>(const PictureKey&) const = default;
};

// Each picture is made once and kept for every benchmark that reads it.
const std::string& Picture(const PictureKey& key) {
  static std::map<PictureKey, std::string> made;
  auto found = made.find(key);
  if (found == made.end()) {
    found = made.emplace(key, bench::PhotoGif(key.width, key.height, key.colours,
                                              key.interlaced)).first;
  }
  return found->second;
}

PictureKey KeyOf(const benchmark::State& state) {
  return {static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
          static_cast<int>(state.range(2)), state.range(3) != 0};
}

void CountPixels(benchmark::State& state, double pixels_per_iteration) {
  const double pixels = pixels_per_iteration * static_cast<double>(state.iterations());
  state.counters["px/s"] = benchmark::Counter(pixels, benchmark::Counter::kIsRate);
  state.counters["s/px"] =
      benchmark::Counter(pixels, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Takes the lines and keeps one byte of each, so nothing can be left undone.
class LineCounter : public LineConsumer {
 public:
  Status TakeLine(const std::uint8_t* row, int count) override {
    checksum += row[count - 1];
    pixels += count;
    return Status::kOk;
  }
  std::uint64_t checksum = 0;
  std::uint64_t pixels = 0;
};

void BM_Decoder(benchmark::State& state) {
  const PictureKey key = KeyOf(state);
  const std::string& gif = Picture(key);
  const std::size_t offset = bench::ImageDataOffset(gif);
  const std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(gif.data()) + offset,
                                           gif.size() - offset);
  auto decoder_state = std::make_unique<LzwDecoder>();
  host::Heap heap;
  LineCounter lines;
  for (auto _ : state) {
    auto stream = std::make_unique<InputStream>(data);
    if (DecodeImage(*decoder_state, *stream, heap, lines, key.width) != Status::kOk) {
      state.SkipWithError("decoding failed");
      break;
    }
  }
  benchmark::DoNotOptimize(lines.checksum);
  CountPixels(state, double(key.width) * key.height);
}

struct MemoryReader {
  const std::string* bytes;
  std::size_t at = 0;
};

int ReadFromMemory(GifFileType* gif, GifByteType* into, int count) {
  auto* reader = static_cast<MemoryReader*>(gif->UserData);
  const std::size_t left = reader->bytes->size() - reader->at;
  const std::size_t n = std::min(left, static_cast<std::size_t>(count));
  std::memcpy(into, reader->bytes->data() + reader->at, n);
  reader->at += n;
  return static_cast<int>(n);
}

// giflib's row decoding of the same file: every row through DGifGetLine.
bool DecodeWithGiflib(const std::string& gif, std::vector<GifPixelType>& row, std::uint64_t& checksum) {
  MemoryReader reader{&gif};
  int error = 0;
  GifFileType* file = DGifOpen(&reader, ReadFromMemory, &error);
  if (file == nullptr) return false;
  GifRecordType type = UNDEFINED_RECORD_TYPE;
  bool ok = DGifGetRecordType(file, &type) == GIF_OK && type == IMAGE_DESC_RECORD_TYPE;
  ok = ok && DGifGetImageDesc(file) == GIF_OK;
  const int width = file->Image.Width;
  row.resize(static_cast<std::size_t>(width));
  for (int y = 0; ok && y < file->Image.Height; ++y) {
    ok = DGifGetLine(file, row.data(), width) == GIF_OK;
    checksum += row[static_cast<std::size_t>(width - 1)];
  }
  DGifCloseFile(file, &error);
  return ok;
}

void BM_GiflibDecoder(benchmark::State& state) {
  const PictureKey key = KeyOf(state);
  const std::string& gif = Picture(key);
  std::vector<GifPixelType> row;
  std::uint64_t checksum = 0;
  for (auto _ : state) {
    if (!DecodeWithGiflib(gif, row, checksum)) {
      state.SkipWithError("giflib failed");
      break;
    }
  }
  benchmark::DoNotOptimize(checksum);
  CountPixels(state, double(key.width) * key.height);
}

void PictureArgs(benchmark::internal::Benchmark* b) {
  for (int colours : {256, 4, 2}) {
    b->Args({640, 480, colours, 0});
    b->Args({1600, 1200, colours, 0});
    b->Args({1600, 1200, colours, 1});
  }
  b->ArgNames({"w", "h", "colours", "interlaced"});
}

BENCHMARK(BM_Decoder)->Apply(PictureArgs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GiflibDecoder)->Apply(PictureArgs)->Unit(benchmark::kMillisecond);

// --- One cell of the default sheet ----------------------------------------------------

struct Cell {
  explicit Cell(bool colour)
      : layout(testing_support::LayoutOf({.grey_bits = colour ? 0 : 8})),
        memory(heap),
        sink(layout, input, store) {
    store.AllocateDirectory(memory, layout);
    store.AllocatePool(memory);
    store.AllocateLineBuffers(memory);
    store.Reset();
    const std::vector<bench::Colour> palette = bench::PhotoPalette(256);
    for (int i = 0; i < 256; ++i) {
      input.red[i] = palette[static_cast<std::size_t>(i)].r;
      input.green[i] = palette[static_cast<std::size_t>(i)].g;
      input.blue[i] = palette[static_cast<std::size_t>(i)].b;
      input.grey[i] = static_cast<std::uint16_t>(i);
    }
  }
  host::Heap heap;
  Layout layout;
  Memory memory;
  LineStore store;
  InputState input;
  LineSink sink;
};

// Rows of a picture shrunk by `factor` into the whole cell, fed a row at a time.
void BM_LineSink(benchmark::State& state) {
  const bool colour = state.range(0) != 0;
  const int factor = static_cast<int>(state.range(1));
  auto cell = std::make_unique<Cell>(colour);
  ImageDescriptor image;
  image.width = static_cast<std::uint16_t>(cell->layout.sample_width * factor);
  image.height = static_cast<std::uint16_t>(cell->layout.sample_height * factor);
  cell->sink.SetGeometry({cell->layout.sample_height, image.height, 0, 0});
  constexpr int kRows = 16;
  std::vector<std::uint8_t> rows(static_cast<std::size_t>(image.width) * kRows);
  for (int y = 0; y < kRows; ++y) {
    bench::PhotoRow(image.width, image.height, y, 256, rows.data() + std::size_t{image.width} * y);
  }
  for (auto _ : state) {
    cell->store.Reset();
    cell->sink.StartImage(image);
    for (int y = 0; y < image.height; ++y) {
      cell->sink.TakeLine(rows.data() + std::size_t{image.width} * (y % kRows), image.width);
    }
  }
  CountPixels(state, double(image.width) * image.height);
}

BENCHMARK(BM_LineSink)
    ->ArgsProduct({{1, 0}, {2, 3, 8, 30}})
    ->ArgNames({"colour", "shrink"})
    ->Unit(benchmark::kMillisecond);

// A palette of 3-3-2 bits and the look-up table that picks its nearest entry.
struct Reduction {
  Reduction() {
    for (int i = 0; i < 256; ++i) {
      palette.red[i] = static_cast<std::uint8_t>((i >> 5) * 255 / 7);
      palette.green[i] = static_cast<std::uint8_t>(((i >> 2) & 7) * 255 / 7);
      palette.blue[i] = static_cast<std::uint8_t>((i & 3) * 255 / 3);
    }
    for (int r = 0; r < 32; ++r)
      for (int g = 0; g < 32; ++g)
        for (int b = 0; b < 32; ++b)
          table.index[r][g][b] = static_cast<std::uint8_t>((r >> 2) << 5 | (g >> 2) << 2 | b >> 3);
    palette.lookup = &table;
  }
  OutputPalette palette;
  Conversion table{};
};

// Sums of four input pixels in every sample pixel; ConvertImage then works on
// them in place, so later iterations average what the first one left (the same
// work). The colour reduction in the processor's widest lanes, or with `plain`
// in the plain ones.
void ConvertCell(benchmark::State& state, bool plain) {
  const bool colour = state.range(0) != 0;
  const auto sharpen = static_cast<std::int16_t>(state.range(1));
  auto cell = std::make_unique<Cell>(colour);
  auto reduction = std::make_unique<Reduction>();
  ErrorLines errors;
  AllocateErrorLines(errors, cell->memory, cell->layout);
  const Layout& layout = cell->layout;
  std::vector<std::uint8_t> row(layout.sample_width);
  for (int y = 0; y < layout.sample_height; ++y) {
    bench::PhotoRow(layout.sample_width, layout.sample_height, y, 256, row.data());
    PixelSum* p = cell->store.MapLine(y);
    for (int x = 0; x < layout.sample_width; ++x) {
      p[x] = 4;
      for (int plane = 1; plane < layout.line_size / layout.sample_width; ++plane) {
        p[plane * layout.sample_width + x] = 4u * static_cast<PixelSum>((row[x] * plane * 37) & 0xFF);
      }
    }
  }
  for (auto _ : state) {
    if (colour) ClearErrorLines(errors, layout);
    ConvertImage(layout, reduction->palette, cell->input, {sharpen != 0, false, false, nullptr, !plain}, errors,
                 cell->store);
  }
  CountPixels(state, double(layout.sample_width) * layout.sample_height);
}

void BM_ConvertImage(benchmark::State& state) { ConvertCell(state, false); }
void BM_ConvertImagePlainLanes(benchmark::State& state) { ConvertCell(state, true); }

BENCHMARK(BM_ConvertImage)
    ->ArgsProduct({{1, 0}, {0, 1}})
    ->ArgNames({"colour", "sharpen"})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ConvertImagePlainLanes)
    ->ArgsProduct({{1}, {0, 1}})
    ->ArgNames({"colour", "sharpen"})
    ->Unit(benchmark::kMicrosecond);

// --- The encoder ---------------------------------------------------------------

class PictureRows : public RowSource {
 public:
  PictureRows(int width, int height, int colours) : width_(width), pixels_(std::size_t(width) * height) {
    for (int y = 0; y < height; ++y) bench::PhotoRow(width, height, y, colours, pixels_.data() + std::size_t(width) * y);
  }
  const std::uint8_t* NextRow() override {
    const std::uint8_t* row = pixels_.data() + std::size_t(width_) * next_;
    ++next_;
    return row;
  }
  void Rewind() { next_ = 0; }

 private:
  int width_;
  std::vector<std::uint8_t> pixels_;
  std::size_t next_ = 0;
};

class Discard : public BlockWriter {
 public:
  bool WriteBlock(const std::uint8_t*, std::size_t count) override {
    bytes += count;
    return true;
  }
  std::size_t bytes = 0;
};

// One framed cell of the default sheet, 213 x 160, of a dithered picture.
void BM_EncodeCell(benchmark::State& state) {
  const int colours = static_cast<int>(state.range(0));
  constexpr int kWidth = 213, kHeight = 160;
  PictureRows rows(kWidth, kHeight, colours);
  auto encoder = std::make_unique<Encoder>();
  host::Heap heap;
  Discard out;
  const int bits = colours == 256 ? 8 : 2;
  for (auto _ : state) {
    rows.Rewind();
    if (Encode(*encoder, bits, kWidth, kHeight, rows, out, heap) != Status::kOk) {
      state.SkipWithError("encoding failed");
      break;
    }
  }
  benchmark::DoNotOptimize(out.bytes);
}

BENCHMARK(BM_EncodeCell)->Arg(256)->Arg(4)->ArgName("colours")->Unit(benchmark::kMicrosecond);

// The whole cell as a run writes it: a dithered picture in the sample lines, its
// caption, the frame, the descriptor and the encoded rows into a sheet file.
// With "flat" 1 the sheet is one image (/FLAT): the cell is held for its row of
// cells and every third cell codes the row of three, so the time is per cell on
// average over a whole row.
void BM_OutputCell(benchmark::State& state) {
  const bool flat = state.range(0) != 0;
  auto cell = std::make_unique<Cell>(true);
  const Layout& layout = cell->layout;
  std::vector<std::uint8_t> row(layout.sample_width);
  for (int y = 0; y < layout.sample_height; ++y) {
    bench::PhotoRow(layout.sample_width, layout.sample_height, y, 256, row.data());
    PixelSum* line = cell->store.MapLine(y);
    for (int x = 0; x < layout.sample_width; ++x) line[layout.red_offset + x] = row[x];
  }
  const std::uint16_t border = 226;
  Caption caption;
  AllocateCaption(caption, cell->memory, layout);
  cell->input.width = 1600;
  cell->input.height = 1200;
  LabelImage(caption, layout, border, cell->input, "LANDSCAPE.GIF");
  CellRows rows(layout, caption, cell->store);
  rows.AllocateRaster(cell->memory);
  auto encoder = std::make_unique<Encoder>();
  const OutputPalette palette;
  MultiImageSheet multi_image(layout, palette);
  FlatSheet flat_sheet(layout, palette, cell->heap);
  SheetOutput& sheet = flat ? static_cast<SheetOutput&>(flat_sheet) : multi_image;
  if (sheet.Open("/dev/null") != Status::kOk) {
    state.SkipWithError("cannot open /dev/null");
    return;
  }
  // Encoded into the cell's code stream and written, or added to the flat image.
  EncodedCell code;
  unsigned column = 0;
  for (auto _ : state) {
    rows.Start(border);
    if (flat) {
      // Along the first row of cells, again and again: its last cell codes it.
      if (flat_sheet.AddRows(rows, static_cast<std::uint16_t>(column)) != Status::kOk) {
        state.SkipWithError("the flat sheet failed");
        return;
      }
      column = (column + 1) % layout.columns;
    } else {
      EncodeCell(layout, rows, *encoder, cell->heap, code);
      multi_image.WriteEncodedCell(code, 0);
    }
  }
  state.counters["cell px"] = double(layout.framed_width) * layout.framed_height;
}

BENCHMARK(BM_OutputCell)->Arg(0)->Arg(1)->ArgName("flat")->Unit(benchmark::kMicrosecond);

// --- A file's fixed cost ---------------------------------------------------------

// Everything a file costs before its image: the name opened, the file read and
// closed, the cell's sample lines and error lines reset for it. A file that is
// not a GIF stops at its signature, so this is the cost of every file, apart
// from decoding, shrinking, reduction and writing (colour, as set up by a run).
void BM_FileFixedCost(benchmark::State& state) {
  const std::filesystem::path input =
      std::filesystem::temp_directory_path() / ("tessella_bench_" + std::to_string(getpid()) + ".gif");
  std::FILE* made = std::fopen(input.c_str(), "w");
  if (made == nullptr || std::fputs("not a picture\n", made) < 0 || std::fclose(made) != 0) {
    state.SkipWithError("cannot write the input file");
    return;
  }
  host::Heap heap;
  CollectedReport report;
  auto run = std::make_unique<Run>(heap, report);
  const std::string lut = std::string("/LUT=") + TESSELLA_LUT_PATH;
  const char* argv[] = {"tessella", "SHEET001.GIF", lut.c_str()};
  if (StartUp(*run, ParseArguments(3, argv, run->options), argv[0])) {
    state.SkipWithError("set-up failed");
    std::filesystem::remove(input);
    return;
  }
  const std::string name = input.string();
  const CellSettings settings{run->layout, run->palette, 0, {}, true, false, nullptr};
  for (auto _ : state) {
    CellResult result;
    MakeCell(settings, name, {}, run->cell, run->heap, result);
    if (result.open_error != 0) {
      state.SkipWithError("cannot open the input file");
      break;
    }
    if (result.outcome != CellResult::Outcome::kNoCell) {
      state.SkipWithError("the file was taken for a GIF");
      break;
    }
  }
  run->cell.store.TearDown();
  std::filesystem::remove(input);
}

BENCHMARK(BM_FileFixedCost)->Unit(benchmark::kMicrosecond);

}  // namespace
