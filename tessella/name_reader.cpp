#include "tessella/name_reader.h"

#include "host/break_key.h"
#include "host/concurrency.h"

namespace tessella {

namespace {

bool IsSpace(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

int NameReader::Get() {
  if (error_ != 0 || broken_) return EOF;
  // A break ends a wait for the next name as the end of the input would.
  if (!host::InputWaiting(stream_) && !host::WaitForInput(fileno(stream_))) {
    broken_ = true;
    return EOF;
  }
  errno = 0;
  const int c = std::getc(stream_);
  if (c == EOF && std::ferror(stream_)) error_ = errno != 0 ? errno : EIO;
  return c;
}

void NameReader::Keep(std::string& name, int c) const {
  if (name.size() <= limit_) name.push_back(static_cast<char>(c));
}

bool NameReader::NextNulEnded(std::string& name) {
  int c = Get();
  while (c == '\0') c = Get();
  if (c == EOF) return false;
  while (c != EOF && c != '\0') {
    Keep(name, c);
    c = Get();
  }
  return error_ == 0 && !broken_;
}

bool NameReader::Next(std::string& name) {
  name.clear();
  if (nul_separated_) return NextNulEnded(name);
  int c = Get();
  if (!in_quotes_) {
    while (c != EOF && (IsSpace(c) || c == '\0')) c = Get();
    if (c == EOF) return false;
    if (c == '"') {
      in_quotes_ = true;
      c = Get();
    }
  } else {
    while (c == '\0') c = Get();  // the NUL that ended the last part of this quoted name
    if (c == EOF) {
      in_quotes_ = false;
      return false;
    }
  }
  if (in_quotes_) {
    // Runs to the closing quote, or to the end of the input when there is none.
    while (c != EOF && c != '"' && c != '\0') {
      Keep(name, c);
      c = Get();
    }
    in_quotes_ = c == '\0';
    return error_ == 0 && !broken_;  // a name cut short by a failed read is no name
  }
  while (c != EOF && !IsSpace(c) && c != '\0') {
    Keep(name, c);
    c = Get();
  }
  return error_ == 0 && !broken_;
}

}  // namespace tessella
