// Input file names from a stream: separated by white space; a name that begins
// with '"' runs to the next '"' (quotes dropped), so paths with blanks can be given.
// A NUL byte, which no name can hold, ends a name there too (a quoted one goes on
// as the next name). Or, NUL-separated, each name ended by a NUL byte (or the end
// of the stream) and taken byte for byte, as find -print0 writes them.
#pragma once

#include <cerrno>
#include <cstdio>
#include <string>

#include "host/names.h"

namespace tessella {

class NameReader {
 public:
  explicit NameReader(std::FILE* stream, std::size_t limit = host::kPathLimit,
                      bool nul_separated = false)
      : stream_(stream), limit_(limit), nul_separated_(nul_separated) {}

  // The next name; false at the end of the stream, when it cannot be read
  // (Failed), or once a break comes while it waits for input (a name that the
  // break cut short is no name). A name longer than the limit is read to its end and given as its
  // first `limit` + 1 bytes: one name, too long to be opened (ENAMETOOLONG),
  // never a shorter name that its bytes beyond the limit would make. An empty
  // name between two NULs names no file and is skipped.
  bool Next(std::string& name);

  // True once reading the stream failed (a read error, a directory as the
  // stream): the names end there, and that is no end of input to keep quiet about.
  bool Failed() const { return error_ != 0; }
  int Error() const { return error_; }  // errno of the failed read

 private:
  // The next byte, or EOF (with error_ set when the read failed, `broken_`
  // when a break came while it waited for one).
  int Get();
  // Adds `c` to `name` unless the name is already past the limit.
  void Keep(std::string& name, int c) const;
  bool NextNulEnded(std::string& name);

  std::FILE* stream_;
  std::size_t limit_;
  bool nul_separated_;
  bool in_quotes_ = false;  // a quoted name was ended by a NUL and goes on
  int error_ = 0;
  bool broken_ = false;
};

}  // namespace tessella
