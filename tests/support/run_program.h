// Running a built program as a user would: arguments, standard input, environment.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace testing_support {

struct ProgramResult {
  int status = -1;          // exit status, or 128 + signal
  std::string out;          // standard output
  std::string err;          // standard error
};

struct ProgramRun {
  std::vector<std::string> args;              // args[0] is the program's path
  std::string input;                          // fed to standard input, then closed
  std::map<std::string, std::string> env;     // added to (or, with value "\x01unset", removed from) the environment
  std::string directory;                      // working directory; empty: the current one
};

ProgramResult Run(const ProgramRun& run);

// The built tessella in `directory` (TEMP there too, unless `env` sets it),
// reading `names` on standard input.
ProgramResult RunTessella(const std::string& directory, const std::vector<std::string>& args,
                          const std::string& names,
                          std::map<std::string, std::string> env = {});

// Splits text into lines at '\n' (a last line without one is kept).
std::vector<std::string> Lines(const std::string& text);

}  // namespace testing_support
