/*
 * Counts the bytes handed out per kind against a fixed budget and takes the blocks from calloc; no
 * block records its kind or size, so Release must get the same ones as Allocate or the counts
 * drift.
 */
#include "host/memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace host {
namespace {

int Index(MemoryKind kind) { return kind == MemoryKind::Near ? 0 : 1; }

// A budget in bytes from the environment; unset or unreadable: no budget.
std::size_t BudgetFrom(const char* variable) {
  const char* text = std::getenv(variable);
  // Digits only: strtoull alone would take "-1" as the largest budget there is.
  if (text == nullptr || *text < '0' || *text > '9') return kNoBudget;
  errno = 0;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text, &end, 10);
  // A value out of range (ERANGE) or with trailing text, such as "64K", sets no budget.
  if (errno != 0 || *end != '\0') return kNoBudget;
  return static_cast<std::size_t>(value);
}

}  // namespace

Heap::Heap(std::size_t near_budget, std::size_t far_budget) : budget_{near_budget, far_budget} {}

Heap Heap::FromEnvironment() {
  return Heap(BudgetFrom("TESSELLA_NEAR_LIMIT"), BudgetFrom("TESSELLA_FAR_LIMIT"));
}

void* Heap::Allocate(MemoryKind kind, std::size_t bytes) {
  const int k = Index(kind);
  // Subtracts because in_use_ + bytes could wrap. With a budget of 100 and 60 in use, 40 more
  // passes (60 > 60 is false) and 41 fails (60 > 59).
  if (bytes > budget_[k] || in_use_[k] > budget_[k] - bytes) return nullptr;
  // calloc may return null for zero bytes, which would look like a failure.
  void* block = std::calloc(bytes == 0 ? 1 : bytes, 1);
  if (block != nullptr) in_use_[k] += bytes;
  return block;
}

void Heap::Release(MemoryKind kind, void* block, std::size_t bytes) {
  if (block == nullptr) return;
  std::free(block);
  in_use_[Index(kind)] -= bytes;
}

void PrepareForWriting(void* block, std::size_t bytes) {
#ifdef MADV_POPULATE_WRITE
  static const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto from = reinterpret_cast<std::uintptr_t>(block);
  // Start rounds up and end down: with 4096-byte pages, 10000 bytes at 5000 give 8192 to 12288,
  // one page.
  const std::uintptr_t start = (from + page - 1) & ~(page - 1);
  const std::uintptr_t end = (from + bytes) & ~(page - 1);
  if (block != nullptr && end > start) {
    const int saved = errno;
    ::madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);
    errno = saved;
  }
#else
  (void)block;
  (void)bytes;
#endif
}

std::size_t Heap::InUse(MemoryKind kind) const { return in_use_[Index(kind)]; }
std::size_t Heap::Budget(MemoryKind kind) const { return budget_[Index(kind)]; }

}  // namespace host
