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

// The pieces one input file passes through on its way to the sample lines.
struct GifInput {
  InputStream& stream;
  InputState& state;
  LzwDecoder& decoder;
  LineSink& sink;
  const Layout& layout;
  host::Heap& heap;
};

// -1 when the file starts with "GIF", otherwise prints "Not a valid GIF file\n" and 0.
std::int16_t Signature(InputStream& stream);

// Reads the rest of the file after its signature: screen, extensions, images.
void ReadGif(GifInput& input);

// Steps of ReadGif, for tests.
void ScreenDescriptor(GifInput& input);
void ExtensionBlock(GifInput& input);
void ImageDescriptor(GifInput& input);
