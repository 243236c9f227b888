// The run from the command line to the last sheet: set-up, the sheet outputs
// the options ask for, the names through the workers, the end of the input.
#include "tessella/run.h"

#include <algorithm>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "host/names.h"
#include "tessella/flat_sheet.h"
#include "tessella/gif_sheet.h"
#include "tessella/messages.h"
#include "tessella/png_sheet.h"
#include "tessella/sheet_index.h"
#include "tessella/sheet_writer.h"

namespace tessella {

namespace {

// A flat sheet's one code stream is coded in order, on one thread: with many
// workers the writer alone could not keep up, so sheets are coded several at
// once, each on a coder of its own. A near budget keeps them on the writer's
// thread, where the budget is counted.
unsigned FlatCoders(const Run& run) {
  const unsigned workers = WantedWorkers(run.options);
  if (workers < 4 || run.heap.Budget(host::MemoryKind::Near) != host::kNoBudget) return 0;
  return std::min(4u, workers / 3);
}

// A PNG sheet's rows of cells are compressed by zlib, which costs two thirds
// of what making their cells does: with many workers, on as many coders as
// there are other workers, several rows at once (fewer left the run waiting
// on them). A near budget keeps them on the writer's thread, where the budget
// is counted.
unsigned PngCoders(const Run& run) {
  const unsigned workers = WantedWorkers(run.options);
  if (workers < 4 || run.heap.Budget(host::MemoryKind::Near) != host::kNoBudget) return 0;
  return workers - 1;
}

// The sheets the options ask for, and the index when asked for, which is
// handed back in `index` too.
std::vector<std::unique_ptr<SheetOutput>> SheetOutputs(Run& run, const std::string& first,
                                                       SheetIndex*& index) {
  std::vector<std::unique_ptr<SheetOutput>> outputs;
  if (run.options.png_sheet) {
    PngSheetSettings settings;
    settings.dpi = run.options.dpi;
    outputs.push_back(std::make_unique<PngSheet>(run.layout, settings, PngCoders(run)));
  } else if (run.options.flat) {
    outputs.push_back(std::make_unique<FlatSheet>(run.layout, run.palette, run.heap, FlatCoders(run)));
  } else {
    outputs.push_back(std::make_unique<MultiImageSheet>(run.layout, run.palette));
  }
  index = nullptr;
  if (run.options.index) {
    auto made = std::make_unique<SheetIndex>(run.layout, first);
    index = made.get();
    outputs.push_back(std::move(made));
  }
  return outputs;
}

}  // namespace

CellSettings CellSettingsOf(const Run& run, const host::FileIds* refused) {
  const Options& options = run.options;
  const bool gif = !options.png_sheet;
  CellSettings settings{run.layout, run.palette, 0, {}, true, false, nullptr, false};
  settings.frame = options.frame;
  settings.reduction.sharpen = options.sharpen;
  settings.reduction.empty_is_white = options.frame != 0;
  settings.reduction.keep_averages = !gif;
  settings.encode = gif && !options.flat;
  settings.keep_rows = gif && options.flat;
  settings.keep_colours = !gif;
  settings.keep_path = options.index;
  settings.linear = options.linear;
  settings.bounded_sums = !gif;
  settings.cut_captions = !gif;
  settings.left_edge_columns = !gif;
  settings.refused = refused;
  return settings;
}

int InputLoop(Run& run, std::FILE* names, CrewCounts* counts) {
  std::string first = run.options.output_name;
  NormaliseGifName(first);
  SheetIndex* index = nullptr;
  SheetWriter writer(run.layout, run.report, first, SheetOutputs(run, first, index));
  run.report.Progress(msg::kPrompt);

  NameReader reader(names, host::kPathLimit, run.options.null_separated);
  const Status status = ReadNames(run, writer, reader, names, counts);
  // The index of every name that had its turn, whatever ended the run.
  if (index != nullptr) {
    if (const Fault fault = index->Write()) {
      run.report.Tell(fault);
      return 1;
    }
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
  ConsoleReport console;
  QuietReport quiet;
  Report* report = &console;
  // Memory that cannot be had ends the run with the report; the sheet in hand
  // and the paging files go with the objects that hold them as it unwinds.
  try {
    Options options;
    const CommandLine line = ParseArguments(argc, argv, options);
    if (options.quiet) report = &quiet;
    auto run = std::make_unique<Run>(heap, *report);
    run->options = options;
    if (const std::optional<int> status = StartUp(*run, line, argc > 0 ? argv[0] : "")) return *status;
    return InputLoop(*run, names);
  } catch (const std::bad_alloc&) {
    report->Tell(Status::kNoMemory);
    return 1;
  }
}

}  // namespace tessella
