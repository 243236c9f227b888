#include "host/temp_registry.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace host {
namespace {

struct Temporary {
  int directory_fd;
  std::string name;
};

// The one table a signal handler may read: a slot holds a file or null.
std::atomic<Temporary*> slots[kTemporarySlots];
static_assert(std::atomic<Temporary*>::is_always_lock_free, "a handler may only touch lock-free atomics");

}  // namespace

int RegisterTemporary(int directory_fd, const std::string& name) {
  auto* file = new Temporary{directory_fd, name};
  for (int slot = 0; slot < kTemporarySlots; ++slot) {
    Temporary* empty = nullptr;
    if (slots[slot].compare_exchange_strong(empty, file)) return slot;
  }
  delete file;
  return -1;
}

int RegisterTemporary(const std::string& path) { return RegisterTemporary(AT_FDCWD, path); }

void UnregisterTemporary(int slot) {
  if (slot < 0 || slot >= kTemporarySlots) return;
  // Taken out before it is freed, so a handler sees the file or nothing.
  delete slots[slot].exchange(nullptr);
}

void RemoveTemporaries() {
  const int saved = errno;
  for (std::atomic<Temporary*>& slot : slots) {
    if (const Temporary* file = slot.load()) ::unlinkat(file->directory_fd, file->name.c_str(), 0);
  }
  errno = saved;
}

}  // namespace host
