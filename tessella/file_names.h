// Name routines for paths of either syntax (host/path_syntax.h): the host form
// ('/' only) and the DOS form (backslash, colon, slash) stay side by side.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "host/path_syntax.h"

namespace tessella {

using host::PathSyntax;
using host::kDosPaths;
using host::kHostPaths;

// ASCII a-z to A-Z in place; every other byte stays.
void Upper(std::string& text);
// Offset of the file-name part of `name`.
std::size_t BaseName(std::string_view name, const PathSyntax& syntax = kHostPaths);
// Advances the number that ends the file-name part, in place; false when no
// digit could take the carry.
bool IncrementName(std::string& full_name, const PathSyntax& syntax = kHostPaths);
// Applies the case rule of `syntax` (the DOS form upper-cases, the host form
// keeps the name as written) and gives a file-name part without a dot the GIF
// extension in that case (".GIF" or ".gif").
void NormaliseGifName(std::string& name, const PathSyntax& syntax = kHostPaths);
// An input's name in the host form: as NormaliseGifName, except that a name
// without an extension that names a directory stays as it is, so that opening it
// fails as a directory (EISDIR), not as a missing NAME.gif.
void NormaliseInputName(std::string& name);
// Whether a sheet's name asks for a PNG sheet: it ends in ".png", in any case.
bool IsPngName(std::string_view name);

// Names of the paging file: TEMP directory, "TESSELLA.", a number of at least
// three places padded with '$'.
class TempNamer {
 public:
  // `temp` is the TEMP value, or null when it is not set.
  std::string MakeTempName(const char* temp, const PathSyntax& syntax = kHostPaths);

 private:
  int next_number = 1;
};

}  // namespace tessella
