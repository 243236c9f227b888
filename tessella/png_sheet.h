// The PNG sheet file: one 8-bit RGB image (grey for grey output) of the
// sheet's size, written through libpng a row of cells at a time. A cell's
// rows wait in the band of its row of cells; the band goes to the file when
// its last cell is there, and the sheet closed short of full is still whole:
// the rest of its rows white.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/files.h"
#include "tessella/layout.h"
#include "tessella/sheet_output.h"
#include "tessella/status.h"

namespace tessella {

struct PngSheetSettings {
  std::uint16_t dpi = 0;  // written as pHYs when not 0
  int compression = 1;    // zlib's level
};

class PngSheet final : public SheetOutput {
 public:
  PngSheet(const Layout& layout, const PngSheetSettings& settings);
  ~PngSheet() override;
  PngSheet(const PngSheet&) = delete;
  PngSheet& operator=(const PngSheet&) = delete;

  Fault Open(const std::string& name) override;
  // The cell's colour rows, kept beforehand (CellResult::colours).
  Fault AddCell(const PlacedCell& placed) override;
  Fault Flush() override;
  Fault Close() override;
  Fault Discard() override;
  bool Removable() const override { return cells_ == 0 && !file_.TemporaryPath().empty(); }
  const host::FileIds& created_files() const override { return file_.Created(); }

  // Cell `number`'s rows: framed_height rows of framed_width pixels of Channels().
  Fault AddRows(const std::uint8_t* rows, std::uint16_t number);
  // Bytes per pixel: 3 for colour, 1 for grey.
  unsigned Channels() const { return layout_.colour_output ? 3u : 1u; }
  // The file underneath, for tests that fill it to a chosen size.
  host::OutputFile& file() { return file_; }

  // libpng's state for the open sheet.
  struct Codec;

 private:
  // The held band written out, then made white again.
  Fault WriteBand();
  // `count` rows of white.
  Fault WriteWhite(unsigned count);
  // The write's failure, with libpng's or the system's reason.
  Fault Failed() const;

  const Layout& layout_;
  const PngSheetSettings settings_;
  host::OutputFile file_;
  Codec* codec_ = nullptr;
  std::vector<std::uint8_t> band_;  // framed_height rows of the sheet's width
  std::uint16_t band_row_ = 0;      // the row of cells it holds
  bool band_held_ = false;          // it holds a cell not yet written
  std::uint32_t rows_written_ = 0;  // image rows handed to libpng
  std::uint16_t cells_ = 0;
};

}  // namespace tessella
