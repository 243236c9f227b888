// One run of the program: every stage's state, set up once, then the input loop.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "host/files.h"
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

namespace tessella {

struct Run {
  explicit Run(host::Heap& heap_)
      : heap(heap_),
        memory(heap_),
        rows(layout, palette.BorderOrdinal, caption, store),
        sink(layout, input, store) {}

  host::Heap& heap;
  Options options;
  Layout layout;
  OutputPalette palette;
  Memory memory;
  LineStore store;
  ErrorLines errors;
  Caption caption;
  CellRows rows;
  InputState input;
  LzwDecoder decoder;
  LineSink sink;
  Encoder encoder;
  TempNamer temp_names;

  std::string OutFile;       // the current sheet's name, advanced before every sheet but the first
  std::string InFile;        // the input name in hand, normalised
  host::OutputFile OutGIF;   // the open sheet, if any
  std::uint16_t image = 0;   // cells written to the current sheet
};

// Runs the whole program with the names read from `names`; returns the exit status.
int RunTessella(int argc, const char* const argv[], std::FILE* names);

// The stages of a run, for tests.
// Banner, options, layout, palette, buffers, shortfall check, paging file.
// Returns -1 to go on with the input loop, or the exit status to end with.
int SetUp(Run& run, int argc, const char* const argv[]);
// The input loop and the life of the sheets; returns the exit status.
int InputLoop(Run& run, std::FILE* names);
// One open input file, from the sample line reset to its cell on the open sheet
// (`name` is the caption's text). False when the file is no GIF: no cell.
bool SampleGif(Run& run, InputStream& stream, const std::string& name);

void BuildGreyPalette(OutputPalette& palette, std::uint16_t OutputShades);

}  // namespace tessella
