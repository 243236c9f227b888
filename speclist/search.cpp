#include "speclist/search.h"

#include <algorithm>
#include <cerrno>
#include <optional>

#include "speclist/expand.h"
#include "speclist/order.h"

namespace speclist {
namespace {

bool HasReason(const SpecMatches& matches) {
  return matches.found.reason != 0 && matches.found.reason != ENOENT;
}

// The visible subdirectories of a directory that was read, not through links, in the order.
std::vector<std::string> Subdirectories(const std::string& directory, const ListOrder& order,
                                        const host::FileSystem& files) {
  std::vector<std::string> names;
  if (const std::vector<host::DirEntry>* entries = files.List(directory)) {
    for (const host::DirEntry& entry : *entries) {
      if (entry.kind != host::EntryKind::kDirectory || entry.name.starts_with('.')) continue;
      if (files.Examine(directory + entry.name).link) continue;  // a loop would never end
      names.push_back(entry.name);
    }
  }
  std::sort(names.begin(), names.end());
  SortNames(names, directory, order, files);
  return names;
}

// Every directory below `top` (a directory that was read) in the listing order:
// each directory's matches of `pattern`, then its subdirectories, depth first.
std::vector<host::FoundFiles> SearchBelow(const std::string& top, std::string_view pattern, const ListOrder& order,
                                          const host::FileSystem& files) {
  std::vector<host::FoundFiles> below;
  const char separator = files.Syntax().separator;
  std::vector<std::string> pending;  // directories still to visit, the next one last
  const auto push_subdirectories = [&](const std::string& directory) {
    const std::vector<std::string> names = Subdirectories(directory, order, files);
    for (auto name = names.rbegin(); name != names.rend(); ++name) pending.push_back(directory + *name + separator);
  };
  push_subdirectories(top);
  while (!pending.empty()) {
    const std::string directory = std::move(pending.back());
    pending.pop_back();
    host::FoundFiles found = host::FindFilesIn(files, directory, pattern);
    if (found.error == host::kPathNotFound) {
      below.push_back(std::move(found));
      continue;
    }
    SortNames(found.names, found.directory, order, files);
    if (!found.names.empty()) below.push_back(std::move(found));
    push_subdirectories(directory);
    files.Forget(directory);
  }
  return below;
}

bool HasWildcard(std::string_view text) { return text.find_first_of("*?") != std::string_view::npos; }

// One search; `below` when it is to be made in the directories below as well.
SpecMatches Search(const std::string& search_spec, bool below, const ListOrder& order, const host::FileSystem& files) {
  SpecMatches matches;
  matches.search_spec = search_spec;
  matches.found = host::FindFiles(files, search_spec);
  SortNames(matches.found.names, matches.found.directory, order, files);
  const std::string_view pattern = std::string_view(search_spec).substr(search_spec.rfind(files.Syntax().separator) + 1);
  if (below && matches.found.error != host::kPathNotFound) {
    matches.below = SearchBelow(matches.found.directory, pattern, order, files);
  }
  return matches;
}

}  // namespace

bool SpecMatches::Matched() const {
  return found.error == 0 ||
         std::any_of(below.begin(), below.end(), [](const host::FoundFiles& files) { return !files.names.empty(); });
}

SpecMatches SearchSpec(std::string_view argument, const host::FileSystem& files, const ListOrder& order) {
  const host::PathSyntax& syntax = files.Syntax();
  const std::string spec = ExpandSpec(argument, files);
  const bool ends_with_separator = !spec.empty() && spec.back() == syntax.separator;
  const std::string as_directory = ends_with_separator ? spec + "*.*" : spec + syntax.separator + "*.*";
  const std::string candidates[] = {spec, as_directory, spec + ".*"};
  std::optional<SpecMatches> with_reason, empty_directory;
  SpecMatches matches;
  // A pattern and a directory are searched below too; a name stays one name.
  const bool pattern = HasWildcard(spec.substr(spec.rfind(syntax.separator) + 1));
  for (const std::string& candidate : candidates) {
    const std::string search_spec = candidate.substr(0, syntax.max_path);
    const bool directory_search = &candidate == &candidates[1];
    matches = Search(search_spec, order.recursive && (pattern || directory_search), order, files);
    matches.expanded = spec;
    if (matches.Matched()) return matches;
    if (HasReason(matches) && !with_reason) with_reason = matches;
    // The directory search itself, not a spec cut to the same length.
    if (directory_search && search_spec == as_directory && matches.found.error == host::kFileNotFound) {
      empty_directory = matches;
      empty_directory->directory_without_files = true;
    }
  }
  if (with_reason) return *with_reason;
  if (empty_directory) return *empty_directory;
  return matches;
}

}  // namespace speclist
