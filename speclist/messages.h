// Every text the file list tool shows, in one place.
#pragma once

namespace speclist {

inline constexpr const char* kUsage = "Usage:  speclist [-0Rrtv] spec1 <spec2> ...";
inline constexpr const char* kHelp[] = {
    "Lists the full path of every file each spec names, one a line, sorted by name",
    "in byte order.",
    "  -0, --null       end each path with a NUL byte, unquoted (for tessella -0)",
    "  -R, --recursive  match patterns and directories in every directory below too:",
    "                   each directory's files, then its subdirectories",
    "  -v               natural order: numbers by value (Photo 2 before Photo 10),",
    "                   letters without regard to case",
    "  -t               newest first by modification time",
    "  -r, --reverse    reverse the order",
    "  -h, --help       show this help",
    "  --version        show the version",
    "  --               end the options: every later argument is a spec",
};
inline constexpr const char* kVersion = "speclist 2.3";
// "Error ", the search error, one of these texts, then the expanded spec.
inline constexpr const char* kNoSuchFile = ", No such file or directory: ";
inline constexpr const char* kNoFilesInDirectory = ", No files in directory: ";
inline constexpr const char* kCantWrite = "speclist: can't write standard output: ";
// Then the option as given; the usage line follows.
inline constexpr const char* kUnknownOption = "speclist: unknown option: ";
// Then the path, its control characters written as \n, \t, \xHH.
inline constexpr const char* kLeftOut =
    "speclist: left out, a line of text cannot carry this name (list it with -0): ";

}  // namespace speclist
