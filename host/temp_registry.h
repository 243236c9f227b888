// The temporary files a run has open, for removal by a signal handler: each path
// is built before it is registered, so the handler only reads and unlinks.
#pragma once

#include <string>

namespace host {

// How many temporary files can be registered at once (a sheet, the paging file).
inline constexpr int kTemporarySlots = 8;

// Registers `path` for removal; returns its slot, or -1 when every slot is taken.
int RegisterTemporary(const std::string& path);
// Forgets a slot (the file was committed or removed); -1 is ignored.
void UnregisterTemporary(int slot);
// Unlinks every registered file. Async-signal-safe: no allocation, no locks.
void RemoveTemporaries();

}  // namespace host
