// Name routines for DOS-style paths, with the separators as a parameter so the
// host form ('/' only) and the DOS form (backslash, colon, slash) stay side by side.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

struct PathSyntax {
  std::string_view name_separators;  // end a directory part for BaseName
  std::string_view path_separators;  // end a directory part for BasePath
  char directory_separator;          // appended after a TEMP directory
  std::string_view directory_ends;   // a TEMP value ending in one needs none
};

inline constexpr PathSyntax kDosPaths{"\\/:", "\\:", '\\', "\\:"};
inline constexpr PathSyntax kHostPaths{"/", "/", '/', "/"};

// ASCII a-z to A-Z in place; every other byte stays.
void Upper(std::string& text);
// Offset of the file-name part of `name`.
std::size_t BaseName(std::string_view name, const PathSyntax& syntax = kHostPaths);
// The directory part of `name` with its trailing separator, or empty.
std::string BasePath(std::string_view name, const PathSyntax& syntax = kHostPaths);
// Advances the number that ends the file-name part, in place: 1 when advanced,
// 0 when no digit could take the carry.
int IncrementName(std::string& full_name, const PathSyntax& syntax = kHostPaths);
// Upper-cases a name and gives a file-name part without a dot the ".GIF" extension.
void NormaliseGifName(std::string& name, const PathSyntax& syntax = kHostPaths);

// Names of the paging file: TEMP directory, "TESSELLA.", a number of at least
// three places padded with '$'.
class TempNamer {
 public:
  // `temp` is the TEMP value, or null when it is not set.
  std::string MakeTempName(const char* temp, const PathSyntax& syntax = kHostPaths);

 private:
  int TempNumber = 1;
};
