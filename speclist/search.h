// The searches one argument goes through: the expanded argument itself, then
// the same as a directory, then as a name without an extension.
#pragma once

#include <string>
#include <string_view>

#include "host/dir_search.h"

namespace speclist {

struct SpecMatches {
  std::string expanded;     // the argument as a full path
  std::string search_spec;  // the last search made: the one that matched, if any did
  host::FoundFiles found;   // what that search found
};

// Searches for the files `argument` names, in order: its expanded form, that
// followed by "*.*" (after a separator) or by separator + "*.*", then that
// followed by ".*"; the first search that finds anything ends the sequence.
SpecMatches SearchSpec(std::string_view argument, const host::FileSystem& files);

}  // namespace speclist
