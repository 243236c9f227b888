// Flat sheets through the whole program: the first bytes choose the layout and
// how many files the rest is cut into; their names, twice over, go through a
// flat run with one worker, a flat run with four and a multi-image run with
// one. The two flat runs must end alike with the same sheets byte for byte,
// and each flat sheet must show exactly the composite of its multi-image sheet.
//
// Layout bytes: [0] rows (1 to 4, low 2 bits), columns (1 to 4, next 2),
// files (1 to 4, next 2), /SHARPEN (bit 6); [1] /GREY (low 4 bits, 9 and more
// colour), /FRAME (0 to 3, next 2 bits); [2] the width and height past the
// smallest cells' (20 x 20), 7 and 5 pixels a step.
#include <stdio.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tessella/run.h"
#include "tests/fuzz/fuzz_target.h"
#include "tests/support/composite.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kLayoutBytes = 3;

fs::path* scratch = nullptr;  // the LUT, the input files and the three runs' sheets

void RemoveScratch() {
  std::error_code ignored;
  fs::remove_all(*scratch, ignored);
}

// A look-up table of our own: any palette and any mapping serve.
void WriteLut(const fs::path& path) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += {char(i), char(255 - i), char(i * 7)};
  for (int r = 0; r < 32; ++r) {
    for (int g = 0; g < 32; ++g) {
      for (int b = 0; b < 32; ++b) bytes.push_back(static_cast<char>(r * 8 + g * 3 + b));
    }
  }
  std::ofstream(path, std::ios::binary) << bytes;
}

std::vector<std::string> LayoutOptions(const std::uint8_t* layout) {
  const unsigned rows = (layout[0] & 3u) + 1, columns = (layout[0] >> 2 & 3u) + 1;
  const unsigned grey = layout[1] & 15u, frame = layout[1] >> 4 & 3u;
  std::vector<std::string> options = {
      "/ROWS=" + std::to_string(rows), "/COLUMNS=" + std::to_string(columns),
      "/WIDTH=" + std::to_string(20 * columns + 7 * (layout[2] & 15u)),
      "/HEIGHT=" + std::to_string(20 * rows + 5 * (layout[2] >> 4)),
      "/FRAME=" + std::to_string(frame), "/LUT=" + (*scratch / "fuzz.lut").string()};
  if (grey <= 8) options.push_back("/GREY=" + std::to_string(grey));
  if ((layout[0] & 0x40) != 0) options.push_back("/SHARPEN");
  return options;
}

struct Outcome {
  int status = -1;
  std::map<std::string, std::string> sheets;  // by file name
};

// The whole program on `names`, its sheets in a folder of their own.
Outcome RunProgram(const std::string& folder, std::vector<std::string> options, const std::string& names) {
  const fs::path out = *scratch / folder;
  fs::remove_all(out);
  fs::create_directory(out);
  std::vector<std::string> args = {"tessella", (out / "s001").string()};
  args.insert(args.end(), options.begin(), options.end());
  std::vector<const char*> argv;
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  std::string text = names;
  std::FILE* input = fmemopen(text.data(), text.size(), "r");
  FUZZ_CHECK(input != nullptr);
  Outcome outcome;
  outcome.status = tessella::RunTessella(static_cast<int>(argv.size()), argv.data(), input);
  std::fclose(input);
  for (const auto& entry : fs::directory_iterator(out)) {
    std::ifstream file(entry.path(), std::ios::binary);
    outcome.sheets[entry.path().filename()] = std::string(std::istreambuf_iterator<char>(file), {});
  }
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Progress text would drown the fuzzer's own; errors still reach stderr.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) FuzzFailure("no /dev/null");
  char folder[] = "/tmp/tessella-fuzz-flat-XXXXXX";
  FUZZ_CHECK(mkdtemp(folder) != nullptr);
  scratch = new fs::path(folder);
  std::atexit(RemoveScratch);
  setenv("TEMP", folder, 1);
  WriteLut(*scratch / "fuzz.lut");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size <= kLayoutBytes) return 0;
  const std::vector<std::string> options = LayoutOptions(data);
  // The rest cut into equal files (the last one takes what is left over).
  const std::size_t files = (data[0] >> 4 & 3u) + 1;
  const std::size_t rest = size - kLayoutBytes, part = rest / files;
  std::string names;
  for (std::size_t i = 0; i < files; ++i) {
    const fs::path path = *scratch / ("in" + std::to_string(i) + ".gif");
    const std::size_t from = kLayoutBytes + i * part, count = i + 1 == files ? size - from : part;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data + from),
                                                static_cast<std::streamsize>(count));
    names += path.string() + "\n";
  }
  names += names;  // files after others: what one leaves for the next
  auto with = [&options](std::vector<std::string> more) {
    more.insert(more.begin(), options.begin(), options.end());
    return more;
  };
  const Outcome one = RunProgram("one", with({"/FLAT", "/JOBS=1"}), names);
  const Outcome many = RunProgram("many", with({"/FLAT", "/JOBS=4"}), names);
  const Outcome multi = RunProgram("multi", with({"/JOBS=1"}), names);
  FUZZ_CHECK(one.status == many.status);
  FUZZ_CHECK(one.sheets == many.sheets);
  FUZZ_CHECK(one.status == multi.status);
  FUZZ_CHECK(one.sheets.size() == multi.sheets.size());
  for (const auto& [name, bytes] : one.sheets) {
    FUZZ_CHECK(multi.sheets.contains(name));
    const testing::AssertionResult same = testing_support::FlatEqualsComposite(
        (*scratch / "one" / name).string(), (*scratch / "multi" / name).string());
    if (!same) {
      std::fprintf(stderr, "%s: %s\n", name.c_str(), same.message());
      FuzzFailure("a flat sheet is not the composite of its multi-image sheet");
    }
  }
  return 0;
}
