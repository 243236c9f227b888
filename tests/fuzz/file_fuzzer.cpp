// One input file through the whole program: reader, decoder, sink, finishing and
// framing of one cell, at several layouts. A paged run must write exactly the
// bytes of the same layout with every line in its own buffer.
//
// Every layout costs a whole cell per input, so while fuzzing two layouts of small
// cells run for every input, two more for one input in 4 and the rest for one in
// 16 (chosen by a hash of the input, so that a crash replays alike); the replay
// program runs every layout for every input.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/memory.h"
#include "tessella/messages.h"
#include "tessella/cell.h"
#include "tessella/gif_sheet.h"
#include "tessella/run.h"
#include "tests/fuzz/fuzz_target.h"
#include "tests/support/run_setup.h"

using namespace tessella;

namespace {

constexpr std::size_t kTableOnly = 32768;  // far budget: the colour table, no line buffer

struct LayoutCase {
  std::vector<std::string> options;
  std::size_t far_budget;
  int same_as;     // index of the case whose output this one must equal, or -1
  unsigned every;  // while fuzzing, only for one input in `every`
};

// A sheet in memory (/dev/shm where there is one): the cell of one input is
// written, committed under its name, then read back.
class MemorySheet {
 public:
  MemorySheet() {
    const char* base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
    std::string pattern = std::string(base) + "/tessella-fuzz-XXXXXX";
    FUZZ_CHECK(mkdtemp(pattern.data()) != nullptr);
    directory_ = pattern;
  }
  ~MemorySheet() {
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
  }
  MemorySheet(const MemorySheet&) = delete;
  MemorySheet& operator=(const MemorySheet&) = delete;
  std::string path() const { return directory_ + "/sheet.gif"; }
  std::string Contents() const {
    std::ifstream file(path(), std::ios::binary);
    FUZZ_CHECK(file.good());
    return std::string(std::istreambuf_iterator<char>(file), {});
  }

 private:
  std::string directory_;
};

struct LayoutRun {
  std::unique_ptr<host::Heap> heap;
  ConsoleReport console;
  std::unique_ptr<Run> run;
  MemorySheet sheet;
  int same_as = -1;
  unsigned every = 1;
};

std::vector<LayoutRun>* layouts = nullptr;
std::string* scratch = nullptr;  // the LUT and the paging files, removed at exit

void RemoveScratch() {
  std::error_code ignored;
  std::filesystem::remove_all(*scratch, ignored);
}

std::string MakeScratch() {
  char folder[] = "/tmp/tessella-fuzz-XXXXXX";
  FUZZ_CHECK(mkdtemp(folder) != nullptr);
  return folder;
}

// A look-up table of our own: any palette and any mapping serve.
std::string WriteLut(const std::string& folder) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += {char(i), char(255 - i), char(i * 7)};
  for (int r = 0; r < 32; ++r) {
    for (int g = 0; g < 32; ++g) {
      for (int b = 0; b < 32; ++b) bytes.push_back(static_cast<char>(r * 8 + g * 3 + b));
    }
  }
  const std::string name = folder + "/fuzz.lut";
  std::ofstream(name, std::ios::binary) << bytes;
  return name;
}

void SetUpLayout(LayoutRun& layout, const LayoutCase& c, const std::string& lut) {
  layout.heap = std::make_unique<host::Heap>(host::kNoBudget, c.far_budget);
  layout.run = std::make_unique<Run>(*layout.heap, layout.console);
  layout.same_as = c.same_as;
  layout.every = c.every;
  std::vector<std::string> args = {"tessella", "sheet", "/LUT=" + lut};
  args.insert(args.end(), c.options.begin(), c.options.end());
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  FUZZ_CHECK(!testing_support::SetUpRun(*layout.run, static_cast<int>(argv.size()), argv.data()));
  FUZZ_CHECK((c.far_budget != host::kNoBudget) == layout.run->cell.NeedsPaging());
}

