// One run of the program: the settings every stage reads, the state of the
// cell in the making, the sheet, and the stages that set them up and drive them.
#pragma once

#include <cstdio>
#include <string>

#include "host/memory.h"
#include "tessella/caption.h"
#include "tessella/convert.h"
#include "tessella/decoder.h"
#include "tessella/encode.h"
#include "tessella/file_names.h"
#include "tessella/framing.h"
#include "tessella/input_state.h"
#include "tessella/input_stream.h"
#include "tessella/layout.h"
#include "tessella/line_sink.h"
#include "tessella/line_store.h"
#include "tessella/memory.h"
#include "tessella/options.h"
#include "tessella/report.h"
#include "tessella/sheet.h"
#include "tessella/status.h"

namespace tessella {

// Everything one input file passes through on its way to a cell, from its
// first byte to the cell's rows: the state one worker owns.
struct CellWork : host::PreparedForWriting {
  explicit CellWork(const Layout& layout)
      : sink(layout, input, store), rows(layout, caption, store) {}

  InputState input;
  LzwDecoder decoder;
  LineStore store;
  LineSink sink;
  ErrorLines errors;
  Caption caption;
  CellRows rows;
  Encoder encoder;
};

struct Run : host::PreparedForWriting {
  Run(host::Heap& heap_, Report& report_)
      : heap(heap_), report(report_), memory(heap_), cell(layout), sheet(layout, palette) {}

  host::Heap& heap;
  Report& report;
  // Set up once, then only read.
  Options options;
  Layout layout;
  OutputPalette palette;
  // Every buffer of set-up; they live until the run ends.
  Memory memory;
  TempNamer temp_names;
  CellWork cell;
  Sheet sheet;
};

// Runs the whole program with the names read from `names`; returns the exit status.
int RunTessella(int argc, const char* const argv[], std::FILE* names);

// The stages of a run, for tests.
// Banner, options, layout, palette, buffers, shortfall check, paging file.
// Returns -1 to go on with the input loop, or the exit status to end with.
int SetUp(Run& run, int argc, const char* const argv[]);
// The same, for a command line already parsed into run.options.
int StartUp(Run& run, const CommandLine& line, const char* argv0);
// The input loop and the life of the sheets; returns the exit status.
int InputLoop(Run& run, std::FILE* names);
// One open input file, from the sample lines reset to its cell on `sheet`
// (`name` is the caption's text), its messages told on `report`: kOk for a cell
// written, kNotGif or kPictureTooLarge for none, or the failure that ends the run (untold when it
// is a FatalStop, which unwinds through here).
Status SampleGif(Run& run, InputStream& stream, const std::string& name, Sheet& sheet,
                 Report& report);
// The part of SampleGif before the cell is written, on `cell` with its
// requests on `heap`: kOk with the cell's rows ready, or kNotGif or
// kPictureTooLarge (no cell), told.
Status PrepareCell(const Run& run, CellWork& cell, host::Heap& heap, InputStream& stream,
                   const std::string& name, Report& report);

// The steps of the sheet's life that the loop takes, each failure told: kOk or
// the status that ends the run.
Status OpenSheet(Run& run, Report& report);
Status CloseSheet(Run& run, Report& report);
// A failure of the sheet, told; the status that ends the run.
Status SheetFailed(const Sheet& sheet, Status status, Report& report);

void BuildGreyPalette(OutputPalette& palette, std::uint16_t OutputShades);

}  // namespace tessella
