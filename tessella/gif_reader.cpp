#include "tessella/gif_reader.h"

#include <cstdint>

#include "tessella/gif_format.h"

namespace tessella {

namespace {

using gif::kExtensionIntroducer;
using gif::kImageSeparator;
using gif::kInterlaced;
using gif::kTablePresent;
using gif::kTrailer;

void ReadColorTable(InputStream& stream, InputState& state, unsigned entries) {
  for (unsigned i = 0; i < entries; ++i) {
    state.RedIn[i] = stream.Byte();
    state.GreenIn[i] = stream.Byte();
    state.BlueIn[i] = stream.Byte();
  }
}

// Grey levels of the active table, its brightest entry at 255.
void BuildGreyTable(InputState& state, unsigned colors) {
  std::int32_t Intensity[256];
  std::int32_t MaxIntensity = 0;
  for (unsigned i = 0; i < colors; ++i) {
    const std::uint8_t red = state.RedIn[i], green = state.GreenIn[i], blue = state.BlueIn[i];
    Intensity[i] = red + green + blue;
    if (red != green || green != blue) state.all_grey = false;
    if (Intensity[i] > MaxIntensity) MaxIntensity = Intensity[i];
  }
  for (unsigned i = 0; i < colors; ++i) {
    const std::int32_t level = MaxIntensity == 0 ? 0 : 255 * Intensity[i] / MaxIntensity;
    state.Grey[i] = static_cast<std::uint16_t>(level);
  }
}

}  // namespace

Status ReadSignature(InputStream& stream) {
  std::uint8_t header[6];
  for (std::uint8_t& byte : header) byte = stream.Byte();
  const bool gif = header[0] == 'G' && header[1] == 'I' && header[2] == 'F';
  return gif ? Status::kOk : Status::kNotGif;
}

namespace {

Status ScreenDescriptor(GifInput& input) {
  InputStream& stream = input.stream;
  InputState& state = input.state;
  state.width = stream.Word();
  state.height = stream.Word();
  const std::uint8_t packed = stream.Byte();
  state.GlobalBits = static_cast<std::uint16_t>((packed & 7) + 1);
  state.Background = stream.Byte();
  stream.Byte();  // pixel aspect ratio
  state.all_grey = true;
  if (packed & kTablePresent) ReadColorTable(stream, state, 1u << state.GlobalBits);
  // A 0 x 0 screen cannot be scaled: the file goes no further.
  return input.sink.StartScreen(state.width, state.height) ? Status::kOk : Status::kFormatError;
}

void ExtensionBlock(GifInput& input) {
  InputStream& stream = input.stream;
  stream.Get();  // the label: every extension is skipped alike
  for (;;) {
    const int length = stream.Get();
    if (length == 0 || length == InputStream::kEnd) return;
    if (!stream.Skip(static_cast<std::size_t>(length))) return;
  }
}

Status ReadImage(GifInput& input) {
  InputStream& stream = input.stream;
  InputState& state = input.state;
  ImageDescriptor image;
  image.left = stream.Word();
  image.top = stream.Word();
  image.width = stream.Word();
  image.height = stream.Word();
  const std::uint8_t packed = stream.Byte();
  image.interlaced = (packed & kInterlaced) != 0;
  unsigned colors = 1u << state.GlobalBits;
  if (packed & kTablePresent) {
    colors = 1u << ((packed & 7) + 1);
    ReadColorTable(stream, state, colors);
  }
  BuildGreyTable(state, colors);

  input.sink.StartImage(image);
  // An image without columns has no line for the decoder to fill.
  if (image.width == 0) return Status::kFormatError;
  const Status status = DecodeImage(input.decoder, stream, input.heap, input.sink, image.width);
  const bool sound = status == Status::kOk && input.decoder.bad_code_count == 0;
  return sound ? Status::kOk : Status::kFormatError;
}

}  // namespace

Status ReadGif(GifInput& input) {
  Status status = ScreenDescriptor(input);
  while (status == Status::kOk) {
    const int separator = input.stream.Get();
    if (separator == InputStream::kEnd) break;
    switch (separator) {
      case kExtensionIntroducer:
        ExtensionBlock(input);
        break;
      case kImageSeparator:
        status = ReadImage(input);
        break;
      case kTrailer:
        return Status::kOk;  // nothing after the trailer is read
      default:
        break;  // stray bytes between blocks are passed over
    }
  }
  return status;
}

}  // namespace tessella
