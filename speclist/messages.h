// Every text the file list tool shows, in one place.
#pragma once

namespace speclist {

inline constexpr const char* kUsage = "Usage:  speclist [-0] spec1 <spec2> ...";
inline constexpr const char* kHelp[] = {
    "Lists the full path of every file each spec names, one a line.",
    "  -0, --null   end each path with a NUL byte, unquoted (for tessella -0)",
    "  -h, --help   show this help",
    "  --version    show the version",
    "  --           end the options: every later argument is a spec",
};
inline constexpr const char* kVersion = "speclist 2.3";
// "Error ", the search error, this text, then the expanded spec.
inline constexpr const char* kNoSuchFile = ", No such file or directory: ";
inline constexpr const char* kCantWrite = "speclist: can't write standard output: ";

}  // namespace speclist
