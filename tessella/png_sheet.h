// The PNG sheet file: one 8-bit RGB image (grey for grey output) of the
// sheet's size, libpng writing its chunks, a row of cells at a time. A cell's
// rows wait in the band of its row of cells; the band goes to the file when
// its last cell is there, and the sheet closed short of full is still whole:
// the rest of its rows white. A band is compressed in pieces of the image's
// zlib stream, each on its own (png_image_data.h); with coders the pieces are
// compressed several at once on threads of their own and written in order,
// and sheets are committed in order.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "host/files.h"
#include "tessella/coder_thread.h"
#include "tessella/layout.h"
#include "tessella/sheet_output.h"
#include "tessella/status.h"

namespace tessella {

struct PngSheetSettings {
  std::uint16_t dpi = 0;  // written as pHYs when not 0
};

class PngSheet final : public SheetOutput {
 public:
  // `coders`: threads that compress bands; 0: each band is compressed on the
  // writer's thread as it completes.
  PngSheet(const Layout& layout, const PngSheetSettings& settings, unsigned coders = 0);
  ~PngSheet() override;
  PngSheet(const PngSheet&) = delete;
  PngSheet& operator=(const PngSheet&) = delete;

  Fault Open(const std::string& name) override;
  // The cell's colour rows, kept beforehand (CellResult::colours).
  Fault AddCell(const PlacedCell& placed) override;
  Fault Flush() override;
  Fault Close() override;
  Fault Discard() override;
  bool Removable() const override;
  const host::FileIds& created_files() const override { return created_; }
  std::shared_ptr<PendingWork> TakePending() override { return std::move(pending_); }

  // Cell `number`'s rows: framed_height rows of framed_width pixels of Channels().
  Fault AddRows(const std::uint8_t* rows, std::uint16_t number);
  // Bytes per pixel: 3 for colour, 1 for grey.
  unsigned Channels() const { return layout_.colour_output ? 3u : 1u; }
  // The open sheet's file, for tests that fill it to a chosen size.
  host::OutputFile& file();

  // libpng's state for the open sheet.
  struct Codec;
  struct SheetFile;
  struct Piece;

 private:
  // The held band handed on in pieces, and a white one to fill.
  Fault WriteBand();
  // `piece` (none: a flush) written on the writer's thread, or handed to a coder.
  Fault Run(std::shared_ptr<Piece> piece, bool closing);
  Fault Failed() const;

  const Layout& layout_;
  const PngSheetSettings settings_;
  std::vector<std::unique_ptr<CoderThread>> coders_;
  std::size_t next_coder_ = 0;
  // A band handed to coders in pieces, until the last of them is written.
  struct BandInFlight {
    std::shared_ptr<PendingWork> written;  // its last piece
    std::shared_ptr<std::vector<std::uint8_t>> band;
  };
  std::size_t most_in_flight_ = 1;  // bands handed to coders and not yet written
  std::deque<BandInFlight> in_flight_;
  std::shared_ptr<SheetFile> sheet_;       // the open sheet
  std::shared_ptr<PendingWork> last_step_;   // of the open sheet: the next waits for it
  std::shared_ptr<PendingWork> last_close_;  // of the sheet before: the next close waits for it
  std::shared_ptr<PendingWork> pending_;
  std::vector<std::uint8_t> band_;  // framed_height rows of the sheet's width
  std::uint16_t band_row_ = 0;      // the row of cells it holds
  bool band_held_ = false;          // it holds a cell not yet written
  bool header_flushed_ = false;
  std::uint32_t rows_handed_ = 0;   // image rows handed on in pieces
  std::uint16_t cells_ = 0;
  host::FileIds created_;
};

}  // namespace tessella
