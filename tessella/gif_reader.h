// Reads one input GIF from its signature to its trailer, decoding every image
// into the sample lines of the cell.
#pragma once

#include <cstdint>

#include "host/memory.h"
#include "tessella/decoder.h"
#include "tessella/input_state.h"
#include "tessella/input_stream.h"
#include "tessella/line_sink.h"
#include "tessella/status.h"

namespace tessella {

// The pieces one input file passes through on its way to the sample lines.
struct GifInput {
  InputStream& stream;
  InputState& state;
  LzwDecoder& decoder;
  LineSink& sink;
  host::Heap& heap;
  // Which image is sampled: 0 for every image summed, n for the n-th alone (the
  // others passed over undecoded, transparency honoured, uncovered pixels white).
  std::uint16_t frame = 0;
};

// kOk when the file starts with "GIF", otherwise kNotGif.
Status ReadSignature(InputStream& stream);

// Reads the rest of the file after its signature: screen, extensions, images.
// kOk, or kFormatError once the screen or a sampled image fails (the file goes
// no further). With a frame chosen, reading stops after that image.
Status ReadGif(GifInput& input);

}  // namespace tessella
