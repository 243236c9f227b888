// Every text the file list tool shows, in one place.
#pragma once

namespace speclist {

inline constexpr const char* kUsage = "Usage:  SpecList spec1 <spec2> ...";
// "Error ", the search error, this text, then the expanded spec.
inline constexpr const char* kNoSuchFile = ", No such file or directory: ";
inline constexpr const char* kCantWrite = "speclist: can't write standard output: ";

}  // namespace speclist
