// One reader of PNG, JPEG or WebP alone, on the bytes of one input, into the
// sample lines of a small cell held in memory and of the same cell paged
// through a file: no crash, no hang, a status of a picture with a reason of
// one line, the same sums in both, and no sample pixel brighter than white.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "host/memory.h"
#include "tessella/file_names.h"
#include "tessella/input_state.h"
#include "tessella/layout.h"
#include "tessella/line_sink.h"
#include "tessella/line_store.h"
#include "tessella/memory.h"
#include "tessella/picture_format.h"
#include "tests/fuzz/fuzz_target.h"

namespace picture_fuzz {

using namespace tessella;

struct Cell {
  Cell(const Layout& layout_, std::size_t far_budget, const std::string& temp)
      : layout(layout_), heap(host::kNoBudget, far_budget), memory(heap), sink(layout, state, store) {
    store.AllocateDirectory(memory, layout);
    store.AllocatePool(memory);
    store.AllocateLineBuffers(memory);
    if (store.needs_paging()) FUZZ_CHECK(store.CreatePagingFile(namer, temp.c_str()) == Status::kOk);
  }
  // The sums the reader leaves for `bytes`.
  std::vector<PixelSum> Read(PictureOutcome (*reader)(PictureInput&), std::span<const std::uint8_t> bytes,
                             std::uint16_t frame) {
    store.Reset();
    InputStream stream(bytes);
    PictureInput input{stream, state, sink, store, layout, frame};
    const PictureOutcome outcome = reader(input);
    FUZZ_CHECK(outcome.status == Status::kOk || outcome.status == Status::kPictureError ||
               outcome.status == Status::kPictureTooLarge);
    FUZZ_CHECK((outcome.status == Status::kOk) == outcome.reason.empty());
    FUZZ_CHECK(outcome.reason.find('\n') == std::string::npos);
    std::vector<PixelSum> sums;
    for (int y = 0; y < layout.sample_height; ++y) {
      const PixelSum* line = store.MapLine(y);
      for (int x = 0; x < layout.sample_width; ++x) {
        FUZZ_CHECK(line[layout.red_offset + x] <= 255u * line[x]);
      }
      sums.insert(sums.end(), line, line + layout.line_size);
    }
    return sums;
  }

  Layout layout;
  host::Heap heap;
  Memory memory;
  InputState state;
  LineStore store;
  LineSink sink;
  TempNamer namer;
};

struct Cells {
  std::string temp;
  std::unique_ptr<Cell> whole;
  std::unique_ptr<Cell> paged;
};

inline Cells* cells = nullptr;

inline void SetUp() {
  char folder[] = "/tmp/tessella-fuzz-XXXXXX";
  FUZZ_CHECK(mkdtemp(folder) != nullptr);
  Options options;
  options.screen_width = 40;
  options.screen_height = 44;
  options.rows = options.columns = 2;
  options.colour_output = true;
  const Layout layout = ComputeLayout(options);
  cells = new Cells{folder, nullptr, nullptr};
  cells->whole = std::make_unique<Cell>(layout, host::kNoBudget, cells->temp);
  cells->paged = std::make_unique<Cell>(layout, 0, cells->temp);
  std::atexit([] {
    const std::string temp = cells->temp;
    delete cells;
    std::error_code ignored;
    std::filesystem::remove_all(temp, ignored);
  });
}

inline void Check(PictureOutcome (*reader)(PictureInput&), const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  // The first frame, and a later one chosen by the input's length.
  for (const std::uint16_t frame : {std::uint16_t{0}, static_cast<std::uint16_t>(2 + size % 3)}) {
    FUZZ_CHECK(cells->whole->Read(reader, bytes, frame) == cells->paged->Read(reader, bytes, frame));
  }
}

}  // namespace picture_fuzz
