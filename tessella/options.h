// The command line: one output name and the option table.
#pragma once

#include <cstdint>
#include <string>

namespace tessella {

struct Options {
  std::uint16_t ScreenWidth = 0;
  std::uint16_t ScreenHeight = 0;
  std::uint16_t Rows = 0;
  std::uint16_t Columns = 0;
  std::uint16_t OutputBits = 0;   // GREY: 0 colour, 1 to 8 grey bits per pixel
  std::uint16_t Frame = 0;        // FRAME: 0 every image summed, n the n-th alone
  bool Sharpen = false;
  bool Flat = false;              // each sheet one image covering its screen
  std::uint16_t Jobs = 0;         // files worked on at once; 0: one per CPU the process may use
  bool ColorOutput = false;
  bool Quiet = false;             // QUIET: nothing on standard output, problems on the error stream
  bool NullSeparated = false;     // NULL: names on standard input end with a NUL byte
  bool Linear = false;            // LINEAR: averages taken in linear light
  std::uint16_t Dpi = 0;          // DPI: the PNG sheet's resolution; 0 writes none
  bool Index = false;             // INDEX: a TSV and an HTML page of every cell beside the sheets
  bool PngSheet = false;          // the output name ends in .png
  std::string LutFileName;
  std::string OutFile;            // the output name as typed
};

// What the command line asks for.
enum class Request { kRun, kHelp, kVersion, kWrong };

struct CommandLine {
  Request request = Request::kRun;
  std::string fault;  // for kWrong: what is wrong, in one line
};

// Fills `options` from argv[1 .. argc-1]; prints nothing. A request for the
// help or the version anywhere on the line wins over any fault.
CommandLine ParseArguments(int argc, const char* const argv[], Options& options);
// The same, true when the program can run.
bool ParseCommandLine(int argc, const char* const argv[], Options& options);

// The usage text, shown for --help and when the command line is wrong.
std::string HelpText();

}  // namespace tessella
