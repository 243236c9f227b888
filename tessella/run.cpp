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
#include "tessella/sheet_index.h"
#include "tessella/sheet_writer.h"

namespace tessella {

namespace {

// The sheets the options ask for, and the index when asked for, which is
// handed back in `index` too.
std::vector<std::unique_ptr<SheetOutput>> SheetOutputs(Run& run, const std::string& first,
                                                       SheetIndex*& index) {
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
  index = nullptr;
  if (run.options.Index) {
    auto made = std::make_unique<SheetIndex>(run.layout, first);
    index = made.get();
    outputs.push_back(std::move(made));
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
  settings.left_edge_columns = !gif;
  settings.refused = refused;
  return settings;
}

int InputLoop(Run& run, std::FILE* names, CrewCounts* counts) {
  std::string first = run.options.OutFile;
  NormaliseGifName(first);
  SheetIndex* index = nullptr;
  SheetWriter writer(run.layout, run.report, first, SheetOutputs(run, first, index));
  run.report.Progress(msg::kPrompt);

  NameReader reader(names, host::kPathLimit, run.options.NullSeparated);
  const Status status = ReadNames(run, writer, reader, names, counts);
  // The index of every name that had its turn, whatever ended the run.
  if (index != nullptr && index->Write() != Status::kOk) {
    run.report.Tell(Status::kCantWriteOutput, index->failed_name(), index->error_number());
    return 1;
  }
  if (status != Status::kOk) return 1;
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
