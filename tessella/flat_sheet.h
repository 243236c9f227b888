// A flat GIF sheet: one image covering its screen, the cells drawn over the
// background, coded a row of cells at a time into the sheet's one code
// stream. The stream of a sheet is coded in order, but the streams of
// different sheets are independent: with coders, each sheet's rows are coded
// on a thread of its own while the writer fills the next sheets.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/files.h"
#include "host/memory.h"
#include "tessella/coder_thread.h"
#include "tessella/encode.h"
#include "tessella/flat_image.h"
#include "tessella/layout.h"
#include "tessella/sheet_output.h"
#include "tessella/status.h"

namespace tessella {

class FlatSheet final : public SheetOutput {
 public:
  // `coders`: threads that code sheets, one sheet at a time each; 0: every row
  // of cells is coded on the writer's thread as it completes. The code
  // stream's block is a near request on `heap` (on each sheet's own heap with
  // coders).
  FlatSheet(const Layout& layout, const OutputPalette& palette, host::Heap& heap,
            unsigned coders = 0);
  ~FlatSheet() override;
  FlatSheet(const FlatSheet&) = delete;
  FlatSheet& operator=(const FlatSheet&) = delete;

  Fault Open(const std::string& name) override;
  // The cell's rows, kept beforehand; a cell counts once it is held for its row.
  Fault AddCell(const PlacedCell& placed) override;
  // Cell `number` of the open sheet, its rows from `rows`.
  Fault AddRows(RowSource& rows, std::uint16_t number);
  Fault Flush() override;
  Fault Close() override;
  Fault Discard() override;
  bool Removable() const override;
  const host::FileIds& created_files() const override { return created_; }
  std::shared_ptr<PendingWork> TakePending() override { return std::move(pending_); }

  // The open sheet's file, for tests that fill it to a chosen size.
  host::OutputFile& file();

 private:
  struct SheetFile;
  // Hands `work` on the open sheet to its coder, or does it now.
  Fault Run(std::function<Fault(SheetFile&)> work);

  const Layout& layout_;
  const OutputPalette& palette_;
  host::Heap& heap_;
  std::vector<std::unique_ptr<CoderThread>> coders_;
  std::size_t next_coder_ = 0;
  std::shared_ptr<SheetFile> sheet_;     // the open sheet
  std::unique_ptr<RowOfCells> row_;      // its row of cells in the making
  std::shared_ptr<PendingWork> pending_;
  std::shared_ptr<PendingWork> last_close_;  // of the sheet before: the next close waits for it
  std::uint16_t cells_ = 0;                  // on the open sheet
  host::FileIds created_;
};

}  // namespace tessella
