/*
 * Writes progress to standard output and errors to the error stream; each call flushes what it
 * wrote, so both streams keep the order of the calls.
 */
#include "host/console.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "host/files.h"

namespace host {

void Print(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  std::vprintf(format, arguments);
  va_end(arguments);
  std::fflush(stdout);
}

void PrintText(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void ErrorLine(const std::string& text) {
  std::fflush(stdout);
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

void ErrorReport(const std::string& message) {
  ErrorReport(message, errno);  // taken before anything below can change it
}

// The number arrives by value, so the flush and the write before the lookup cannot change which
// error is named.
void ErrorReport(const std::string& message, int error_number) {
  std::fflush(stdout);
  std::fwrite(message.data(), 1, message.size(), stderr);
  std::fprintf(stderr, ": %s\n", ErrorText(error_number));
  std::fflush(stderr);
}

}  // namespace host
