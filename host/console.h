// Progress text and the error report, in the order a person watching expects.
#pragma once

#include <string>

namespace host {

// printf to standard output, then flush, so every step shows as it happens.
[[gnu::format(printf, 1, 2)]] void Print(const char* format, ...);

// `text` as it is, every byte, on standard output, then flush.
void PrintText(const std::string& text);

// `text` as it is on the error stream (standard output is flushed first).
void ErrorLine(const std::string& text);

// The error report: `message`, ": ", the system's text for errno, a newline,
// on the error stream (standard output is flushed first).
void ErrorReport(const std::string& message);
// Same, for a given error number.
void ErrorReport(const std::string& message, int error_number);

}  // namespace host
