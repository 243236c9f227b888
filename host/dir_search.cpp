#include "host/dir_search.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

namespace host {
namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Lower(x) == Lower(y); });
}

EntryKind KindOf(int directory_fd, const dirent& entry) {
  // The type in the entry saves a stat for all but links and unknown types.
  if (entry.d_type == DT_REG) return EntryKind::kRegular;
  if (entry.d_type == DT_DIR) return EntryKind::kDirectory;
  if (entry.d_type != DT_LNK && entry.d_type != DT_UNKNOWN) return EntryKind::kOther;
  struct stat status {};
  if (fstatat(directory_fd, entry.d_name, &status, 0) != 0) return EntryKind::kOther;  // e.g. a dangling link
  if (S_ISREG(status.st_mode)) return EntryKind::kRegular;
  if (S_ISDIR(status.st_mode)) return EntryKind::kDirectory;
  return EntryKind::kOther;
}

// The subdirectory of `entries` that `component` names: an exact match first,
// otherwise the first in byte order that matches without regard to case.
const DirEntry* FindSubdirectory(const std::vector<DirEntry>& entries, std::string_view component) {
  const DirEntry* found = nullptr;
  for (const DirEntry& entry : entries) {
    if (entry.kind != EntryKind::kDirectory) continue;
    if (entry.name == component) return &entry;
    if (SameIgnoringCase(entry.name, component) && (found == nullptr || entry.name < found->name)) {
      found = &entry;
    }
  }
  return found;
}

// Length of the root ("C:\" or "/") that a full path begins with; 0 when it has none.
std::size_t RootLength(std::string_view path, const PathSyntax& syntax) {
  const std::size_t drive = syntax.drives ? 2 : 0;
  if (syntax.drives && (path.size() < 2 || path[1] != ':')) return 0;
  if (path.size() <= drive || path[drive] != syntax.separator) return 0;
  return drive + 1;
}

// Resolves the directories of `directory` (a full path that ends with the
// separator) into the names found on disk; nullopt when one does not exist.
// `reason` gets the errno of a directory on the way that could not be read.
std::optional<std::string> ResolveDirectory(const FileSystem& files, std::string_view directory,
                                            std::size_t root, int& reason) {
  const char separator = files.Syntax().separator;
  std::string resolved(directory.substr(0, root));
  std::size_t start = root;
  while (start < directory.size()) {
    const std::size_t end = directory.find(separator, start);
    const std::string_view component = directory.substr(start, end - start);
    start = end + 1;
    if (component.empty()) continue;
    // As written first: a directory that may be searched but not read is passed.
    const std::string exact = resolved + std::string(component);
    const EntryStatus status = files.Examine(exact);
    if (status.error == 0 && status.kind == EntryKind::kDirectory) {
      resolved = exact + separator;
      continue;
    }
    // Only the component that is not found gives the reason.
    reason = status.error != ENOENT ? status.error : 0;
    const std::vector<DirEntry>* entries = files.List(resolved);
    if (entries == nullptr) {
      if (const int error = files.ListError(resolved); error != 0) reason = error;
      return std::nullopt;
    }
    const DirEntry* found = FindSubdirectory(*entries, component);
    if (found == nullptr) return std::nullopt;
    resolved += found->name;
    resolved += separator;
  }
  return resolved;
}

std::optional<std::vector<DirEntry>> ReadDirectory(const std::string& directory, int& error) {
  DIR* stream = opendir(directory.c_str());
  if (stream == nullptr) {
    error = errno;
    return std::nullopt;
  }
  std::vector<DirEntry> entries;
  while (const dirent* entry = readdir(stream)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    entries.push_back({std::string(name), KindOf(dirfd(stream), *entry)});
  }
  closedir(stream);
  return entries;
}

// A plain name that is a visible regular file as written is found without
// reading its directory; `found.reason` gets why it could not be examined.
bool FoundAsWritten(const FileSystem& files, std::string_view name, FoundFiles& found) {
  if (name.empty() || name.starts_with('.')) return false;
  const EntryStatus status = files.Examine(found.directory + std::string(name));
  if (status.error == 0 && status.kind == EntryKind::kRegular) {
    found.names.emplace_back(name);
    return true;
  }
  if (status.error != 0 && status.error != ENOENT) found.reason = status.error;
  return false;
}

}  // namespace

