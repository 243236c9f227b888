#include "host/temp_registry.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace host {
namespace {

// The one table a signal handler may read: a slot holds a C string or null.
std::atomic<char*> slots[kTemporarySlots];
static_assert(std::atomic<char*>::is_always_lock_free, "a handler may only touch lock-free atomics");

}  // namespace

int RegisterTemporary(const std::string& path) {
  char* copy = new char[path.size() + 1];
  std::memcpy(copy, path.c_str(), path.size() + 1);
  for (int slot = 0; slot < kTemporarySlots; ++slot) {
    char* empty = nullptr;
    if (slots[slot].compare_exchange_strong(empty, copy)) return slot;
  }
  delete[] copy;
  return -1;
}

void UnregisterTemporary(int slot) {
  if (slot < 0 || slot >= kTemporarySlots) return;
  // Taken out before it is freed, so a handler sees the path or nothing.
  delete[] slots[slot].exchange(nullptr);
}

void RemoveTemporaries() {
  const int saved = errno;
  for (std::atomic<char*>& slot : slots) {
    if (const char* path = slot.load()) ::unlink(path);
  }
  errno = saved;
}

}  // namespace host
