// Near and far requests of set-up, with the sizes of the failed ones summed for
// the shortfall report. The buffers live until the run ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/memory.h"

namespace tessella {

// What a set of requests could not have, in bytes: all of it, and the near
// part of it, as the shortfall report tells them.
struct Shortfall {
  std::uint32_t bytes = 0;
  std::uint32_t near_bytes = 0;
  explicit operator bool() const { return bytes != 0; }
};

class Memory {
 public:
  explicit Memory(host::Heap& heap) : heap_(heap) {}
  Memory(const Memory&) = delete;
  Memory& operator=(const Memory&) = delete;
  ~Memory();

  // A zero-filled near block, or null; a failure adds `amount` to the shortfall and its near part.
  void* TakeNear(std::size_t amount);
  // A zero-filled far block, or null; a failure adds `amount` to the shortfall, not to its near part.
  void* TakeFar(std::size_t amount);
  // A far block whose failure is not counted (the sample lines' own buffers).
  void* FarBuffer(std::size_t amount);
  // Up to `count` such buffers of `amount` bytes in one zero-filled block, as
  // many as the far budget holds; `count` becomes the number had (0 with null).
  // The same buffers as `count` calls of FarBuffer; a block this large is fresh
  // pages, which the zeroing does not touch.
  void* FarBuffers(std::size_t amount, int& count);

  host::Heap& heap() { return heap_; }
  // The failed requests so far, summed.
  const Shortfall& shortfall() const { return shortfall_; }

 private:
  struct Block {
    host::MemoryKind kind;
    void* data;
    std::size_t bytes;
  };
  void* Take(host::MemoryKind kind, std::size_t amount);
  void Keep(host::MemoryKind kind, void* data, std::size_t amount);

  host::Heap& heap_;
  std::vector<Block> blocks_;
  Shortfall shortfall_;
};

// A near block of one stage's work, given back on every way out of its scope.
class NearBlock {
 public:
  NearBlock(host::Heap& heap, std::size_t bytes)
      : heap_(heap),
        bytes_(bytes),
        data_(static_cast<std::uint8_t*>(heap.Allocate(host::MemoryKind::Near, bytes))) {}
  ~NearBlock() { heap_.Release(host::MemoryKind::Near, data_, bytes_); }
  NearBlock(const NearBlock&) = delete;
  NearBlock& operator=(const NearBlock&) = delete;
  // Null when the heap had no room.
  std::uint8_t* data() const { return data_; }

 private:
  host::Heap& heap_;
  std::size_t bytes_;
  std::uint8_t* data_;
};

}  // namespace tessella
