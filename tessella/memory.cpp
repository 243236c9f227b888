#include "tessella/memory.h"

namespace tessella {

Memory::~Memory() {
  for (const Block& block : blocks_) heap_.Release(block.kind, block.data, block.bytes);
}

void* Memory::Take(host::MemoryKind kind, std::size_t amount) {
  void* data = heap_.Allocate(kind, amount);
  if (data != nullptr) blocks_.push_back({kind, data, amount});
  return data;
}

void* Memory::GetMem(std::size_t amount) {
  void* data = Take(host::MemoryKind::Near, amount);
  if (data == nullptr) {
    NeededMem += static_cast<std::uint32_t>(amount);
    NeededLocal += static_cast<std::uint32_t>(amount);
  }
  return data;
}

void* Memory::GetFarMem(std::size_t amount) {
  void* data = Take(host::MemoryKind::Far, amount);
  if (data == nullptr) NeededMem += static_cast<std::uint32_t>(amount);
  return data;
}

void* Memory::FarBuffer(std::size_t amount) { return Take(host::MemoryKind::Far, amount); }

}  // namespace tessella
