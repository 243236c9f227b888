/*
 * Edits path strings in place and builds numbered temporary names, with a PathSyntax deciding
 * separators and case. The name routines rest on BaseName, so a dot or digit in a directory part
 * does not count as one in the file name.
 */
#include "tessella/file_names.h"

#include "host/names.h"

namespace tessella {

void Upper(std::string& text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
}

std::size_t BaseName(std::string_view name, const PathSyntax& syntax) {
  const std::size_t last = name.find_last_of(syntax.name_separators);
  return last == std::string_view::npos ? 0 : last + 1;
}

bool IncrementName(std::string& full_name, const PathSyntax& syntax) {
  // The number ends at the first dot of the file-name part: SHOT099.GIF becomes SHOT100.GIF. When
  // the carry finds no digit to take it, the nines passed are already zeros: A99.GIF is left as
  // A00.GIF with false returned.
  const std::size_t start = BaseName(full_name, syntax);
  std::size_t end = full_name.find('.', start);
  if (end == std::string::npos) end = full_name.size();
  // The carry runs from the digit before the dot towards the front.
  for (std::size_t i = end; i > start; --i) {
    char& digit = full_name[i - 1];
    if (digit < '0' || digit > '9') return false;
    if (digit != '9') {
      ++digit;
      return true;
    }
    digit = '0';
  }
  return false;
}

void NormaliseGifName(std::string& name, const PathSyntax& syntax) {
  if (syntax.upper_case) Upper(name);
  if (name.find('.', BaseName(name, syntax)) == std::string::npos) {
    name += syntax.upper_case ? ".GIF" : ".gif";
  }
}

void NormaliseInputName(std::string& name) {
  // The dot test comes first, so the file system is asked only about names without an extension.
  if (name.find('.', BaseName(name)) == std::string::npos && host::NamesDirectory(name)) return;
  NormaliseGifName(name);
}

bool IsPngName(std::string_view name) {
  constexpr std::string_view kPng = ".png";
  if (name.size() < kPng.size()) return false;
  const std::string_view end = name.substr(name.size() - kPng.size());
  for (std::size_t i = 0; i < kPng.size(); ++i) {
    const char c = end[i] >= 'A' && end[i] <= 'Z' ? static_cast<char>(end[i] - 'A' + 'a') : end[i];
    if (c != kPng[i]) return false;
  }
  return true;
}

std::string TempNamer::MakeTempName(const char* temp, const PathSyntax& syntax) {
  std::string name;
  if (temp != nullptr) {
    name = temp;
    // An empty TEMP names the current directory, not the root.
    if (!name.empty() && syntax.directory_ends.find(name.back()) == std::string_view::npos) {
      name += syntax.separator;
    }
  }
  // Done before the fixed part is added, which is already in capitals.
  if (syntax.upper_case) Upper(name);
  name += "TESSELLA.";
  const std::string number = std::to_string(next_number++);
  // Number 7 gives "$$7", while 1000 keeps its four digits unpadded.
  if (number.size() < 3) name.append(3 - number.size(), '$');
  name += number;
  return name;
}

}  // namespace tessella
