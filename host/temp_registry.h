// The temporary files a run has open, for removal by a signal handler: each name
// is built before it is registered, so the handler only reads and unlinks.
#pragma once

#include <fcntl.h>

#include <string>

namespace host {

// How many temporary files can be registered at once (a sheet, the paging file).
inline constexpr int kTemporarySlots = 8;

// Registers `name` in the directory open as `directory_fd` (AT_FDCWD: the current
// directory, or a full path) for removal, so that it is found however that
// directory is renamed meanwhile; the descriptor must stay open until the slot is
// forgotten. Returns its slot, or -1 when every slot is taken.
int RegisterTemporary(int directory_fd, const std::string& name);
int RegisterTemporary(const std::string& path);
// Forgets a slot (the file was committed or removed); -1 is ignored.
void UnregisterTemporary(int slot);
// Unlinks every registered file. Async-signal-safe: no allocation, no locks.
void RemoveTemporaries();

}  // namespace host
