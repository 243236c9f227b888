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

class Listing {
 public:
  Listing(std::FILE* out, std::FILE* console, bool nul_ended = false)
      : out_(out), console_(console), nul_ended_(nul_ended) {}

  void Usage();
  void Help();
  void Version();
  void Match(const std::string& path);
  // `reason`: the system's errno when a directory could not be read, else 0.
  void NoMatch(int error, int reason, const std::string& expanded);
  // Flushes both streams; throws WriteFailure when what was written did not all arrive.
  void Finish();

 private:
  void Line(std::FILE* stream, const std::string& text);

  std::FILE* out_;
  std::FILE* console_;
  bool nul_ended_;  // each path ended by a NUL and unquoted
};

}  // namespace speclist
