// Several input files at once: the names read ahead, each file read, shrunk,
// reduced and encoded by a worker with a cell of its own, and the cells put
// into the sheets by the loop's thread in input order, with each file's
// messages where one file after another would have told them.
#pragma once

#include <cstddef>
#include <cstdio>

#include "tessella/name_reader.h"
#include "tessella/run.h"
#include "tessella/status.h"

namespace tessella {

// The largest number of workers a run starts.
inline constexpr unsigned kMostWorkers = 256;

// The workers the options ask for: /JOBS, or one per usable CPU for 0.
unsigned WantedWorkers(const Options& options);

// What a parallel run did, for tests and measurements.
struct CrewCounts {
  std::size_t workers = 0;          // the most the run may have
  std::size_t hired = 0;            // threads started as the names called for them,
                                    // besides the writer's, which works on files too
  std::size_t files = 0;           // names whose turn came
  std::size_t table_waits = 0;     // files that waited for the colour tables of the one before
  std::size_t decoder_fetches = 0; // files that fetched string table entries of the ones before
  std::size_t redone = 0;          // names read ahead whose file was another in their turn
  std::size_t second_attempts = 0; // files handed to a second worker while the run waited for them
};

// The names of `reader` (whose stream is `names`) handled by several workers,
// when the options ask for more than one and the memory holds more than one
// cell: true, with the loop's status (kOk, or the status that ended the run,
// told) in `status`. False, having read nothing, when one worker is all there
// can be: the loop then reads the names itself.
bool ReadNamesInParallel(Run& run, NameReader& reader, std::FILE* names, Status& status,
                         CrewCounts* counts = nullptr);

}  // namespace tessella
