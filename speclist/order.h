// The order of the names found in one directory.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/dir_search.h"
#include "speclist/command_line.h"

namespace speclist {

// Natural order: runs of digits compare by their value (however many digits,
// leading zeros ignored), everything else character by character without regard
// to ASCII case; names equal that way compare in byte order. Negative, 0 or
// positive as `a` comes before, is, or comes after `b`.
int NaturalCompare(std::string_view a, std::string_view b);

// Sorts the names of entries in `directory` (a full path ending with the
// separator): by name in byte order, or natural order; with newest_first by
// modification time first (the name order breaks ties); reversed last.
void SortNames(std::vector<std::string>& names, const std::string& directory, const ListOrder& order,
               const host::FileSystem& files);

}  // namespace speclist