EntryStatus FileSystem::Examine(const std::string& path) const {
  EntryStatus status;
  status.error = ENOENT;
  const std::size_t last = path.rfind(Syntax().separator);
  if (last == std::string::npos) return status;
  const std::string directory = path.substr(0, last + 1);
  const std::vector<DirEntry>* entries = List(directory);
  if (entries == nullptr) {
    if (const int error = ListError(directory); error != 0) status.error = error;
    return status;
  }
  const std::string_view name = std::string_view(path).substr(last + 1);
  for (const DirEntry& entry : *entries) {
    if (entry.name != name) continue;
    status.error = 0;
    status.kind = entry.kind;
    break;
  }
  return status;
}

EntryStatus SystemFileSystem::Examine(const std::string& path) const {
  EntryStatus status;
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) {
    status.error = errno;
    return status;
  }
  status.link = S_ISLNK(info.st_mode);
  if (status.link && stat(path.c_str(), &info) != 0) {
    status.error = errno;
    return status;
  }
  status.kind = S_ISREG(info.st_mode) ? EntryKind::kRegular
                : S_ISDIR(info.st_mode) ? EntryKind::kDirectory
                                        : EntryKind::kOther;
  status.modified = info.st_mtim;
  return status;
}

std::optional<std::string> SystemFileSystem::CurrentDirectory(char) const {
  std::error_code error;
  std::string current = std::filesystem::current_path(error).string();
  if (error || current.empty() || current.front() != '/') return std::nullopt;
  return current.substr(1);
}

const std::vector<DirEntry>* SystemFileSystem::List(const std::string& directory) const {
  auto found = listings_.find(directory);
  if (found == listings_.end()) {
    Listing listing;
    listing.entries = ReadDirectory(directory, listing.error);
    found = listings_.emplace(directory, std::move(listing)).first;
  }
  return found->second.entries ? &*found->second.entries : nullptr;
}

int SystemFileSystem::ListError(const std::string& directory) const {
  const auto found = listings_.find(directory);
  return found == listings_.end() ? 0 : found->second.error;
}

FoundFiles FindFiles(const FileSystem& files, std::string_view search_spec) {
  const std::size_t root = RootLength(search_spec, files.Syntax());
  const std::size_t last_separator = search_spec.rfind(files.Syntax().separator);
  int reason = 0;
  const auto directory =
      root == 0 ? std::nullopt : ResolveDirectory(files, search_spec.substr(0, last_separator + 1), root, reason);
  if (!directory) {
    FoundFiles found;
    found.error = kPathNotFound;
    found.reason = reason;
    return found;
  }
  return FindFilesIn(files, *directory, search_spec.substr(last_separator + 1));
}

FoundFiles FindFilesIn(const FileSystem& files, const std::string& directory, std::string_view pattern) {
  FoundFiles found;
  found.directory = directory;
  // A plain name, as the shell hands over for every file of a pattern it expanded.
  const bool plain = pattern.find_first_of("*?") == std::string_view::npos;
  if (plain && FoundAsWritten(files, pattern, found)) return found;
  const std::vector<DirEntry>* entries = files.List(directory);
  if (entries == nullptr) {
    if (const int error = files.ListError(directory); error != 0) found.reason = error;
    found.error = kPathNotFound;
    return found;
  }
  for (const DirEntry& entry : *entries) {
    const bool matches = plain ? SameIgnoringCase(pattern, entry.name) : WildcardMatch(pattern, entry.name);
    if (matches && entry.kind == EntryKind::kRegular && !entry.name.starts_with('.')) {
      found.names.push_back(entry.name);
    }
  }
  std::sort(found.names.begin(), found.names.end());
  if (found.names.empty()) found.error = kFileNotFound;
  return found;
}

bool WildcardMatch(std::string_view pattern, std::string_view name) {
  if (pattern == "*.*") return true;
  // Greedy match that backtracks to the last star: linear in practice, never exponential.
  std::size_t p = 0, n = 0;
  std::size_t star = std::string_view::npos, star_name = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_name = n;
    } else if (p < pattern.size() && (pattern[p] == '?' || Lower(pattern[p]) == Lower(name[n]))) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++star_name;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace host
