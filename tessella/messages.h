// Every text the program shows, in one place.
#pragma once

#include <string>
#include <string_view>

#include "tessella/status.h"

namespace tessella {

namespace msg {

inline constexpr const char* kVersion = "2.3";
inline constexpr const char* kBanner = "\nTESSELLA Version %s - Produce samples of GIF files.\n";
inline constexpr const char* kTrademark[2] = {
    "GIF, the Graphics Interchange Format, was created by CompuServe Incorporated;",
    "its name and marks belong to their owners, and Tessella only reads and writes it.",
};

// The command line.
inline constexpr const char* kVersionLine = "tessella %s\n";
inline constexpr const char* kFaultLine = "tessella: %s\n";  // what is wrong with the command line
inline constexpr const char* kTryHelp = "Try 'tessella --help' for more information.\n";
inline constexpr const char* kUnknownOption = "unknown option %s";
inline constexpr const char* kOptionTwice = "option %s is given twice";
inline constexpr const char* kNoOutputName = "no output name";
inline constexpr const char* kTwoOutputNames = "two output names: %s";
inline constexpr const char* kOutOfRange = "%s is out of range";
inline constexpr const char* kNotANumber = "%s is not a number";
inline constexpr const char* kScreenRange = " (1 to 2048)";
inline constexpr const char* kGreyRange = " (0 to 8)";
inline constexpr const char* kCellRange = " (cells must be at least 20x20)";
inline constexpr const char* kFrameRange = " (0 to 65535)";
inline constexpr const char* kJobsRange = " (0 to 65535)";
inline constexpr const char* kDpiRange = " (0 to 65535)";
inline constexpr const char* kPngScreenRange = " (1 to 16384)";

// Set-up.
inline constexpr const char* kShortfall = "\nNot enough memory for requested image size.\n";
inline constexpr const char* kShortfallFar = "Additional memory needed = %dK DOS";
inline constexpr const char* kShortfallNear = ", %dK C internal";
inline constexpr const char* kShortfallEnd = ".\n";
inline constexpr const char* kCantOpenLut = "\nCan't open LUT file, %s";

// The input loop and the sheets.
inline constexpr const char* kPrompt = "\nEnter the input file names, type ^D to quit:\n";
inline constexpr const char* kSheetsExhausted =
    "\nOutput file is full and new file name can't be generated.\n";
inline constexpr const char* kCantOpenOutput = "\nCan't open output file, %s";
inline constexpr const char* kCantWriteOutput = "\nCan't write output file, %s";
inline constexpr const char* kCreatedOutput = "Created output file:  %s\n";
inline constexpr const char* kRemovedEmptyOutput = "Removed empty output file:  %s\n";
inline constexpr const char* kCantOpenInput = "Can't open input file, %s";
inline constexpr const char* kCantReadNames = "\nCan't read the input names";
inline constexpr const char* kProcessing = "Processing:  %s...";
inline constexpr const char* kDone = "Done\n";

// Reading a GIF.
inline constexpr const char* kNotGif = "Not a valid GIF file\n";
inline constexpr const char* kDecompressError = "Error during decompress\n";

// Reading a PNG, JPEG or WebP file: "%s" is what its library said.
inline constexpr const char* kPictureError = "Error during decompress: %s\n";
inline constexpr const char* kPictureTooLarge = "Not enough memory for the picture: %s\n";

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

// A number in place of the one "%d" of `format`.
inline std::string WithNumber(const char* format, int number) {
  const std::string_view pattern(format);
  const std::size_t at = pattern.find("%d");
  if (at == std::string_view::npos) return std::string(pattern);
  std::string out(pattern.substr(0, at));
  out.append(std::to_string(number)).append(pattern.substr(at + 2));
  return out;
}

// The message of a status: its text ("%s" the name it concerns), the stream it
// goes to, and for the encoder's failures the number shown in it.
struct StatusText {
  const char* format;
  bool error_stream;
  int code = 0;
  // The subject is a detail of the input file in hand, not a name.
  bool detail = false;
};

constexpr StatusText TextOf(Status status) {
  switch (status) {
    case Status::kOk:
    case Status::kNeedsFileBefore: return {"", false};
    case Status::kCantOpenInput: return {kCantOpenInput, true};
    case Status::kNotGif: return {kNotGif, false};
    case Status::kFormatError:
    case Status::kEndOfData:
    case Status::kNoLineBuffer:
    case Status::kBadCodeSize:
    case Status::kRunaway: return {kDecompressError, false};
    case Status::kPictureError: return {kPictureError, false, 0, true};
    case Status::kPictureTooLarge: return {kPictureTooLarge, false, 0, true};
    case Status::kNoRow: return {kCompressError, false, 1};
    case Status::kNoBlockMemory: return {kCompressError, false, 2};
    case Status::kShortWrite: return {kCompressError, false, 3};
    case Status::kCantOpenLut: return {kCantOpenLut, true};
    case Status::kCantOpenOutput: return {kCantOpenOutput, true};
    case Status::kCantWriteOutput: return {kCantWriteOutput, true};
    case Status::kSheetsExhausted: return {kSheetsExhausted, false};
    case Status::kPagingFailed: return {"%s", true};  // the paging file's name alone
    case Status::kCantReadNames: return {kCantReadNames, true};
    case Status::kNoMemory: return {kShortfall, false};
  }
  return {"", false};
}

}  // namespace msg

}  // namespace tessella
