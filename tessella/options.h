// The command line: one output name and the option table.
#pragma once

#include <cstdint>
#include <string>

struct Options {
  std::uint16_t ScreenWidth = 0;
  std::uint16_t ScreenHeight = 0;
  std::uint16_t Rows = 0;
  std::uint16_t Columns = 0;
  std::uint16_t OutputBits = 0;   // GREY: 0 colour, 1 to 8 grey bits per pixel
  std::int16_t Sharpen = 0;       // 0 off, 1 or -1 on
  std::int16_t ColorOutput = 0;   // 1 colour, 0 grey
  std::string LutFileName;
  std::string OutFile;            // the output name as typed
};

// Fills `options` from argv[1 .. argc-1]. Returns 0 when the command line is good,
// -1 on any fault; prints nothing.
int ParseCommandLine(int argc, const char* const argv[], Options& options);

// The usage text, printed when the command line is wrong.
void PrintHelp();
