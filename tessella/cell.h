// One input file becomes one cell: the name opened, the picture read into the
// sample lines, averaged, reduced and captioned, and the cell encoded or kept
// as rows. Everything it needs comes in, everything it makes goes out in its
// result: a worker or the writer alike runs it, and it knows neither.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/files.h"
#include "host/memory.h"
#include "tessella/caption.h"
#include "tessella/carry_over.h"
#include "tessella/convert.h"
#include "tessella/decoder.h"
#include "tessella/encode.h"
#include "tessella/framing.h"
#include "tessella/gif_sheet.h"
#include "tessella/image_crew.h"
#include "tessella/input_state.h"
#include "tessella/input_stream.h"
#include "tessella/layout.h"
#include "tessella/line_sink.h"
#include "tessella/line_store.h"
#include "tessella/memory.h"
#include "tessella/picture_format.h"
#include "tessella/report.h"
#include "tessella/status.h"

namespace tessella {

// What every cell of a run is made with: set up once, then only read.
struct CellSettings {
  const Layout& layout;
  const OutputPalette& palette;
  // 0: every image of a file summed; n: the n-th alone.
  std::uint16_t frame = 0;
  ReductionSettings reduction;
  bool encode = true;      // multi-image sheets take the cell's code stream
  bool keep_rows = false;  // flat sheets take its pixel rows
  // The run's own sheets, refused as inputs.
  const host::FileIds* refused = nullptr;
  bool keep_colours = false;  // PNG sheets take its rows as colours
  bool keep_path = false;     // the index takes the path the system resolved
  bool linear = false;        // averages in linear light
  bool bounded_sums = false;  // sums of one image kept below 2^32 at any shrink
  bool cut_captions = false;  // a long name loses its middle, not the picture's size
  bool left_edge_columns = false;  // LineSink::left_edge_columns
  // Threads lent while /JOBS slots are idle, for the images of one file (null:
  // every file read by its worker alone).
  ImageCrew* images = nullptr;
};

// Everything one input file passes through on its way to a cell: the state,
// and the buffers, of the one worker that owns it.
class CellWork : public host::PreparedForWriting {
 public:
  explicit CellWork(const Layout& layout)
      : sink(layout, input, store), rows(layout, caption, store) {}

  // Every buffer of the cell, on `memory`; a pool for paging is taken when
  // `with_pool` or when the sample lines do not all fit. What `memory` could
  // not give, summed over its requests so far.
  Shortfall Allocate(Memory& memory, const Layout& layout, bool with_pool);
  // Whether some sample lines are paged to a file.
  bool NeedsPaging() const { return store.needs_paging(); }

  InputState input;
  LzwDecoder decoder;
  LineStore store;
  LineSink sink;
  ErrorLines errors;
  Caption caption;
  CellRows rows;
  Encoder encoder;
  EncodedCell code;  // the cell in the making, its capacity kept for the next
};

// What one file made.
struct CellResult {
  enum class Outcome {
    kNoCell,           // not opened, or not a picture: told, nothing on the sheet
    kCell,             // a cell for the sheet
    kNeedsFileBefore,  // to be made again once the file before is read
    kNoDescriptor,     // not opened for want of a descriptor: made again once
                       // the other workers' files are closed (nothing told)
    kFatal,            // the run ends: `fatal`, told
  };
  Outcome outcome = Outcome::kNoCell;
  CollectedReport messages;  // the file's messages, in order, for the writer to show
  // How reading the picture went: kOk, a format error (a cell still, its
  // caption in brackets), kNotGif, kPictureTooLarge, ...
  Status picture = Status::kOk;
  Status fatal = Status::kOk;
  int open_error = 0;  // errno of a failed open, 0 when it opened
  dev_t device = 0;    // the file opened
  ino_t inode = 0;
  EncodedCell code;                // settings.encode
  std::vector<std::uint8_t> rows;  // settings.keep_rows: framed_height rows of framed_width
  // settings.keep_colours: framed_height rows of framed_width pixels, RGB for
  // colour output, one grey byte for grey output.
  std::vector<std::uint8_t> colours;
  CarryOverChange leaves;          // what the file leaves for the next
  // What an index tells of the file: the path it resolved to (settings.keep_path), its format, the
  // picture's size as shown and the images summed into the cell.
  std::string path;
  PictureFormat format = PictureFormat::kUnknown;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::uint16_t images = 0;
  bool took_colours = false;       // it read colour entries the file before left
  bool took_strings = false;       // it read string table entries the files before left
};

// The file of `name` (as read; normalised here) made into a cell on `work`,
// its per-file requests on `heap`, the entries it lacks from `carried`.
void MakeCell(const CellSettings& settings, const std::string& name, CarriedIn carried,
              CellWork& work, host::Heap& heap, CellResult& result);

// The same for a file already open as `stream`, captioned `caption_name`.
void ReadCell(const CellSettings& settings, InputStream& stream, const std::string& caption_name,
              CarriedIn carried, CellWork& work, host::Heap& heap, CellResult& result);

}  // namespace tessella
