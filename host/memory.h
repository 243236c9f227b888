// Two kinds of memory, near and far, each with an optional budget in bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

namespace host {

enum class MemoryKind { Near, Far };

inline constexpr std::size_t kNoBudget = std::numeric_limits<std::size_t>::max();

// A request that would take its kind past the budget fails like a failed
// allocation. The budgets come from TESSELLA_NEAR_LIMIT and TESSELLA_FAR_LIMIT.
class Heap {
 public:
  Heap() = default;
  Heap(std::size_t near_budget, std::size_t far_budget);
  static Heap FromEnvironment();

  // Zero-filled block of `bytes`, or null when over budget or out of memory.
  void* Allocate(MemoryKind kind, std::size_t bytes);
  // Gives back a block of `bytes` taken by Allocate (null is ignored).
  void Release(MemoryKind kind, void* block, std::size_t bytes);

  std::size_t InUse(MemoryKind kind) const;
  std::size_t Budget(MemoryKind kind) const;

 private:
  std::size_t budget_[2] = {kNoBudget, kNoBudget};
  std::size_t in_use_[2] = {0, 0};
};

// Asks the system to map, now and in one request, the pages that lie wholly
// within [block, block + bytes) and are about to be written: a first write to
// each would otherwise cost a fault of its own (about 2 us each on a virtual
// machine). A hint: where the system does not take it, nothing happens.
void PrepareForWriting(void* block, std::size_t bytes);

// A base for large objects that their construction writes whole (tables set
// to zero): made with new, their pages are mapped in one request first.
struct PreparedForWriting {
  static void* operator new(std::size_t bytes) {
    void* block = ::operator new(bytes);
    PrepareForWriting(block, bytes);
    return block;
  }
  static void operator delete(void* block) noexcept { ::operator delete(block); }
};

}  // namespace host
