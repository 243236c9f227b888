// The sample lines of the cell being built: each in a far buffer of its own when
// one could be had, otherwise paged through a pool of three near buffers to a file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "host/paging_file.h"
#include "tessella/layout.h"
#include "tessella/status.h"

namespace tessella {

class Memory;
class TempNamer;

struct LineRecord {
  PixelSum* ptr = nullptr;     // where the line can be used now; null while unmapped
  PixelSum* own_buffer = nullptr;  // its own buffer, or null: fixed for the run
  std::optional<std::int32_t> slot;  // its place in the paging file, from its first eviction
  bool pending_clear = true;      // all zeros, held nowhere
  bool zero_buffer = false;       // its own buffer holds zeros: no clearing needed
};

struct PoolLine {
  PixelSum* ptr = nullptr;
  std::optional<int> assigned;    // the line held
};

class LineStore {
 public:
  // Set-up, in the allocation order of the run (see setup.cpp).
  // 1. The directory of sample_height records (near, counted).
  void AllocateDirectory(Memory& memory, const Layout& layout);
  // 2. The three pool buffers (near, counted).
  void AllocatePool(Memory& memory);
  // 3. An own far buffer for every line, when the directory was obtained;
  //    sets needs_paging when any line went without.
  void AllocateLineBuffers(Memory& memory);
  // 4. After the shortfall check, when needs_paging: the paging file. A name that is
  //    taken gives way to the namer's next one, up to 100 names; kOk or
  //    kPagingFailed about the name tried, with the system's reason.
  Fault CreatePagingFile(TempNamer& namer, const char* temp_directory);

  bool needs_paging() const { return needs_paging_; }
  // The paging file's name, once one was made or tried.
  const std::string& paging_name() const { return paging_name_; }
  const host::PagingFile& paging_file() const { return paging_file_; }
  // What the store holds, for tests.
  int lines() const { return lines_; }
  const LineRecord& record(int y) const { return records_[y]; }
  const PoolLine& pool(int entry) const { return pool_[entry]; }
  const PoolLine (&pools() const)[3] { return pool_; }
  int next_pool() const { return next_pool_; }
  std::int32_t paging_end() const { return paging_end_; }

  // Before every input file: every line cleared, the pool emptied.
  void Reset();
  // Lines first .. last - 1 are about to be used: the pages of those in the
  // one block that no file has used yet are mapped at once (host::PrepareForWriting).
  void Prepare(int first, int last);
  // The only way to line y (0 <= y < sample_height); valid until the next call.
  PixelSum* MapLine(int y) {
    PixelSum* p = records_[y].ptr;
    return p ? p : Miss(y);
  }
  // At the normal end of the run: the paging file closed and deleted; kOk or
  // kPagingFailed with errno set.
  Fault TearDown();

 private:
  LineRecord* records_ = nullptr;
  int lines_ = 0;  // sample_height
  int line_bytes_ = 0;
  PoolLine pool_[3];
  int next_pool_ = 0;
  host::PagingFile paging_file_;
  std::string paging_name_;
  std::int32_t paging_end_ = 0;
  bool needs_paging_ = false;
  PixelSum* block_ = nullptr;  // the first in_block_ lines' buffers, one after another
  int in_block_ = 0;
  int prepared_first_ = 0;     // the lines of the block whose pages are mapped
  int prepared_last_ = 0;
  void PrepareLines(int first, int last);
  PixelSum* Miss(int y);
  void Evict(PoolLine& entry);
  void Clear(LineRecord& line, PixelSum* buffer);
  // A paging read or write that failed under a sample line: throws its Fault.
  [[noreturn]] void PagingFailure() const;
};

}  // namespace tessella
