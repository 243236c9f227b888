// How full paths are written: the host form (/home/ann/a.gif) or the DOS form
// (C:\PICS\A.GIF), one description shared by every name routine of both programs.
#pragma once

#include <cstddef>
#include <limits>
#include <string_view>

namespace host {

struct PathSyntax {
  char separator = '/';     // written between directories, and after a TEMP directory
  bool drives = false;      // a drive letter and a colon in front, a current directory per drive
  bool upper_case = false;  // names are upper-cased when a path is cleaned up
  std::size_t max_path = std::numeric_limits<std::size_t>::max();       // longer paths are cut
  std::size_t max_directory = std::numeric_limits<std::size_t>::max();  // longer directory parts are cut
  std::string_view name_separators = "/";  // end a directory part before a file name
  std::string_view directory_ends = "/";   // a directory ending in one needs no separator added
};
inline constexpr PathSyntax kDosPaths{'\\', true, true, 79, 67, "\\/:", "\\:"};
inline constexpr PathSyntax kHostPaths{};

}  // namespace host
