/*
 * Blocks obtained from the heap are recorded with their kind and size, and the destructor releases
 * them from that list. Counted requests add their failures to the shortfall; the far buffers for
 * lines leave it alone. The heap must outlive this object.
 */
#include "tessella/memory.h"

namespace tessella {

Memory::~Memory() {
  for (const Block& block : blocks_) heap_.Release(block.kind, block.data, block.bytes);
}

void* Memory::Take(host::MemoryKind kind, std::size_t amount) {
  void* data = heap_.Allocate(kind, amount);
  Keep(kind, data, amount);
  return data;
}

void Memory::Keep(host::MemoryKind kind, void* data, std::size_t amount) {
  if (data != nullptr) blocks_.push_back({kind, data, amount});
}

void* Memory::TakeNear(std::size_t amount) {
  void* data = Take(host::MemoryKind::Near, amount);
  if (data == nullptr) {
    shortfall_.bytes += static_cast<std::uint32_t>(amount);
    shortfall_.near_bytes += static_cast<std::uint32_t>(amount);
  }
  return data;
}

void* Memory::TakeFar(std::size_t amount) {
  void* data = Take(host::MemoryKind::Far, amount);
  if (data == nullptr) shortfall_.bytes += static_cast<std::uint32_t>(amount);
  return data;
}

void* Memory::FarBuffer(std::size_t amount) { return Take(host::MemoryKind::Far, amount); }

void* Memory::FarBuffers(std::size_t amount, int& count) {
  const host::MemoryKind kind = host::MemoryKind::Far;
  const std::size_t room = heap_.Budget(kind) - heap_.InUse(kind);
  // Whole buffers only: 1000 bytes of room at 300 each give 3, so a count of 5 drops to 3. A zero
  // amount gives none instead of dividing by zero.
  const std::size_t fit = amount == 0 ? 0 : room / amount;
  if (fit < static_cast<std::size_t>(count)) count = static_cast<int>(fit);
  void* data = nullptr;
  if (count > 0) data = heap_.Allocate(kind, amount * static_cast<std::size_t>(count));
  if (data == nullptr) count = 0;
  // Uses the reduced count, so the size released later equals the size allocated.
  Keep(kind, data, amount * static_cast<std::size_t>(count));
  return data;
}

}  // namespace tessella
