// The sample lines of one cell set up as a run sets them up: directory, pool,
// own buffers as far as the far budget goes, the paging file when needed.
#pragma once

#include <cstddef>

#include <gtest/gtest.h>

#include "host/memory.h"
#include "tessella/file_names.h"
#include "tessella/layout.h"
#include "tessella/line_store.h"
#include "tessella/memory.h"
#include "tests/support/scratch_dir.h"

namespace testing_support {

using namespace tessella;

struct SampleLines {
  // `far_budget` bytes of far memory: host::kNoBudget gives every line its own
  // buffer, 0 pages every line through the pool.
  SampleLines(const Layout& layout_, std::size_t far_budget)
      : layout(layout_), heap(host::kNoBudget, far_budget), memory(heap) {
    store.AllocateDirectory(memory, layout);
    store.AllocatePool(memory);
    store.AllocateLineBuffers(memory);
    if (store.needs_paging() && store.CreatePagingFile(namer, temp.path().c_str()) != Status::kOk) {
      ADD_FAILURE() << "no paging file in " << temp.path();
    }
    store.Reset();
  }

  Layout layout;
  host::Heap heap;
  Memory memory;
  ScratchDir temp;
  TempNamer namer;
  LineStore store;
};

}  // namespace testing_support
