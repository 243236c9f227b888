// One run of the program: the settings every stage reads, set up once, the
// writer's own cell, and the steps that set them up and drive the names
// through the workers into the sheets.
#pragma once

#include <cstdio>
#include <optional>

#include "host/memory.h"
#include "tessella/cell.h"
#include "tessella/crew.h"
#include "tessella/file_names.h"
#include "tessella/layout.h"
#include "tessella/memory.h"
#include "tessella/options.h"
#include "tessella/report.h"

namespace tessella {

struct Run : host::PreparedForWriting {
  Run(host::Heap& heap_, Report& report_) : heap(heap_), report(report_), memory(heap_), cell(layout) {}

  host::Heap& heap;
  Report& report;
  // Set up once, then only read.
  Options options;
  Layout layout;
  OutputPalette palette;
  // Every buffer of set-up; they live until the run ends.
  Memory memory;
  TempNamer temp_names;
  CellWork cell;  // the writer's own
};

// Runs the whole program with the names read from `names`; returns the exit status.
int RunTessella(int argc, const char* const argv[], std::FILE* names);

// Banner, layout, palette, buffers, shortfall check, paging file, for the
// command line `line` (parsed into run.options): nothing to go on with the
// names, or the exit status to end with, its messages told.
std::optional<int> StartUp(Run& run, const CommandLine& line, const char* argv0);
// The names read from `names` into the sheets; returns the exit status.
int InputLoop(Run& run, std::FILE* names, CrewCounts* counts = nullptr);

// What every cell of the run is made with, the run's own sheets `refused` as inputs.
CellSettings CellSettingsOf(const Run& run, const host::FileIds* refused);

void BuildGreyPalette(OutputPalette& palette, std::uint16_t output_shades);

}  // namespace tessella
