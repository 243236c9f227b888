#include "tessella/name_reader.h"

namespace tessella {

namespace {

bool IsSpace(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

bool NameReader::Next(std::string& name) {
  name.clear();
  int c = std::getc(stream_);
  if (!in_quotes_) {
    while (c != EOF && IsSpace(c)) c = std::getc(stream_);
    if (c == EOF) return false;
    if (c == '"') {
      in_quotes_ = true;
      c = std::getc(stream_);
    }
  }
  if (in_quotes_) {
    // Runs to the closing quote, or to the end of the input when there is none.
    while (c != EOF && c != '"') {
      name.push_back(static_cast<char>(c));
      if (name.size() == limit_) return true;
      c = std::getc(stream_);
    }
    in_quotes_ = false;
    return true;
  }
  while (c != EOF && !IsSpace(c)) {
    name.push_back(static_cast<char>(c));
    if (name.size() == limit_) return true;
    c = std::getc(stream_);
  }
  return true;
}

}  // namespace tessella
