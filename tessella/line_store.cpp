#include "tessella/line_store.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "tessella/file_names.h"
#include "tessella/memory.h"

namespace tessella {

void LineStore::AllocateDirectory(Memory& memory, const Layout& layout) {
  lines = layout.SampleHeight;
  LineBytes = layout.LineBytes;
  void* block = memory.GetMem(static_cast<std::size_t>(lines) * sizeof(LineRecord));
  records = static_cast<LineRecord*>(block);
  // The records start unmapped, cleared and without an own buffer or a slot.
  if (records != nullptr) std::uninitialized_default_construct_n(records, lines);
}

void LineStore::AllocatePool(Memory& memory) {
  for (PoolLine& entry : Pool) {
    entry.ptr = static_cast<PixelSum*>(memory.GetMem(static_cast<std::size_t>(LineBytes)));
    entry.assigned = -1;
  }
}

void LineStore::AllocateLineBuffers(Memory& memory) {
  needs_paging = false;
  if (records == nullptr) return;
  // As many lines as fit in one block, its pages untouched until an image
  // first maps a line, so that a run touches only the pages of the lines it
  // uses; then every other line is tried, also after a failure: whatever is not
  // had here is paged. Every own buffer starts as zeros, so that the first
  // image that maps it need not clear it.
  int in_block = lines;
  auto* const block = static_cast<PixelSum*>(
      memory.FarBuffers(static_cast<std::size_t>(LineBytes), in_block));
  block_ = block;
  in_block_ = block == nullptr ? 0 : in_block;
  prepared_first_ = prepared_last_ = 0;
  const std::size_t line_size = static_cast<std::size_t>(LineBytes) / sizeof(PixelSum);
  for (int i = 0; i < lines; ++i) {
    LineRecord& line = records[i];
    line.farbuf = i < in_block
                      ? block + static_cast<std::size_t>(i) * line_size
                      : static_cast<PixelSum*>(memory.FarBuffer(static_cast<std::size_t>(LineBytes)));
    line.filepos = -1;
    line.zero_buffer = line.farbuf != nullptr;
    if (line.farbuf == nullptr) needs_paging = true;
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
  const std::size_t line_size = static_cast<std::size_t>(LineBytes) / sizeof(PixelSum);
  host::PrepareForWriting(block_ + static_cast<std::size_t>(first) * line_size,
                          static_cast<std::size_t>(last - first) * static_cast<std::size_t>(LineBytes));
}

Status LineStore::CreatePagingFile(TempNamer& namer, const char* temp_directory) {
  // The directory as the temporary-name routine writes it; the file itself takes
  // an unpredictable name, and a taken one (maybe someone else's) is never opened.
  const std::string first = namer.MakeTempName(temp_directory);
  if (paging_file.CreateUnpredictable(first.substr(0, BaseName(first)), paging_name)) return Status::kOk;
  return Status::kPagingFailed;
}

void LineStore::Reset() {
  for (int i = 0; i < lines; ++i) {
    records[i].ptr = nullptr;
    records[i].pending_clear = true;
  }
  // What the pool held belongs to the previous image: dropped, not written back.
  for (PoolLine& entry : Pool) entry.assigned = -1;
}

Status LineStore::TearDown() {
  if (!needs_paging || paging_file.CloseAndRemove()) return Status::kOk;
  return Status::kPagingFailed;
}

void LineStore::PagingFailure() const { throw FatalStop{Status::kPagingFailed, paging_name, errno}; }

void LineStore::Clear(LineRecord& line, PixelSum* buffer) {
  if (!line.zero_buffer) std::memset(buffer, 0, static_cast<std::size_t>(LineBytes));
  line.zero_buffer = false;  // the image writes into it from here on
  line.pending_clear = false;
}

void LineStore::Evict(PoolLine& entry) {
  LineRecord& evicted = records[entry.assigned];
  if (!evicted.pending_clear) {
    // The slot is given at the first eviction and kept for the rest of the run.
    if (evicted.filepos < 0) {
      evicted.filepos = paging_end;
      paging_end += LineBytes;
    }
    if (!paging_file.WriteAt(evicted.filepos, entry.ptr, static_cast<std::size_t>(LineBytes))) {
      PagingFailure();
    }
  }
  evicted.ptr = nullptr;
}

PixelSum* LineStore::Miss(int y) {
  LineRecord& line = records[y];
  if (line.farbuf != nullptr) {
    line.ptr = line.farbuf;
    if (line.pending_clear) Clear(line, line.ptr);
    return line.ptr;
  }
  PoolLine& entry = Pool[NextPool];
  if (entry.assigned >= 0) Evict(entry);
  entry.assigned = y;
  line.ptr = entry.ptr;
  if (line.pending_clear) {
    Clear(line, line.ptr);  // a cleared line is never fetched from the file
  } else if (!paging_file.ReadAt(line.filepos, line.ptr, static_cast<std::size_t>(LineBytes))) {
    PagingFailure();
  }
  NextPool = NextPool == 2 ? 0 : NextPool + 1;
  return line.ptr;
}

}  // namespace tessella
