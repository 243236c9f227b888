// The file list tool from its arguments to its exit code.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "host/dir_search.h"

namespace speclist {

// Lists the full path of every file each argument names on `out`, one a line
// (or each ended by a NUL after -0), in the order the options ask for, and
// reports an argument that names nothing on `console`. --help and --version
// answer on `out`, an unknown option on `console`. Returns 1 without specs
// (after the usage line), after an unknown option or a failed write, and when
// something was left out (a name a line cannot carry, a directory below that
// could not be read); else 0.
int RunSpecList(const std::vector<std::string>& arguments, const host::FileSystem& files,
                std::FILE* out, std::FILE* console);

}  // namespace speclist
