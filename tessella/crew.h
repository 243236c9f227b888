// The names of a run worked on by up to n workers at once, the writer among
// them: the writer reads the names, hands each to the next free worker (or
// works on one itself rather than wait) and takes the results back in input
// order, each file's messages and cell to the sheet writer as one file after
// another would have them. One worker is the writer doing every job itself.
#pragma once

#include <cstddef>
#include <cstdio>

#include "tessella/name_reader.h"
#include "tessella/options.h"
#include "tessella/status.h"

namespace tessella {

struct Run;
class SheetWriter;

// The largest number of workers a run starts.
inline constexpr unsigned kMostWorkers = 256;

// The workers the options ask for: /JOBS, or one per usable CPU for 0.
unsigned WantedWorkers(const Options& options);

// What a run's workers did, for tests and measurements.
struct CrewCounts {
  std::size_t workers = 0;          // the most the run may have, the writer among them
  std::size_t hired = 0;            // threads started as the names called for them,
                                    // besides the writer's, which works on files too
  std::size_t files = 0;            // names whose turn came
  std::size_t table_waits = 0;      // files that read the colour tables of the one before
  std::size_t decoder_fetches = 0;  // files that read string table entries of the ones before
  std::size_t redone = 0;           // names read ahead whose file was another in their turn
  std::size_t second_attempts = 0;  // files handed to a second worker while the run waited for them
};

// The names of `reader` (whose stream is `names`), each file's turn on
// `writer`, and the sheet in hand finished at the end: kOk, or the status that
// ended the run, told. The workers' paging files are closed and removed.
Status ReadNames(Run& run, SheetWriter& writer, NameReader& reader, std::FILE* names,
                 CrewCounts* counts = nullptr);

}  // namespace tessella
