// The command line: one output name and the option table.
#pragma once

#include <cstdint>
#include <string>

namespace tessella {

struct Options {
  std::uint16_t screen_width = 0;
  std::uint16_t screen_height = 0;
  std::uint16_t rows = 0;
  std::uint16_t columns = 0;
  std::uint16_t output_bits = 0;  // GREY: 0 colour, 1 to 8 grey bits per pixel
  std::uint16_t frame = 0;        // FRAME: 0 every image summed, n the n-th alone
  bool sharpen = false;
  bool flat = false;              // each sheet one image covering its screen
  std::uint16_t jobs = 0;         // files worked on at once; 0: one per CPU the process may use
  bool colour_output = false;
  bool quiet = false;             // QUIET: nothing on standard output, problems on the error stream
  bool null_separated = false;    // NULL: names on standard input end with a NUL byte
  bool linear = false;            // LINEAR: averages taken in linear light
  std::uint16_t dpi = 0;          // DPI: the PNG sheet's resolution; 0 writes none
  bool index = false;             // INDEX: a TSV and an HTML page of every cell beside the sheets
  bool png_sheet = false;         // the output name ends in .png
  std::string lut_name;
  std::string output_name;        // the output name as typed
};

// What the command line asks for.
enum class Request { kRun, kHelp, kVersion, kWrong };

struct CommandLine {
  Request request = Request::kRun;
  std::string fault;              // for kWrong: what is wrong, in one line
};

// Fills `options` from argv[1 .. argc-1]; prints nothing. A request for the
// help or the version anywhere on the line wins over any fault.
CommandLine ParseArguments(int argc, const char* const argv[], Options& options);
// The same, true when the program can run.
bool ParseCommandLine(int argc, const char* const argv[], Options& options);

// The usage text, shown for --help and when the command line is wrong.
std::string HelpText();

}  // namespace tessella
