#include "tessella/line_store.h"

#include <cerrno>
#include <cstring>
#include <memory>

#include "host/console.h"
#include "tessella/file_names.h"
#include "tessella/memory.h"
#include "tessella/messages.h"

namespace {

// How many names of the temporary-name routine are tried while they are taken.
constexpr int kPagingNameTries = 100;

}  // namespace

void LineStore::AllocateDirectory(Memory& memory, const Layout& layout) {
  lines = layout.SampleHeight;
  LineBytes = layout.LineBytes;
  void* block = memory.GetMem(static_cast<std::size_t>(lines) * sizeof(GIF_line));
  GIF_buf = static_cast<GIF_line*>(block);
  // The records start unmapped, cleared and without an own buffer or a slot.
  if (GIF_buf != nullptr) std::uninitialized_default_construct_n(GIF_buf, lines);
}

void LineStore::AllocatePool(Memory& memory) {
  for (PoolLine& entry : Pool) {
    entry.ptr = static_cast<SinglePixel*>(memory.GetMem(static_cast<std::size_t>(LineBytes)));
    entry.assigned = -1;
  }
}

void LineStore::AllocateLineBuffers(Memory& memory) {
  NeedTemp = 0;
  if (GIF_buf == nullptr) return;
  // Every line is tried, also after a failure: whatever is not had here is paged.
  for (int i = 0; i < lines; ++i) {
    GIF_line& line = GIF_buf[i];
    line.farbuf = static_cast<SinglePixel*>(memory.FarBuffer(static_cast<std::size_t>(LineBytes)));
    line.filepos = -1;
    if (line.farbuf == nullptr) NeedTemp = -1;
  }
}

void LineStore::CreatePagingFile(TempNamer& namer, const char* temp_directory) {
  // A name that is taken may be someone else's file: it is never opened, the
  // next name is tried instead.
  for (int attempt = 0; attempt < kPagingNameTries; ++attempt) {
    SampleFileName = namer.MakeTempName(temp_directory);
    if (SampleFile.Create(SampleFileName)) return;
    if (errno != EEXIST) break;
  }
  PagingFailure();
}

void LineStore::Reset() {
  for (int i = 0; i < lines; ++i) {
    GIF_buf[i].ptr = nullptr;
    GIF_buf[i].ClearIt = -1;
  }
  // What the pool held belongs to the previous image: dropped, not written back.
  for (PoolLine& entry : Pool) entry.assigned = -1;
}

void LineStore::TearDown() {
  if (!NeedTemp) return;
  if (!SampleFile.CloseAndRemove()) PagingFailure();
}

void LineStore::PagingFailure() const {
  host::ErrorReport(SampleFileName);
  throw FatalStop{1};
}

void LineStore::Clear(GIF_line& line, SinglePixel* buffer) {
  std::memset(buffer, 0, static_cast<std::size_t>(LineBytes));
  line.ClearIt = 0;
}

void LineStore::Evict(PoolLine& entry) {
  GIF_line& evicted = GIF_buf[entry.assigned];
  if (evicted.ClearIt == 0) {
    // The slot is given at the first eviction and kept for the rest of the run.
    if (evicted.filepos < 0) {
      evicted.filepos = SamplePos;
      SamplePos += LineBytes;
    }
    if (!SampleFile.WriteAt(evicted.filepos, entry.ptr, static_cast<std::size_t>(LineBytes))) {
      PagingFailure();
    }
  }
  evicted.ptr = nullptr;
}

SinglePixel* LineStore::Miss(int y) {
  GIF_line& line = GIF_buf[y];
  if (line.farbuf != nullptr) {
    line.ptr = line.farbuf;
    if (line.ClearIt) Clear(line, line.ptr);
    return line.ptr;
  }
  PoolLine& entry = Pool[NextPool];
  if (entry.assigned >= 0) Evict(entry);
  entry.assigned = y;
  line.ptr = entry.ptr;
  if (line.ClearIt) {
    Clear(line, line.ptr);  // a cleared line is never fetched from the file
  } else if (!SampleFile.ReadAt(line.filepos, line.ptr, static_cast<std::size_t>(LineBytes))) {
    PagingFailure();
  }
  NextPool = NextPool == 2 ? 0 : NextPool + 1;
  return line.ptr;
}
