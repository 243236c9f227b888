// Start-up: banner, options, layout, palette, every long-lived buffer, and the
// memory check, all before the first input name is read.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/break_key.h"
#include "host/console.h"
#include "host/files.h"
#include "host/names.h"
#include "host/paging_file.h"
#include "tessella/messages.h"
#include "tessella/run.h"

namespace {

constexpr std::size_t kPaletteBytes = 768;
constexpr std::size_t kTableBytes = 32768;
constexpr std::size_t kLutBytes = kPaletteBytes + kTableBytes;

void PrintTrademark() {
  host::Print("\n%s\n%s\n", msg::kTrademark[0], msg::kTrademark[1]);
}

// The LUT as named, else beside the program; null when neither opens.
std::FILE* OpenLut(const std::string& LutFileName, const char* argv0) {
  std::FILE* file = host::OpenForReading(LutFileName);
  if (file != nullptr) return file;
  const std::string LutName = host::ProgramDirectory(argv0) + LutFileName;
  return host::OpenForReading(LutName);
}

// Every byte missing at the end of a short file reads as 255. A read error is
// no short file: it ends the run like a file that cannot be opened.
void LoadLut(Run& run, const char* argv0) {
  const std::string& name = run.options.LutFileName;
  std::FILE* file = OpenLut(name, argv0);
  if (file == nullptr) {
    host::ErrorReport(msg::With(msg::kCantOpenLut, name));
    throw FatalStop{1};
  }
  OutputPalette& palette = run.palette;
  palette.Convert = static_cast<Conversion*>(run.memory.GetFarMem(sizeof(Conversion)));
  const std::size_t wanted = palette.Convert ? kLutBytes : kPaletteBytes;
  std::string bytes(kLutBytes, '\xff');
  const std::size_t got = std::fread(bytes.data(), 1, wanted, file);
  const bool failed = got < wanted && std::ferror(file);
  const int read_error = errno;
  std::fclose(file);
  if (failed) {
    host::ErrorReport(msg::With(msg::kCantOpenLut, name), read_error);
    throw FatalStop{1};
  }
  for (std::size_t i = 0; i < 256; ++i) {
    palette.RedOut[i] = static_cast<std::uint8_t>(bytes[3 * i]);
    palette.GreenOut[i] = static_cast<std::uint8_t>(bytes[3 * i + 1]);
    palette.BlueOut[i] = static_cast<std::uint8_t>(bytes[3 * i + 2]);
  }
  if (palette.Convert != nullptr) {
    std::copy(bytes.begin() + kPaletteBytes, bytes.end(), &palette.Convert->index[0][0][0]);
    palette.BorderOrdinal = palette.Convert->index[16][16][16];  // mid grey
  }
  AllocateErrorLines(run.errors, run.memory, run.layout);
}

void PrintShortfall(const Memory& memory) {
  host::Print("%s", msg::kShortfall);
  host::Print(msg::kShortfallFar,
              static_cast<int>((memory.NeededMem - memory.NeededLocal + 999u) / 1000u));
  if (memory.NeededLocal != 0) {
    host::Print(msg::kShortfallNear, static_cast<int>((memory.NeededLocal + 999u) / 1000u));
  }
  host::Print("%s", msg::kShortfallEnd);
}

}  // namespace

void BuildGreyPalette(OutputPalette& palette, std::uint16_t OutputShades) {
  const unsigned n = OutputShades;
  for (unsigned i = 0; i < n; ++i) {
    const auto level = static_cast<std::uint8_t>(i * 255u / (n - 1));
    palette.RedOut[i] = palette.GreenOut[i] = palette.BlueOut[i] = level;
  }
  palette.BorderOrdinal = static_cast<std::uint16_t>(n * 128u / 255u);
}

int SetUp(Run& run, int argc, const char* const argv[]) {
  host::Print(msg::kBanner, msg::kVersion);
  const int parsed = ParseCommandLine(argc, argv, run.options);
  if (parsed != 0) PrintHelp();
  PrintTrademark();
  if (parsed != 0) return 1;

  run.layout = ComputeLayout(run.options);
  host::InstallBreakHandler();

  Memory& memory = run.memory;
  memory.NeededMem = memory.NeededLocal = 0;
  run.store.AllocateDirectory(memory, run.layout);
  run.rows.AllocateRaster(memory);
  AllocateCaption(run.caption, memory, run.layout);
  run.store.AllocatePool(memory);
  if (run.layout.ColorOutput) {
    LoadLut(run, argc > 0 ? argv[0] : "");
  } else {
    BuildGreyPalette(run.palette, run.layout.OutputShades);
  }
  run.store.AllocateLineBuffers(memory);
  if (memory.NeededMem != 0) {
    PrintShortfall(memory);
    return 1;
  }
  if (run.store.NeedTemp) run.store.CreatePagingFile(run.temp_names, host::TemporaryDirectory());
  return -1;
}
