// A run set up in-process from a command line, as the program sets it up.
#pragma once

#include <optional>

#include "tessella/options.h"
#include "tessella/run.h"

namespace testing_support {

// Nothing when the run goes on with the names, else its exit status.
inline std::optional<int> SetUpRun(tessella::Run& run, int argc, const char* const argv[]) {
  const tessella::CommandLine line = tessella::ParseArguments(argc, argv, run.options);
  return tessella::StartUp(run, line, argc > 0 ? argv[0] : "");
}

}  // namespace testing_support
