// Start-up: banner, options, layout, palette, every long-lived buffer, and the
// memory check, all before the first input name is read.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "host/break_key.h"
#include "host/console.h"
#include "host/files.h"
#include "host/names.h"
#include "host/paging_file.h"
#include "tessella/messages.h"
#include "tessella/run.h"

namespace tessella {

namespace {

constexpr std::size_t kPaletteBytes = 768;
constexpr std::size_t kTableBytes = 32768;
constexpr std::size_t kLutBytes = kPaletteBytes + kTableBytes;

std::string Banner() {
  char banner[96];
  std::snprintf(banner, sizeof banner, msg::kBanner, msg::kVersion);
  return banner;
}

std::string Trademark() {
  return std::string("\n") + msg::kTrademark[0] + "\n" + msg::kTrademark[1] + "\n";
}

// --help, --version or a wrong command line: answered on the console whatever
// the other options say; the exit status.
int Answer(const CommandLine& line) {
  ConsoleReport console;
  if (line.request == Request::kVersion) {
    console.Progress(msg::With(msg::kVersionLine, msg::kVersion));
    return 0;
  }
  if (line.request == Request::kWrong) {
    console.Problem(msg::With(msg::kFaultLine, line.fault) + msg::kTryHelp);
    return 1;
  }
  console.Progress(Banner() + HelpText() + Trademark());
  return 0;
}

// The LUT as named, else beside the program (a build tree), else in the
// installed data folder ../share/tessella/ of bin/; null when none opens. The
// table's own name is matched as written: no file that differs from it only in
// case stands in for it.
std::FILE* OpenLut(const std::string& lut_name, const char* argv0) {
  constexpr host::LastComponent kExact = host::LastComponent::kAsWritten;
  std::FILE* file = host::OpenForReading(lut_name, nullptr, kExact);
  if (file != nullptr) return file;
  const std::string program_directory = host::ProgramDirectory(argv0);
  file = host::OpenForReading(program_directory + lut_name, nullptr, kExact);
  if (file != nullptr || program_directory.empty()) return file;
  return host::OpenForReading(program_directory + "../share/tessella/" + lut_name, nullptr, kExact);
}

// Every byte missing at the end of a short file reads as 255. A read error is
// no short file: it ends the run like a file that cannot be opened.
Status LoadLut(Run& run, const char* argv0) {
  const std::string& name = run.options.lut_name;
  std::FILE* file = OpenLut(name, argv0);
  if (file == nullptr) {
    run.report.Tell(Status::kCantOpenLut, name, errno);
    return Status::kCantOpenLut;
  }
  OutputPalette& palette = run.palette;
  palette.lookup = static_cast<Conversion*>(run.memory.TakeFar(sizeof(Conversion)));
  const std::size_t wanted = palette.lookup ? kLutBytes : kPaletteBytes;
  std::string bytes(kLutBytes, '\xff');
  const std::size_t got = std::fread(bytes.data(), 1, wanted, file);
  const bool failed = got < wanted && std::ferror(file);
  const int read_error = errno;
  std::fclose(file);
  if (failed) {
    run.report.Tell(Status::kCantOpenLut, name, read_error);
    return Status::kCantOpenLut;
  }
  for (std::size_t i = 0; i < 256; ++i) {
    palette.red[i] = static_cast<std::uint8_t>(bytes[3 * i]);
    palette.green[i] = static_cast<std::uint8_t>(bytes[3 * i + 1]);
    palette.blue[i] = static_cast<std::uint8_t>(bytes[3 * i + 2]);
  }
  if (palette.lookup != nullptr) {
    std::copy(bytes.begin() + kPaletteBytes, bytes.end(), &palette.lookup->index[0][0][0]);
    palette.border = palette.lookup->index[16][16][16];  // mid grey
  }
  return Status::kOk;
}

void TellShortfall(const Shortfall& missing, Report& report) {
  std::string text = msg::kShortfall;
  text += msg::WithNumber(msg::kShortfallFar,
                          static_cast<int>((missing.bytes - missing.near_bytes + 999u) / 1000u));
  if (missing.near_bytes != 0) {
    text += msg::WithNumber(msg::kShortfallNear, static_cast<int>((missing.near_bytes + 999u) / 1000u));
  }
  text += msg::kShortfallEnd;
  report.Fatal(text);
}

}  // namespace

void BuildGreyPalette(OutputPalette& palette, std::uint16_t output_shades) {
  const unsigned n = output_shades;
  for (unsigned i = 0; i < n; ++i) {
    const auto level = static_cast<std::uint8_t>(i * 255u / (n - 1));
    palette.red[i] = palette.green[i] = palette.blue[i] = level;
  }
  palette.border = static_cast<std::uint16_t>(n * 128u / 255u);
}

std::optional<int> StartUp(Run& run, const CommandLine& line, const char* argv0) {
  if (line.request != Request::kRun) return Answer(line);
  run.report.Progress(Banner());
  run.report.Progress(Trademark());

  run.layout = ComputeLayout(run.options);
  host::InstallBreakHandler(!run.options.quiet);

  Memory& memory = run.memory;
  // The LUT's table comes first: what far memory is left holds sample lines.
  // A PNG sheet shows colours as they are: its frame and caption take the
  // grey ramp of 256 shades, and no table is read.
  if (run.layout.colour_output && run.options.png_sheet) {
    BuildGreyPalette(run.palette, run.layout.output_shades);
  } else if (run.layout.colour_output) {
    if (LoadLut(run, argv0) != Status::kOk) return 1;
  } else {
    BuildGreyPalette(run.palette, run.layout.output_shades);
  }
  CellWork& cell = run.cell;
  if (const Shortfall missing = cell.Allocate(memory, run.layout, true)) {
    TellShortfall(missing, run.report);
    return 1;
  }
  if (cell.store.needs_paging()) {
    if (const Fault fault = cell.store.CreatePagingFile(run.temp_names, host::TemporaryDirectory())) {
      run.report.Tell(fault);
      return 1;
    }
  }
  return std::nullopt;
}

}  // namespace tessella
