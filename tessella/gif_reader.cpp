#include "tessella/gif_reader.h"

#include <cstdint>


namespace tessella {

namespace {

constexpr int kExtensionIntroducer = 0x21;
constexpr int kImageSeparator = 0x2C;
constexpr int kTrailer = 0x3B;
constexpr std::uint8_t kTablePresent = 0x80;
constexpr std::uint8_t kInterlaced = 0x40;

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

// Scale and centring of the logical screen in the cell: the dimension that is
// larger in proportion sets the ratio (height on a tie); nothing is enlarged.
void FixScale(InputState& state, const Layout& layout) {
  const std::int32_t tall = std::int32_t{state.height} * layout.SampleWidth;
  const std::int32_t wide = std::int32_t{state.width} * layout.SampleHeight;
  if (tall >= wide) {
    state.ScaleTo = layout.SampleHeight;
    state.ScaleFrom = state.height;
  } else {
    state.ScaleTo = layout.SampleWidth;
    state.ScaleFrom = state.width;
  }
  if (state.ScaleTo > state.ScaleFrom) state.ScaleTo = state.ScaleFrom;
  if (state.ScaleFrom == 0) {
    // A 0 x 0 screen: the caller stops the file; nothing is left from the last one.
    state.margin_left = state.margin_top = 0;
    return;
  }
  const std::uint32_t scaled_width = std::uint32_t{state.ScaleTo} * state.width / state.ScaleFrom;
  const std::uint32_t scaled_height =
      std::uint32_t{state.ScaleTo} * state.height / state.ScaleFrom;
  state.margin_left = static_cast<std::uint16_t>((layout.SampleWidth - scaled_width) / 2);
  state.margin_top = static_cast<std::uint16_t>((layout.SampleHeight - scaled_height) / 2);
}

std::uint16_t ScalePosition(const InputState& state, std::uint16_t position) {
  return static_cast<std::uint16_t>(std::uint32_t{state.ScaleTo} * position / state.ScaleFrom);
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
  FixScale(state, input.layout);
  // A 0 x 0 screen cannot be scaled: the file goes no further.
  return state.ScaleFrom == 0 ? Status::kFormatError : Status::kOk;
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

Status ImageDescriptor(GifInput& input) {
  InputStream& stream = input.stream;
  InputState& state = input.state;
  state.left = stream.Word();
  state.top = stream.Word();
  state.image_width = stream.Word();
  state.image_height = stream.Word();
  const std::uint8_t packed = stream.Byte();
  state.interlaced = (packed & kInterlaced) != 0;
  unsigned colors = 1u << state.GlobalBits;
  if (packed & kTablePresent) {
    colors = 1u << ((packed & 7) + 1);
    ReadColorTable(stream, state, colors);
  }
  BuildGreyTable(state, colors);
  state.left = ScalePosition(state, state.left);
  state.top = ScalePosition(state, state.top);

  // An image without columns has no line for the decoder to fill.
  if (state.image_width == 0) return Status::kFormatError;
  input.sink.MapColumns();
  input.sink.Start();
  const Status status =
      DecodeImage(input.decoder, stream, input.heap, input.sink, state.image_width);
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
        status = ImageDescriptor(input);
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
