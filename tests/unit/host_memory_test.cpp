// Near and far memory with budgets: a request past its kind's budget fails like
// a failed allocation, and what is given back can be taken again.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "host/memory.h"

namespace {

using host::Heap;
using host::kNoBudget;
using host::MemoryKind;

// Walks both budgets to their exact limits and back to zero, checking that neither kind draws on
// the other.
TEST(Heap, EachKindHasItsOwnBudget) {
  Heap heap(100, 1000);
  void* near_block = heap.Allocate(MemoryKind::Near, 60);
  ASSERT_NE(near_block, nullptr);
  // 60 + 41 = 101 is one byte past the near budget of 100.
  EXPECT_EQ(heap.Allocate(MemoryKind::Near, 41), nullptr);
  EXPECT_EQ(heap.InUse(MemoryKind::Near), 60u);  // a failed request takes nothing
  void* rest = heap.Allocate(MemoryKind::Near, 40);  // exactly fits
  ASSERT_NE(rest, nullptr);
  EXPECT_EQ(heap.Allocate(MemoryKind::Near, 1), nullptr);

  void* far_block = heap.Allocate(MemoryKind::Far, 1000);  // near being full is no matter
  ASSERT_NE(far_block, nullptr);
  EXPECT_EQ(heap.Allocate(MemoryKind::Far, 1), nullptr);
  EXPECT_EQ(heap.InUse(MemoryKind::Far), 1000u);

  // The caller passes the size back, and it must be the size requested, since the count falls by
  // it: 100 - 60 leaves 40.
  heap.Release(MemoryKind::Near, near_block, 60);
  EXPECT_EQ(heap.InUse(MemoryKind::Near), 40u);
  void* again = heap.Allocate(MemoryKind::Near, 60);  // a release makes room again
  EXPECT_NE(again, nullptr);
  heap.Release(MemoryKind::Near, again, 60);
  heap.Release(MemoryKind::Near, rest, 40);
  heap.Release(MemoryKind::Far, far_block, 1000);
  // Far use is already 0 here, so subtracting 5 for a null block would spoil the count.
  heap.Release(MemoryKind::Far, nullptr, 5);  // ignored
  EXPECT_EQ(heap.InUse(MemoryKind::Near), 0u);
  EXPECT_EQ(heap.InUse(MemoryKind::Far), 0u);
}

TEST(Heap, BlocksAreZeroFilled) {
  Heap heap;
  const std::size_t size = 1 << 16;
  auto* bytes = static_cast<unsigned char*>(heap.Allocate(MemoryKind::Far, size));
  ASSERT_NE(bytes, nullptr);
  std::size_t nonzero = 0;
  // Counting the nonzero bytes gives one check for the whole block instead of 65536.
  for (std::size_t i = 0; i < size; ++i) nonzero += bytes[i] != 0;
  EXPECT_EQ(nonzero, 0u);
  heap.Release(MemoryKind::Far, bytes, size);
}

// With 10 bytes in use, a plain sum would wrap around: 10 + SIZE_MAX gives 9 and 10 + (SIZE_MAX -
// 5) gives 4, both seemingly within the budget of 100.
TEST(Heap, HugeRequestsFailWithoutWrapping) {
  Heap budgeted(100, 100);
  void* block = budgeted.Allocate(MemoryKind::Near, 10);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(budgeted.Allocate(MemoryKind::Near, SIZE_MAX), nullptr);
  EXPECT_EQ(budgeted.Allocate(MemoryKind::Near, SIZE_MAX - 5), nullptr);
  EXPECT_EQ(budgeted.InUse(MemoryKind::Near), 10u);
  budgeted.Release(MemoryKind::Near, block, 10);

  Heap unbudgeted;
  // No budget stands in the way, so the allocation itself fails, and the failed request must not
  // be counted as in use.
  EXPECT_EQ(unbudgeted.Allocate(MemoryKind::Far, SIZE_MAX / 2), nullptr);  // a real failure
  EXPECT_EQ(unbudgeted.InUse(MemoryKind::Far), 0u);
}

// Zero is a real limit, distinct from having no budget, and it leaves the other kind unaffected.
TEST(Heap, ABudgetOfZeroAllowsNothing) {
  Heap heap(0, kNoBudget);
  EXPECT_EQ(heap.Allocate(MemoryKind::Near, 1), nullptr);
  void* block = heap.Allocate(MemoryKind::Far, 1);
  EXPECT_NE(block, nullptr);
  heap.Release(MemoryKind::Far, block, 1);
}

// Sets or clears a variable for one scope.
class ScopedVariable {
 public:
  // The old value is copied before the change, because the text getenv returns may not survive it.
  // An empty optional unsets the variable, which differs from setting it to an empty string.
  ScopedVariable(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  // A variable that was unset before is removed again, not left empty.
  ~ScopedVariable() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Kept as a pointer and used again in the destructor, so the name must outlive the object; the
  // callers pass literals.
  const char* name_;
  std::optional<std::string> old_;
};

// Only a plain decimal number that fits sets a budget. A suffix, a sign, a leading space or too
// many digits gives no budget, not a partly read number: 64K does not become 64.
TEST(Heap, BudgetsComeFromTheEnvironment) {
  const struct {
    std::optional<std::string> text;
    std::size_t budget;
  } cases[] = {
      {std::nullopt, kNoBudget},
      {"", kNoBudget},
      {"65536", 65536},
      {"0", 0},
      {"18446744073709551614", 18446744073709551614u},
      {"99999999999999999999999", kNoBudget},  // out of range
      {"64K", kNoBudget},
      {"abc", kNoBudget},
      {"-1", kNoBudget},
      {" 100", kNoBudget},
  };
  for (const auto& c : cases) {
    const std::string shown = c.text.value_or("(unset)");
    {
      // Both variables are set or cleared explicitly, so a limit in the surrounding environment
      // cannot leak in. The second block swaps the roles, after the first has restored its values,
      // to show that each variable reaches its own kind.
      ScopedVariable near_limit("TESSELLA_NEAR_LIMIT", c.text);
      ScopedVariable far_limit("TESSELLA_FAR_LIMIT", std::nullopt);
      const Heap heap = Heap::FromEnvironment();
      EXPECT_EQ(heap.Budget(MemoryKind::Near), c.budget) << shown;
      EXPECT_EQ(heap.Budget(MemoryKind::Far), kNoBudget) << shown;
    }
    {
      ScopedVariable near_limit("TESSELLA_NEAR_LIMIT", std::nullopt);
      ScopedVariable far_limit("TESSELLA_FAR_LIMIT", c.text);
      const Heap heap = Heap::FromEnvironment();
      EXPECT_EQ(heap.Budget(MemoryKind::Far), c.budget) << shown;
      EXPECT_EQ(heap.Budget(MemoryKind::Near), kNoBudget) << shown;
    }
  }
}

// The limits differ widely, so mixing up the kinds would show: 1000 near bytes just fit, while 11
// far bytes exceed 10.
TEST(Heap, AnEnvironmentBudgetLimitsRequests) {
  ScopedVariable near_limit("TESSELLA_NEAR_LIMIT", "1000");
  ScopedVariable far_limit("TESSELLA_FAR_LIMIT", "10");
  Heap heap = Heap::FromEnvironment();
  void* near_block = heap.Allocate(MemoryKind::Near, 1000);
  EXPECT_NE(near_block, nullptr);
  EXPECT_EQ(heap.Allocate(MemoryKind::Far, 11), nullptr);
  heap.Release(MemoryKind::Near, near_block, 1000);
}

}  // namespace
