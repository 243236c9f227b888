// Which kind of picture a file holds, told by its first bytes, never by its
// name; and the readers of the true-colour kinds, which hand their rows to a
// TrueColourSink.
#pragma once

#include <cstdint>
#include <string>

#include "tessella/input_state.h"
#include "tessella/input_stream.h"
#include "tessella/layout.h"
#include "tessella/line_sink.h"
#include "tessella/line_store.h"
#include "tessella/status.h"

namespace tessella {

enum class PictureFormat : std::uint8_t { kUnknown, kGif, kPng, kJpeg, kWebp };

// The format of the file whose first bytes `stream` is about to give; nothing
// is read from it (the bytes stay for the reader).
PictureFormat RecogniseFormat(InputStream& stream);

// The pieces a PNG, JPEG or WebP file passes through on its way to the sample lines.
struct PictureInput {
  InputStream& stream;
  InputState& state;   // the size shown and the grey mark, for the caption
  LineSink& sink;      // the scale and centring of the picture (StartScreen)
  LineStore& store;
  const Layout& layout;
  // 0 or 1: the picture (the first frame of an animation); n: the n-th frame,
  // a white cell when there are fewer.
  std::uint16_t frame = 0;
};

// What became of a picture: kOk; kPictureError with the library's reason
// (what was decoded stays in the sample lines); or kPictureTooLarge, with the
// picture's size and need, for a picture that gets no cell.
struct PictureOutcome {
  Status status = Status::kOk;
  std::string reason;
};

PictureOutcome ReadPng(PictureInput& input);
PictureOutcome ReadJpeg(PictureInput& input);
PictureOutcome ReadWebp(PictureInput& input);

// The reader of `format` (one of the true-colour kinds).
PictureOutcome ReadPicture(PictureFormat format, PictureInput& input);

}  // namespace tessella
