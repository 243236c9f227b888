// The searches one argument goes through: the expanded argument itself, then
// the same as a directory, then as a name without an extension.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/dir_search.h"
#include "speclist/command_line.h"

namespace speclist {

struct SpecMatches {
  std::string expanded;     // the argument as a full path
  std::string search_spec;  // the search that matched; else the one whose failure says most
  host::FoundFiles found;   // what that search found in its own directory, in the listing order
  // With -R, each directory below it in the listing order: its matches, or
  // (error kPathNotFound) why it could not be read.
  std::vector<host::FoundFiles> below;
  // Nothing matched, and the argument names a directory that holds no files.
  bool directory_without_files = false;

  bool Matched() const;
};

// Searches for the files `argument` names, in order: its expanded form, that
// followed by "*.*" (after a separator) or by separator + "*.*", then that
// followed by ".*"; the first search that finds anything ends the sequence.
// With order.recursive a search whose last component holds a wildcard is also
// made in every directory below its own (hidden ones and links to directories
// left out), and finds anything when it finds anything there. When nothing is
// found, the failure reported is the first that the system gave a reason for,
// else that of an existing directory without files, else that of the last search.
SpecMatches SearchSpec(std::string_view argument, const host::FileSystem& files, const ListOrder& order = {});

}  // namespace speclist
