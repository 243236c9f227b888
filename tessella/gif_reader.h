// Reads one input GIF from its signature to its trailer, decoding every image
// into the sample lines of the cell.
#pragma once

#include <cstdint>

#include "host/memory.h"
#include "tessella/decoder.h"
#include "tessella/input_state.h"
#include "tessella/input_stream.h"
#include "tessella/layout.h"
#include "tessella/line_sink.h"

namespace tessella {

// The pieces one input file passes through on its way to the sample lines.
struct GifInput {
  InputStream& stream;
  InputState& state;
  LzwDecoder& decoder;
  LineSink& sink;
  const Layout& layout;
  host::Heap& heap;
};

// True when the file starts with "GIF"; otherwise prints "Not a valid GIF file\n".
bool ReadSignature(InputStream& stream);

// Reads the rest of the file after its signature: screen, extensions, images.
void ReadGif(GifInput& input);

}  // namespace tessella