// The cell of one input at one layout; the bytes written.
std::string Sample(LayoutRun& layout, std::span<const std::uint8_t> data) {
  Run& run = *layout.run;
  // Fresh per-file state, so that every input replays alike on its own.
  run.cell.input = InputState{};
  run.cell.decoder = LzwDecoder{};
  // A fresh sheet for every input: its header, then the one cell if any.
  MultiImageSheet sheet(run.layout, run.palette);
  FUZZ_CHECK(sheet.Open(layout.sheet.path()) == Status::kOk);
  InputStream stream(data);
  const CellSettings settings{run.layout, run.palette, run.options.frame,
                              {run.options.sharpen, run.options.frame != 0}, true, false, nullptr};
  CellResult result;
  ReadCell(settings, stream, "FUZZ.GIF", {}, run.cell, run.heap, result);
  if (result.outcome == CellResult::Outcome::kFatal) FuzzFailure("a fatal stop while sampling one file");
  FUZZ_CHECK(result.outcome != CellResult::Outcome::kNeedsFileBefore);
  const bool written = result.outcome == CellResult::Outcome::kCell;
  if (written) FUZZ_CHECK(sheet.WriteEncodedCell(result.code, 0) == Status::kOk);
  FUZZ_CHECK(sheet.Close() == Status::kOk);
  const std::string bytes = layout.sheet.Contents();
  const std::size_t header = 13u + 3u * run.layout.output_shades;
  FUZZ_CHECK(bytes.size() > header);
  const std::string cell = bytes.substr(header, bytes.size() - header - 1);  // no trailer
  const auto starts = [&](std::string_view signature, std::size_t at = 0) {
    return data.size() >= at + signature.size() &&
           std::equal(signature.begin(), signature.end(), data.begin() + at,
                      [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
  };
  // A GIF, PNG, JPEG or WebP file gets its cell unless it is refused as too large.
  const bool picture = starts("GIF") || starts("\x89PNG\r\n\x1a\n") || starts("\xff\xd8\xff") ||
                       (starts("RIFF") && starts("WEBP", 8));
  FUZZ_CHECK(written == (picture && result.picture != Status::kPictureTooLarge));
  FUZZ_CHECK(sheet.cells() == (written ? 1 : 0));
  FUZZ_CHECK(written == !cell.empty());
  return cell;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Progress text would drown the fuzzer's own; errors still reach stderr.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) FuzzFailure("no /dev/null");
  const std::string folder = MakeScratch();
  scratch = new std::string(folder);
  std::atexit(RemoveScratch);
  setenv("TEMP", folder.c_str(), 1);
  const std::string lut = WriteLut(folder);
  const std::vector<std::string> small = {"/WIDTH=40", "/HEIGHT=44", "/ROWS=2"};  // 20 x 22 cells
  auto with = [](std::vector<std::string> options, std::vector<std::string> more) {
    options.insert(options.end(), more.begin(), more.end());
    return options;
  };
  const std::vector<LayoutCase> cases = {
      {with(small, {"/SHARPEN"}), host::kNoBudget, -1, 1},          // colour, small cells
      {with(small, {"/SHARPEN"}), kTableOnly, 0, 1},                // the same, paged
      {with(small, {"/GREY=4"}), host::kNoBudget, -1, 4},           // grey
      {with(small, {"/GREY=4"}), 0, 2, 4},                          // the same, paged
      {small, host::kNoBudget, -1, 16},                             // colour, not sharpened
      {with(small, {"/GREY=1", "/SHARPEN"}), 0, -1, 16},
      {{}, host::kNoBudget, -1, 16},                                // colour, default cells
      {{}, kTableOnly, 6, 16},                                      // the same, paged
      {{"/GREY=8", "/SHARPEN"}, 0, -1, 16},                         // grey, default, paged
      {with(small, {"/FRAME=1"}), host::kNoBudget, -1, 2},          // the first image alone
      {with(small, {"/FRAME=2", "/GREY=2"}), host::kNoBudget, -1, 4},  // one passed over
  };
  layouts = new std::vector<LayoutRun>(cases.size());
  std::atexit([] { delete layouts; });  // the sheets' folders go with them
  for (std::size_t i = 0; i < cases.size(); ++i) SetUpLayout((*layouts)[i], cases[i], lut);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  std::uint32_t hash = 2166136261u;
  for (std::size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 16777619u;
  std::vector<std::string> written(layouts->size());
  for (std::size_t i = 0; i < layouts->size(); ++i) {
    LayoutRun& layout = (*layouts)[i];
    if (!fuzz_replay && hash % layout.every != 0) continue;
    written[i] = Sample(layout, input);
    if (layout.same_as >= 0) FUZZ_CHECK(written[i] == written[layout.same_as]);
  }
  return 0;
}
