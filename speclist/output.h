// The listing on standard output and the error lines on the console, every
// write checked: a failed write stops the run at once.
#pragma once

#include <cstdio>
#include <string>

namespace speclist {

struct WriteFailure {
  int error_number = 0;
  bool on_console = false;  // else on standard output
};

// A path as the reading program takes it back: in double quotes when it holds
// white space.
std::string Printable(const std::string& path);

// Whether a line of text can carry `path` for the reading program: not when it
// holds a line end, nor a double quote together with white space (quoted or
// not, it would be read as other names).
bool TextCarries(const std::string& path);

class Listing {
 public:
  Listing(std::FILE* out, std::FILE* console, bool nul_ended = false)
      : out_(out), console_(console), nul_ended_(nul_ended) {}

  void Usage();
  void Help();
  void Version();
  // The option named on the console, and the usage there too: standard output
  // may be a pipe into tessella.
  void UnknownOption(const std::string& option);
  // A path that a line cannot carry is told on the console and left out.
  void Match(const std::string& path);
  // `reason`: the system's errno when it gave one, else 0.
  void NoMatch(int error, int reason, const std::string& expanded);
  void NoFiles(int error, const std::string& directory);
  // Flushes both streams; throws WriteFailure when what was written did not all arrive.
  void Finish();
  // Whether a match was left out of the listing.
  bool LeftOut() const { return left_out_; }

 private:
  void Line(std::FILE* stream, const std::string& text);
  void Report(const std::string& text);  // a line on the console after what was listed

  std::FILE* out_;
  std::FILE* console_;
  bool nul_ended_;  // each path ended by a NUL and unquoted
  bool left_out_ = false;
};

}  // namespace speclist
