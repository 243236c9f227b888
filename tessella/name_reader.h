// Input file names from a stream: separated by white space; a name that begins
// with '"' runs to the next '"' (quotes dropped), so paths with blanks can be given.
#pragma once

#include <cstdio>
#include <string>

#include "host/names.h"

namespace tessella {

class NameReader {
 public:
  explicit NameReader(std::FILE* stream, std::size_t limit = host::kPathLimit)
      : stream_(stream), limit_(limit) {}

  // The next name; false at the end of the stream. A run longer than the limit
  // is split into names of at most `limit` bytes.
  bool Next(std::string& name);

 private:
  std::FILE* stream_;
  std::size_t limit_;
  bool in_quotes_ = false;  // a quoted name was split and goes on
};

}  // namespace tessella
