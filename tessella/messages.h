// Every text the program shows, in one place.
#pragma once

#include <string>
#include <string_view>

namespace msg {

inline constexpr const char* kVersion = "2.3";
inline constexpr const char* kBanner = "\nTESSELLA Version %s - Produce samples of GIF files.\n";
inline constexpr const char* kTrademark[2] = {
    "GIF, the Graphics Interchange Format, was created by CompuServe Incorporated;",
    "its name and marks belong to their owners, and Tessella only reads and writes it.",
};

// Set-up.
inline constexpr const char* kShortfall = "\nNot enough memory for requested image size.\n";
inline constexpr const char* kShortfallFar = "Additional memory needed = %dK DOS";
inline constexpr const char* kShortfallNear = ", %dK C internal";
inline constexpr const char* kShortfallEnd = ".\n";
inline constexpr const char* kCantOpenLut = "\nCan't open LUT file, %s";

// The input loop and the sheets.
inline constexpr const char* kPrompt = "\nEnter the input file names, type ^Z to quit:\n";
inline constexpr const char* kSheetsExhausted =
    "\nOutput file is full and new file name can't be generated.\n";
inline constexpr const char* kCantOpenOutput = "\nCan't open output file, %s";
inline constexpr const char* kCantWriteOutput = "\nCan't write output file, %s";
inline constexpr const char* kCreatedOutput = "Created output file:  %s\n";
inline constexpr const char* kCantOpenInput = "Can't open input file, %s";
inline constexpr const char* kCantReadNames = "\nCan't read the input names";
inline constexpr const char* kProcessing = "Processing:  %s...";
inline constexpr const char* kDone = "Done\n";
inline constexpr const char* kBreak = "Break after next image\n";

// Reading a GIF.
inline constexpr const char* kNotGif = "Not a valid GIF file\n";
inline constexpr const char* kDecompressError = "Error during decompress\n";

// Writing a cell.
inline constexpr const char* kCompressError = "Compress routine error, code: %d\n";

// A message whose one "%s" is filled with `text` (a name of any length).
inline std::string With(const char* format, const std::string& text) {
  const std::string_view pattern(format);
  const std::size_t at = pattern.find("%s");
  if (at == std::string_view::npos) return std::string(pattern);
  std::string out(pattern.substr(0, at));
  out.append(text).append(pattern.substr(at + 2));
  return out;
}

}  // namespace msg

// A fatal stop: its message has been shown; the run ends with `status`.
struct FatalStop {
  int status = 1;
};
