#include "tessella/line_store.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "tessella/file_names.h"
#include "tessella/memory.h"

namespace tessella {

void LineStore::AllocateDirectory(Memory& memory, const Layout& layout) {
  lines_ = layout.sample_height;
  line_bytes_ = layout.line_bytes;
  void* block = memory.TakeNear(static_cast<std::size_t>(lines_) * sizeof(LineRecord));
  records_ = static_cast<LineRecord*>(block);
  // The records_ start unmapped, cleared and without an own buffer or a slot.
  if (records_ != nullptr) std::uninitialized_default_construct_n(records_, lines_);
}

void LineStore::AllocatePool(Memory& memory) {
  for (PoolLine& entry : pool_) {
    entry.ptr = static_cast<PixelSum*>(memory.TakeNear(static_cast<std::size_t>(line_bytes_)));
    entry.assigned.reset();
  }
}

void LineStore::AllocateLineBuffers(Memory& memory) {
  needs_paging_ = false;
  if (records_ == nullptr) return;
  // As many lines as fit in one block, its pages untouched until an image
  // first maps a line, so that a run touches only the pages of the lines it
  // uses; then every other line is tried, also after a failure: whatever is not
  // had here is paged. Every own buffer starts as zeros, so that the first
  // image that maps it need not clear it.
  int in_block = lines_;
  auto* const block = static_cast<PixelSum*>(
      memory.FarBuffers(static_cast<std::size_t>(line_bytes_), in_block));
  block_ = block;
  in_block_ = block == nullptr ? 0 : in_block;
  prepared_first_ = prepared_last_ = 0;
  const std::size_t line_size = static_cast<std::size_t>(line_bytes_) / sizeof(PixelSum);
  for (int i = 0; i < lines_; ++i) {
    LineRecord& line = records_[i];
    line.own_buffer = i < in_block
                      ? block + static_cast<std::size_t>(i) * line_size
                      : static_cast<PixelSum*>(memory.FarBuffer(static_cast<std::size_t>(line_bytes_)));
    line.slot.reset();
    line.zero_buffer = line.own_buffer != nullptr;
    if (line.own_buffer == nullptr) needs_paging_ = true;
  }
}

void LineStore::Prepare(int first, int last) {
  first = std::max(first, 0);
  last = std::min(last, in_block_);
  if (first >= last) return;
  if (prepared_first_ == prepared_last_) {
    PrepareLines(first, last);
    prepared_first_ = first;
    prepared_last_ = last;
    return;
  }
  if (first < prepared_first_) {
    PrepareLines(first, prepared_first_);
    prepared_first_ = first;
  }
  if (last > prepared_last_) {
    PrepareLines(prepared_last_, last);
    prepared_last_ = last;
  }
}

void LineStore::PrepareLines(int first, int last) {
  const std::size_t line_size = static_cast<std::size_t>(line_bytes_) / sizeof(PixelSum);
  host::PrepareForWriting(block_ + static_cast<std::size_t>(first) * line_size,
                          static_cast<std::size_t>(last - first) * static_cast<std::size_t>(line_bytes_));
}

Fault LineStore::CreatePagingFile(TempNamer& namer, const char* temp_directory) {
  // The directory as the temporary-name routine writes it; the file itself takes
  // an unpredictable name, and a taken one (maybe someone else's) is never opened.
  const std::string first = namer.MakeTempName(temp_directory);
  if (paging_file_.CreateUnpredictable(first.substr(0, BaseName(first)), paging_name_)) return {};
  return {Status::kPagingFailed, paging_name_, errno};
}

void LineStore::Reset() {
  for (int i = 0; i < lines_; ++i) {
    records_[i].ptr = nullptr;
    records_[i].pending_clear = true;
  }
  // What the pool held belongs to the previous image: dropped, not written back.
  for (PoolLine& entry : pool_) entry.assigned.reset();
}

Fault LineStore::TearDown() {
  if (!needs_paging_ || paging_file_.CloseAndRemove()) return {};
  return {Status::kPagingFailed, paging_name_, errno};
}

void LineStore::PagingFailure() const { throw Fault{Status::kPagingFailed, paging_name_, errno}; }

void LineStore::Clear(LineRecord& line, PixelSum* buffer) {
  if (!line.zero_buffer) std::memset(buffer, 0, static_cast<std::size_t>(line_bytes_));
  line.zero_buffer = false;  // the image writes into it from here on
  line.pending_clear = false;
}

void LineStore::Evict(PoolLine& entry) {
  LineRecord& evicted = records_[*entry.assigned];
  if (!evicted.pending_clear) {
    // The slot is given at the first eviction and kept for the rest of the run.
    if (!evicted.slot) {
      evicted.slot = paging_end_;
      paging_end_ += line_bytes_;
    }
    if (!paging_file_.WriteAt(*evicted.slot, entry.ptr, static_cast<std::size_t>(line_bytes_))) {
      PagingFailure();
    }
  }
  evicted.ptr = nullptr;
}

PixelSum* LineStore::Miss(int y) {
  LineRecord& line = records_[y];
  if (line.own_buffer != nullptr) {
    line.ptr = line.own_buffer;
    if (line.pending_clear) Clear(line, line.ptr);
    return line.ptr;
  }
  PoolLine& entry = pool_[next_pool_];
  if (entry.assigned) Evict(entry);
  entry.assigned = y;
  line.ptr = entry.ptr;
  if (line.pending_clear) {
    Clear(line, line.ptr);  // a cleared line is never fetched from the file
  } else if (!paging_file_.ReadAt(*line.slot, line.ptr, static_cast<std::size_t>(line_bytes_))) {
    PagingFailure();
  }
  next_pool_ = next_pool_ == 2 ? 0 : next_pool_ + 1;
  return line.ptr;
}

}  // namespace tessella
