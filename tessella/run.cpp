// The run from the command line to the last sheet: set-up, the sheet outputs
// the options ask for, the names through the workers, the end of the input.
#include "tessella/run.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/names.h"
#include "tessella/gif_sheet.h"
#include "tessella/messages.h"
#include "tessella/png_sheet.h"
#include "tessella/sheet_writer.h"

namespace tessella {

namespace {

std::vector<std::unique_ptr<SheetOutput>> SheetOutputs(Run& run) {
  std::vector<std::unique_ptr<SheetOutput>> outputs;
  if (run.options.PngSheet) {
    PngSheetSettings settings;
    settings.dpi = run.options.Dpi;
    outputs.push_back(std::make_unique<PngSheet>(run.layout, settings));
  } else if (run.options.Flat) {
    outputs.push_back(std::make_unique<FlatSheet>(run.layout, run.palette, run.heap));
  } else {
    outputs.push_back(std::make_unique<MultiImageSheet>(run.layout, run.palette));
  }
  return outputs;
}

}  // namespace

CellSettings CellSettingsOf(const Run& run, const host::FileIds* refused) {
  const Options& options = run.options;
  const bool gif = !options.PngSheet;
  CellSettings settings{run.layout, run.palette, 0, {}, true, false, nullptr, false};
  settings.frame = options.Frame;
  settings.reduction.sharpen = options.Sharpen;
  settings.reduction.empty_is_white = options.Frame != 0;
  settings.reduction.keep_averages = !gif;
  settings.encode = gif && !options.Flat;
  settings.keep_rows = gif && options.Flat;
  settings.keep_colours = !gif;
  settings.linear = options.Linear;
  settings.bounded_sums = !gif;
  settings.cut_captions = !gif;
  settings.refused = refused;
  return settings;
}

int InputLoop(Run& run, std::FILE* names, CrewCounts* counts) {
  std::string first = run.options.OutFile;
  NormaliseGifName(first);
  SheetWriter writer(run.layout, run.report, first, SheetOutputs(run));
  run.report.Progress(msg::kPrompt);

  NameReader reader(names, host::kPathLimit, run.options.NullSeparated);
  if (ReadNames(run, writer, reader, names, counts) != Status::kOk) return 1;
  // Input that could not be read ends the run as a failure, its sheet closed.
  if (reader.Failed()) {
    run.report.Tell(Status::kCantReadNames, {}, reader.Error());
    return 1;
  }
  return 0;
}

int RunTessella(int argc, const char* const argv[], std::FILE* names) {
  host::Heap heap = host::Heap::FromEnvironment();
  Options options;
  const CommandLine line = ParseArguments(argc, argv, options);
  ConsoleReport console;
  QuietReport quiet;
  auto run = std::make_unique<Run>(heap, options.Quiet ? static_cast<Report&>(quiet) : console);
  run->options = options;
  if (const std::optional<int> status = StartUp(*run, line, argc > 0 ? argv[0] : "")) return *status;
  return InputLoop(*run, names);
}

}  // namespace tessella
