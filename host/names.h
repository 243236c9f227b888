// File names on a case-sensitive file system for programs that upper-case names freely.
#pragma once

#include <string>
#include <string_view>

namespace host {

// The host's limit on one path name, in bytes.
inline constexpr std::size_t kPathLimit = 4096;

// Resolves every component of `path` (absolute or relative to the current directory):
// an exact match first, otherwise the entry of that directory whose name matches
// without regard to ASCII case (with several, the first in byte order).
// Components that match nothing are kept as written, so opening the result fails
// with the system's own reason.
std::string ResolveExisting(std::string_view path);

// Resolves the directories of `path` as ResolveExisting does, but keeps its last
// component as written: a created file never replaces one that differs only in case.
std::string ResolveForCreate(std::string_view path);

// The directory of the running program, with its trailing '/', from /proc/self/exe,
// falling back to the directory part of argv0; empty when neither has one.
std::string ProgramDirectory(const char* argv0);

}  // namespace host
