/*
 * Writes listed paths to one stream and error reports to the other, and turns a short write or a
 * failed flush into a thrown WriteFailure that says which stream it was. Match chooses between a
 * NUL-ended path, a line of text and a console report. Finish has to come last, because listed
 * paths may still sit in a buffer.
 */
#include "speclist/output.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "speclist/messages.h"

namespace speclist {
namespace {

// The characters the reading program takes as separators between names.
bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

void Flush(std::FILE* stream, bool on_console) {
  // The stream's error flag stays set, so a write that failed earlier is caught even when this
  // flush succeeds.
  if (std::fflush(stream) != 0 || std::ferror(stream)) throw WriteFailure{errno, on_console};
}

// A path as a console line can show it: control characters escaped.
std::string Visible(const std::string& path) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string shown;
  for (const char c : path) {
    // Unsigned, since a negative char would pass the test for less than 0x20 and index kHex out of
    // range.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\n') {
      shown += "\\n";
    } else if (c == '\t') {
      shown += "\\t";
    } else if (byte < 0x20 || byte == 0x7f) {
      // High half first: byte 0x1b is shown as \x1b.
      shown += {'\\', 'x', kHex[byte >> 4], kHex[byte & 15]};
    } else {
      shown += c;
    }
  }
  return shown;
}

}  // namespace

std::string Printable(const std::string& path) {
  if (std::none_of(path.begin(), path.end(), IsSpace)) return path;
  return '"' + path + '"';
}

bool TextCarries(const std::string& path) {
  if (path.find('\n') != std::string::npos) return false;
  // A double quote alone is no obstacle, because a path without white space is written unquoted:
  // a"b passes, a "b does not.
  return path.find('"') == std::string::npos || std::none_of(path.begin(), path.end(), IsSpace);
}

void Listing::Usage() { Line(out_, kUsage); }

void Listing::Help() {
  Line(out_, kUsage);
  for (const char* line : kHelp) Line(out_, line);
}

void Listing::Version() { Line(out_, kVersion); }

void Listing::UnknownOption(const std::string& option) {
  Line(console_, kUnknownOption + Visible(option));
  Line(console_, kUsage);
}

void Listing::Match(const std::string& path) {
  if (nul_ended_) {
    // The NUL counts in the string's size, so one write sends the path and its end together.
    const std::string ended = path + '\0';
    if (std::fwrite(ended.data(), 1, ended.size(), out_) != ended.size()) throw WriteFailure{errno, false};
    return;
  }
  if (TextCarries(path)) return Line(out_, Printable(path));
  left_out_ = true;
  Report(kLeftOut + Visible(path));
}

void Listing::NoMatch(int error, int reason, const std::string& expanded) {
  const std::string why = reason == 0 || reason == ENOENT ? kNoSuchFile : std::string(", ") + std::strerror(reason) + ": ";
  Report("Error " + std::to_string(error) + why + Visible(expanded));
}

void Listing::NoFiles(int error, const std::string& directory) {
  Report("Error " + std::to_string(error) + kNoFilesInDirectory + Visible(directory));
}

void Listing::Finish() {
  Flush(out_, false);
  Flush(console_, true);
}

void Listing::Report(const std::string& text) {
  // What was listed so far comes first when both streams end up in one place.
  Flush(out_, false);
  Line(console_, text);
  Flush(console_, true);
}

void Listing::Line(std::FILE* stream, const std::string& text) {
  const std::string line = text + '\n';
  // A full count may only mean that the text is buffered; a later flush tells whether it arrived.
  if (std::fwrite(line.data(), 1, line.size(), stream) != line.size()) {
    throw WriteFailure{errno, stream == console_};
  }
}

}  // namespace speclist
