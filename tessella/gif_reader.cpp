#include "tessella/gif_reader.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "tessella/gif_format.h"
#include "tessella/images_ahead.h"
#include "tessella/line_relay.h"

namespace tessella {

namespace {

using gif::kExtensionIntroducer;
using gif::kGraphicControlLabel;
using gif::kGraphicControlSize;
using gif::kImageSeparator;
using gif::kInterlaced;
using gif::kTablePresent;
using gif::kTransparentFlag;
using gif::kTrailer;

void ReadColorTable(InputStream& stream, InputState& state, unsigned entries) {
  for (unsigned i = 0; i < entries; ++i) {
    state.red[i] = stream.Byte();
    state.green[i] = stream.Byte();
    state.blue[i] = stream.Byte();
  }
  if (entries > state.written) state.written = static_cast<std::uint16_t>(entries);
}

// Grey levels of the active table, its brightest entry at 255.
void BuildGreyTable(InputState& state, unsigned colors) {
  std::int32_t intensity[256];
  std::int32_t brightest = 0;
  for (unsigned i = 0; i < colors; ++i) {
    const std::uint8_t red = state.red[i], green = state.green[i], blue = state.blue[i];
    intensity[i] = red + green + blue;
    if (red != green || green != blue) state.all_grey = false;
    if (intensity[i] > brightest) brightest = intensity[i];
  }
  for (unsigned i = 0; i < colors; ++i) {
    const std::int32_t level = brightest == 0 ? 0 : 255 * intensity[i] / brightest;
    state.grey[i] = static_cast<std::uint16_t>(level);
  }
}

}  // namespace

Status ReadSignature(InputStream& stream) {
  std::uint8_t header[6];
  for (std::uint8_t& byte : header) byte = stream.Byte();
  const bool gif = header[0] == 'G' && header[1] == 'I' && header[2] == 'F';
  return gif ? Status::kOk : Status::kNotGif;
}

// Whether the image data at the stream's place (its minimum code size, then
// sub-blocks) ends within `most` bytes the stream holds already: its blocks'
// lengths walked over without reading them.
bool ImageDataWithin(const InputStream& stream, std::size_t most) {
  const std::uint8_t* at = stream.next();
  const bool held_whole = stream.limit() - at <= static_cast<std::ptrdiff_t>(most);
  const std::uint8_t* const end = held_whole ? stream.limit() : at + most;
  if (at == end) return false;
  for (++at; at < end; at += *at + 1) {  // past the code size, then block after block
    if (*at == 0) return true;
  }
  return false;
}

namespace {

Status ScreenDescriptor(GifInput& input) {
  InputStream& stream = input.stream;
  InputState& state = input.state;
  state.width = stream.Word();
  state.height = stream.Word();
  const std::uint8_t packed = stream.Byte();
  state.global_bits = static_cast<std::uint16_t>((packed & 7) + 1);
  state.background = stream.Byte();
  stream.Byte();  // pixel aspect ratio
  state.all_grey = true;
  if (packed & kTablePresent) ReadColorTable(stream, state, 1u << state.global_bits);
  // A 0 x 0 screen cannot be scaled: the file goes no further.
  return input.sink.StartScreen(state.width, state.height) ? Status::kOk : Status::kFormatError;
}

// Data sub-blocks up to the terminator or the end of the file.
void SkipSubBlocks(InputStream& stream) {
  for (;;) {
    const int length = stream.Get();
    if (length == 0 || length == InputStream::kEnd) return;
    if (!stream.Skip(static_cast<std::size_t>(length))) return;
  }
}

void ExtensionBlock(GifInput& input) {
  input.stream.Get();  // the label: every extension is skipped alike
  SkipSubBlocks(input.stream);
}

// The rest of a Graphic Control Extension after its label: the transparent
// index it gives the next image (kNoTransparency when its flag is clear), or
// nothing when its first sub-block is not 4 bytes or the file ends inside it.
std::optional<int> GraphicControl(InputStream& stream) {
  const int length = stream.Get();
  if (length == 0 || length == InputStream::kEnd) return std::nullopt;
  std::optional<int> transparent;
  if (length == kGraphicControlSize) {
    int fields[kGraphicControlSize];
    for (int& field : fields) field = stream.Get();
    if (fields[3] != InputStream::kEnd) {
      transparent = (fields[0] & kTransparentFlag) ? fields[3] : kNoTransparency;
    }
  } else if (!stream.Skip(static_cast<std::size_t>(length))) {
    return std::nullopt;
  }
  SkipSubBlocks(stream);
  return transparent;
}

// An image that is not sampled: its descriptor, table and code stream passed
// over with nothing read into the tables and no decoding.
void PassImageOver(InputStream& stream) {
  stream.Skip(8);  // position and size
  const int packed = stream.Get();
  if (packed == InputStream::kEnd) return;
  if (packed & kTablePresent) stream.Skip(3u << ((packed & 7) + 1));
  stream.Get();  // minimum code size
  SkipSubBlocks(stream);
}

Status ReadImage(GifInput& input, int transparent) {
  InputStream& stream = input.stream;
  InputState& state = input.state;
  ImageDescriptor image;
  image.left = stream.Word();
  image.top = stream.Word();
  image.width = stream.Word();
  image.height = stream.Word();
  const std::uint8_t packed = stream.Byte();
  image.interlaced = (packed & kInterlaced) != 0;
  image.transparent = transparent;
  unsigned colors = 1u << state.global_bits;
  if (packed & kTablePresent) {
    colors = 1u << ((packed & 7) + 1);
    ReadColorTable(stream, state, colors);
  }
  // The minimum code size that follows, when the buffer holds it already.
  const int code_size = stream.next() < stream.limit() ? *stream.next() : 0;
  const Status tables = CompleteTables(input, colors, code_size);
  if (tables != Status::kOk) return tables;
  BuildGreyTable(state, colors);

  // The first image, and a large one with none before it left to check, are
  // decoded here, in order (a large one's lines summed on a second thread):
  // a file of one image is read as without images ahead.
  const bool large = std::uint64_t{image.width} * image.height >= kRelayedPixels;
  const bool little = ImageDataWithin(stream, input.crew != nullptr ? input.crew->least_ahead_bytes() : 0);
  const bool ahead = input.ahead != nullptr && input.images != 0 &&
                     !((large || little) && input.ahead->Settled());
  if (!ahead) input.sink.StartImage(image);
  if (input.images != 0xFFFF) ++input.images;
  // An image without columns has no line for the decoder to fill.
  if (image.width == 0) return Status::kFormatError;
  if (ahead) {
    const std::int64_t start = stream.Position();
    stream.Get();  // the minimum code size
    SkipSubBlocks(stream);
    return input.ahead->Pass(state, image, start, stream.Position());
  }
  const Status status = DecodeRelayed(input.crew, input.decoder, stream, input.heap, input.sink,
                                      image.width, image.height);
  if (status == Status::kNeedsFileBefore) return status;
  const bool sound = status == Status::kOk && input.decoder.bad_code_count == 0;
  return sound ? Status::kOk : Status::kFormatError;
}

// The blocks after the screen when one image is sampled: the images before it
// and their extensions leave no trace, and nothing after it is read.
Status ReadFrame(GifInput& input) {
  InputStream& stream = input.stream;
  unsigned images = 0;
  int transparent = kNoTransparency;  // for the next image
  for (;;) {
    switch (stream.Get()) {
      case InputStream::kEnd:
      case kTrailer:
        return Status::kOk;  // fewer images than the one asked for
      case kExtensionIntroducer:
        if (stream.Get() == kGraphicControlLabel) {
          transparent = GraphicControl(stream).value_or(transparent);
        } else {
          SkipSubBlocks(stream);
        }
        break;
      case kImageSeparator:
        if (++images == input.frame) return ReadImage(input, transparent);
        PassImageOver(stream);
        transparent = kNoTransparency;
        break;
      default:
        break;  // stray bytes between blocks are passed over
    }
  }
}

}  // namespace

namespace {

// Whether the entries this file has written are all that can be read: with
// `colors` of the image about to be decoded and its minimum code size (0 when
// not known), or at the end of the file (0 colors), before the cell is made.
// A sound stream's pixels stay below its clear code, the image's grey levels
// are made from its own table, and the background is the one entry the cell
// reads besides.
bool OwnEntriesSuffice(const GifInput& input, unsigned colors, int code_size) {
  const InputState& state = input.state;
  if (colors == 0) {
    return input.grey_written != 0 && state.background < state.written &&
           state.background < input.grey_written;
  }
  return colors <= state.written && code_size >= 2 && code_size <= 8 &&
         (1u << code_size) <= colors;
}

}  // namespace

Status CompleteTables(GifInput& input, unsigned colors, int code_size) {
  if (input.tables_complete) return Status::kOk;
  InputState& state = input.state;
  // A whole table of its own, whose grey levels are about to be made whole.
  if (state.written == 256 && colors == 256) {
    input.tables_complete = true;
    return Status::kOk;
  }
  const CarriedIn& carried = input.carried;
  if (carried.before == nullptr && carried.unknown) {
    // Read ahead of the file before it, a file that reads only its own
    // entries needs nothing of that one.
    if (!OwnEntriesSuffice(input, colors, code_size)) return Status::kNeedsFileBefore;
    if (colors > input.grey_written) input.grey_written = static_cast<std::uint16_t>(colors);
    return Status::kOk;
  }
  input.tables_complete = true;
  input.took_carried = !OwnEntriesSuffice(input, colors, code_size);
  if (carried.before == nullptr) return Status::kOk;  // the tables in hand are the file before's
  const ColourTables& before = carried.before->colours;
  const unsigned from = state.written;
  std::copy(before.red + from, before.red + 256, state.red + from);
  std::copy(before.green + from, before.green + 256, state.green + from);
  std::copy(before.blue + from, before.blue + 256, state.blue + from);
  // The grey levels no image of this file has made yet (none, before its first).
  std::copy(before.grey + input.grey_written, before.grey + 256, state.grey + input.grey_written);
  return Status::kOk;
}

void NoteChange(const GifInput& input, CarryOverChange& change) {
  const InputState& state = input.state;
  change.colours_written = input.tables_complete ? 256 : state.written;
  change.grey_written = input.tables_complete ? 256 : input.grey_written;
  change.colours_changed = input.tables_complete || input.grey_written != 0;
  if (!change.colours_changed) return;
  std::copy_n(state.red, 256, change.colours.red);
  std::copy_n(state.green, 256, change.colours.green);
  std::copy_n(state.blue, 256, change.colours.blue);
  std::copy_n(state.grey, 256, change.colours.grey);
}

namespace {

Status ReadBlocks(GifInput& input) {
  input.state.written = 0;
  Status status = ScreenDescriptor(input);
  if (input.frame != 0 && status == Status::kOk) return ReadFrame(input);
  while (status == Status::kOk) {
    const int separator = input.stream.Get();
    if (separator == InputStream::kEnd) break;
    switch (separator) {
      case kExtensionIntroducer:
        ExtensionBlock(input);
        break;
      case kImageSeparator:
        status = ReadImage(input, kNoTransparency);
        break;
      case kTrailer:
        return Status::kOk;  // nothing after the trailer is read
      default:
        break;  // stray bytes between blocks are passed over
    }
  }
  return status;
}

}  // namespace

Status ReadGif(GifInput& input) {
  if (input.ahead == nullptr) return ReadBlocks(input);
  const InputState before = input.state;
  const std::int64_t start = input.stream.Position();
  const Status status = input.ahead->Finish(ReadBlocks(input));
  if (!input.ahead->again()) return status;
  // An image whose reading ahead differed from reading in order: the file
  // again, in order, from the screen on.
  input.ahead = nullptr;
  input.state = before;
  input.stream.Seek(start);
  input.tables_complete = input.took_carried = false;
  input.grey_written = input.images = 0;
  return ReadBlocks(input);
}

}  // namespace tessella
