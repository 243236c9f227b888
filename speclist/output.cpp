/*
 * Writes paths, help and error lines to two stdio streams and turns a failed write or flush into a
 * thrown WriteFailure holding errno and which stream it was. Text goes through Line, which adds
 * the newline; NUL-ended paths bypass it. Output may wait in the stdio buffer, so Finish must come
 * last for a late failure to surface.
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
  // ferror also catches an error an earlier write left on the stream, even when this flush
  // succeeds.
  if (std::fflush(stream) != 0 || std::ferror(stream)) throw WriteFailure{errno, on_console};
}

}  // namespace

std::string Printable(const std::string& path) {
  if (std::none_of(path.begin(), path.end(), IsSpace)) return path;
  return '"' + path + '"';
}

void Listing::Usage() { Line(out_, kUsage); }

void Listing::Help() {
  Line(out_, kUsage);
  for (const char* line : kHelp) Line(out_, line);
}

void Listing::Version() { Line(out_, kVersion); }

void Listing::Match(const std::string& path) {
  if (!nul_ended_) return Line(out_, Printable(path));
  // The NUL counts in size(), so "/a b" goes out as five bytes.
  const std::string ended = path + '\0';
  if (std::fwrite(ended.data(), 1, ended.size(), out_) != ended.size()) throw WriteFailure{errno, false};
}

void Listing::NoMatch(int error, int reason, const std::string& expanded) {
  // What was listed so far comes first when both streams end up in one place.
  Flush(out_, false);
  const std::string why = reason == 0 || reason == ENOENT ? kNoSuchFile : std::string(", ") + std::strerror(reason) + ": ";
  Line(console_, "Error " + std::to_string(error) + why + expanded);
  Flush(console_, true);
}

void Listing::Finish() {
  Flush(out_, false);
  Flush(console_, true);
}

void Listing::Line(std::FILE* stream, const std::string& text) {
  const std::string line = text + '\n';
  if (std::fwrite(line.data(), 1, line.size(), stream) != line.size()) {
    throw WriteFailure{errno, stream == console_};
  }
}

}  // namespace speclist
