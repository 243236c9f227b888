/*
 * Tries up to three patterns for one argument and keeps the outcome of the last one tried, so when
 * nothing matches, the error and reason are those of the ".*" search.
 */
#include "speclist/search.h"

#include "speclist/expand.h"

namespace speclist {

SpecMatches SearchSpec(std::string_view argument, const host::FileSystem& files) {
  const host::PathSyntax& syntax = files.Syntax();
  SpecMatches matches;
  matches.expanded = ExpandSpec(argument, files);
  const std::string& spec = matches.expanded;
  const bool ends_with_separator = !spec.empty() && spec.back() == syntax.separator;
  const std::string as_directory = ends_with_separator ? spec + "*.*" : spec + syntax.separator + "*.*";
  for (const std::string& candidate : {spec, as_directory, spec + ".*"}) {
    matches.search_spec = candidate.substr(0, syntax.max_path);
    matches.found = host::FindFiles(files, matches.search_spec);
    if (matches.found.error == 0) break;
  }
  return matches;
}

}  // namespace speclist
