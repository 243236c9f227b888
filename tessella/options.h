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
  bool ColorOutput = false;
  std::string LutFileName;
  std::string OutFile;            // the output name as typed
};

// Fills `options` from argv[1 .. argc-1]. False on any fault; prints nothing.
bool ParseCommandLine(int argc, const char* const argv[], Options& options);

// The usage text, printed when the command line is wrong.
void PrintHelp();

}  // namespace tessella
