// File names on a case-sensitive file system for programs that upper-case names freely.
#pragma once

#include <sys/stat.h>

#include <cerrno>

#include <string>
#include <string_view>

namespace host {

// The host's limit on one path name, in bytes.
inline constexpr std::size_t kPathLimit = 4096;

// Resolves every component of `path` (absolute or relative to the current directory):
// an exact match first, otherwise the entry of that directory whose name matches
// without regard to ASCII case (with several, the first in byte order).
// Components that match nothing are kept as written, so opening the result fails
// with the system's own reason. A path that exists as written is returned as it
// is; otherwise each directory is reached from its parent's open descriptor, so
// the cost grows with the length of the path, not with its square. When a
// directory could not be opened or read for want of a descriptor (EMFILE,
// ENFILE), `short_of_descriptors` (when given) is set: the result may then miss
// a name that is there.
std::string ResolveExisting(std::string_view path, bool* short_of_descriptors = nullptr);

// Resolves the directories of `path` as ResolveExisting does, but keeps its last
// component as written: a created file never replaces one that differs only in case.
std::string ResolveForCreate(std::string_view path, bool* short_of_descriptors = nullptr);

// Whether a failure's errno says the process or the system has no descriptor
// to spare: the run's problem, not the file's.
inline bool OutOfDescriptors(int error_number) { return error_number == EMFILE || error_number == ENFILE; }

// Whether `path`, resolved as ResolveExisting does, is a directory.
bool NamesDirectory(std::string_view path);

// Tells the directory listings kept for ResolveExisting that this program has
// just changed the directory open as `directory_fd`, whose status was `before`
// right before the change: a listing that was current then stays current, with
// `added` (when not empty) among its entries. The program's own files (its
// temporary and finished sheets) then never make a missing name read the whole
// directory again.
void NoteOwnChange(int directory_fd, const struct stat& before, std::string_view added);

// The directory of the running program, with its trailing '/', from /proc/self/exe,
// falling back to the directory part of argv0; empty when neither has one.
std::string ProgramDirectory(const char* argv0);

}  // namespace host
