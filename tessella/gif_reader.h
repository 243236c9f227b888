// Reads one input GIF from its signature to its trailer, decoding every image
// into the sample lines of the cell.
#pragma once

#include <cstdint>

#include "host/memory.h"
#include "tessella/carry_over.h"
#include "tessella/decoder.h"
#include "tessella/input_state.h"
#include "tessella/input_stream.h"
#include "tessella/line_sink.h"
#include "tessella/status.h"

namespace tessella {

class ImageCrew;
class ImagesAhead;

// The pieces one input file passes through on its way to the sample lines.
struct GifInput {
  GifInput(InputStream& stream_, InputState& state_, LzwDecoder& decoder_, LineSink& sink_,
           host::Heap& heap_, std::uint16_t frame_ = 0, CarriedIn carried_ = {})
      : stream(stream_), state(state_), decoder(decoder_), sink(sink_), heap(heap_),
        frame(frame_), carried(carried_) {}

  InputStream& stream;
  InputState& state;
  LzwDecoder& decoder;
  LineSink& sink;
  host::Heap& heap;
  // Which image is sampled: 0 for every image summed, n for the n-th alone (the
  // others passed over undecoded, transparency honoured, uncovered pixels white).
  std::uint16_t frame = 0;
  // Where the colour entries this file has not written come from.
  CarriedIn carried;
  bool tables_complete = false;  // the entries it lacks have been taken
  bool took_carried = false;     // some of them came from the file before, and were read
  // Grey levels 0 .. grey_written - 1 were made by this file's images (while
  // it reads only entries of its own).
  std::uint16_t grey_written = 0;
  std::uint16_t images = 0;      // images decoded into the cell
  // Every image summed: its images decoded ahead there, several at once (null: in order).
  ImagesAhead* ahead = nullptr;
  // Threads that may sum a large image's lines while it is decoded (null: none).
  ImageCrew* crew = nullptr;
};

// kOk when the file starts with "GIF", otherwise kNotGif.
Status ReadSignature(InputStream& stream);

// Reads the rest of the file after its signature: screen, extensions, images.
// kOk, or kFormatError once the screen or a sampled image fails (the file goes
// no further), or kNeedsFileBefore. With a frame chosen, reading stops after
// that image.
Status ReadGif(GifInput& input);

// Before the first read of the colour tables (each image, with `colors` the
// size of the active table and `code_size` its minimum code size, 0 when not
// known; and once more with 0 colors before the cell is averaged): the
// entries this file has not written are taken from the file before, unless it
// has a whole table of its own or, read ahead of that file, reads none but its
// own. kOk or kNeedsFileBefore.
Status CompleteTables(GifInput& input, unsigned colors, int code_size = 0);

// What the file read last changed of the colour tables.
void NoteChange(const GifInput& input, CarryOverChange& change);

}  // namespace tessella
