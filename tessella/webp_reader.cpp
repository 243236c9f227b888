// WebP through libwebp's incremental decoder, shrunk on load by its scaling to
// at least three times the picture's sample pixels each way: lossy, lossless, with
// alpha (premultiplied, composited on white), and the first frame (or the
// n-th) of an animation. The file's chunks are walked as its bytes are handed
// over, for the Exif block, which may follow the picture: the rows go to the
// true-colour sink once the file is read, from libwebp's output, which is the
// size of the decoded picture (the cell's, not the file's).
#include <webp/decode.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "tessella/picture_format.h"
#include "tessella/true_colour_sink.h"

namespace tessella {

namespace {

constexpr std::size_t kChunkHeaderBytes = 8;
constexpr std::size_t kRiffHeaderBytes = 12;
constexpr std::size_t kFrameHeaderBytes = 16;  // an ANMF chunk's place, size and timing
constexpr std::size_t kLongestExif = 1 << 16;
// libwebp holds the alpha of a lossy picture whole, a byte a pixel, and a
// lossless picture whole, four bytes a pixel: larger ones are refused (a
// picture of 4096 x 4096 either way; a lossless one of 1920 x 1080 takes 8 MB).
constexpr std::uint64_t kMostAlphaBytes = std::uint64_t{16} << 20;
constexpr std::uint64_t kMostLosslessBytes = std::uint64_t{64} << 20;
constexpr int kLosslessFormat = 2;  // WebPBitstreamFeatures::format

// Decoded pixels per sample pixel each way. libwebp's scaled output is close
// to, not exactly, an area average: at three the public pictures' cells are
// within 1.3 levels of the exact area average on average, at two a detailed
// one was 2.0 from it.
constexpr std::uint32_t kDecodedPerSample = 3;

constexpr std::uint8_t kExifFlag = 0x08;
constexpr std::uint8_t kAnimationFlag = 0x02;

std::uint32_t Little(const std::uint8_t* bytes, int count) {
  std::uint32_t value = 0;
  for (int i = count - 1; i >= 0; --i) value = value << 8 | bytes[i];
  return value;
}

const char* TextOf(VP8StatusCode status) {
  switch (status) {
    case VP8_STATUS_OUT_OF_MEMORY: return "out of memory";
    case VP8_STATUS_INVALID_PARAM: return "invalid parameter";
    case VP8_STATUS_BITSTREAM_ERROR: return "bitstream error";
    case VP8_STATUS_UNSUPPORTED_FEATURE: return "unsupported feature";
    case VP8_STATUS_NOT_ENOUGH_DATA:
    case VP8_STATUS_SUSPENDED: return "unexpected end of file";
    default: return "unknown error";
  }
}

// What libwebp holds of the whole picture while it decodes.
std::uint64_t HeldBytes(const WebPBitstreamFeatures& bitstream) {
  const std::uint64_t pixels = std::uint64_t(bitstream.width) * std::uint64_t(bitstream.height);
  if (bitstream.format == kLosslessFormat) return 4 * pixels;
  return bitstream.has_alpha ? pixels : 0;
}

struct WebpReading {
  explicit WebpReading(PictureInput& input_) : input(input_), colour(input_.layout, input_.store) {
    WebPInitDecoderConfig(&config);
  }
  ~WebpReading() {
    if (decoder != nullptr) WebPIDelete(decoder);
    WebPFreeDecBuffer(&config.output);
  }
  WebpReading(const WebpReading&) = delete;
  WebpReading& operator=(const WebpReading&) = delete;

  PictureInput& input;
  TrueColourSink colour;
  WebPDecoderConfig config;
  WebPIDecoder* decoder = nullptr;
  VP8StatusCode status = VP8_STATUS_NOT_ENOUGH_DATA;  // of the last hand-over
  std::vector<std::uint8_t> exif;
  // The picture as stored: the canvas, and the part of it the decoded frame covers.
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  StoredRegion region;
  bool may_turn = false;  // an Exif block may say how the picture is turned
  PictureOutcome outcome;
};

// Up to `count` bytes of the stream handed to `use` piece by piece, as they
// are in its buffer; false when the file ends first.
template <typename Use>
bool TakeBytes(InputStream& stream, std::size_t count, Use use) {
  while (count > 0) {
    if (stream.next() == stream.limit() && !stream.Fill()) return false;
    const std::size_t here = std::min<std::size_t>(stream.limit() - stream.next(), count);
    use(stream.next(), here);
    stream.Advance(here);
    count -= here;
  }
  return true;
}

void Feed(WebpReading& reading, const std::uint8_t* bytes, std::size_t count) {
  if (reading.decoder == nullptr || reading.status != VP8_STATUS_SUSPENDED) return;
  reading.status = WebPIAppend(reading.decoder, bytes, count);
}

// The decoder for a picture whose first bytes (a whole file's or a frame's)
// are `start`: the scale chosen, alpha premultiplied.
bool StartDecoder(WebpReading& reading, const std::uint8_t* start, std::size_t size) {
  WebPDecoderConfig& config = reading.config;
  const VP8StatusCode features = WebPGetFeatures(start, size, &config.input);
  if (features != VP8_STATUS_OK) {
    reading.outcome = {Status::kPictureError, TextOf(features)};
    return false;
  }
  const WebPBitstreamFeatures& bitstream = config.input;
  const std::uint64_t held = HeldBytes(bitstream);
  const bool lossless = bitstream.format == kLosslessFormat;
  const std::uint64_t allowed = lossless ? kMostLosslessBytes : kMostAlphaBytes;
  if (held > allowed) {
    reading.outcome = {Status::kPictureTooLarge,
                       std::to_string(bitstream.width) + "x" + std::to_string(bitstream.height) +
                           (lossless ? " lossless" : " with alpha") + " needs " +
                           std::to_string(held >> 10) + "K for it, more than the " +
                           std::to_string(allowed >> 10) + "K allowed"};
    return false;
  }
  TrueColourSink& colour = reading.colour;
  // Before the Exif block is seen, the picture may yet be turned: the larger
  // of the two wanted sizes along each axis.
  std::uint32_t wanted_width = colour.WantedWidth(kDecodedPerSample);
  std::uint32_t wanted_height = colour.WantedHeight(kDecodedPerSample);
  if (reading.may_turn) {
    TrueColourSink turned(reading.input.layout, reading.input.store);
    turned.Start(reading.input.sink, reading.width, reading.height, Orientation{6});
    wanted_width = std::max(wanted_width, turned.WantedWidth(kDecodedPerSample));
    wanted_height = std::max(wanted_height, turned.WantedHeight(kDecodedPerSample));
  }
  const StoredRegion& region = reading.region;
  // A frame that claims more than the canvas is taken at the canvas's size,
  // and nothing is decoded larger than its own bitstream: no header can ask
  // the library for an output beyond the picture.
  const auto scaled = [](std::uint32_t part, std::uint32_t wanted, std::uint32_t whole, int most) {
    part = std::clamp<std::uint32_t>(part, 1, std::max<std::uint32_t>(whole, 1));
    const std::uint64_t shown = std::clamp<std::uint64_t>(
        (std::uint64_t{part} * wanted + whole - 1) / std::max<std::uint32_t>(whole, 1), 1, part);
    return static_cast<int>(std::min<std::uint64_t>(shown, static_cast<std::uint64_t>(std::max(most, 1))));
  };
  const int scaled_width = scaled(region.width, wanted_width, reading.width, bitstream.width);
  const int scaled_height = scaled(region.height, wanted_height, reading.height, bitstream.height);
  if (scaled_width < bitstream.width || scaled_height < bitstream.height) {
    config.options.use_scaling = 1;
    config.options.scaled_width = scaled_width;
    config.options.scaled_height = scaled_height;
  }
  config.output.colorspace = bitstream.has_alpha ? MODE_rgbA : MODE_RGB;
  reading.decoder = WebPIDecode(nullptr, 0, &config);
  if (reading.decoder == nullptr) {
    reading.outcome = {Status::kPictureError, TextOf(VP8_STATUS_OUT_OF_MEMORY)};
    return false;
  }
  reading.status = VP8_STATUS_SUSPENDED;
  return true;
}

// A chunk after the file's header: the Exif block kept, a frame decoded when
// it is the one asked for, the rest (a still picture's data) handed to the
// decoder that has the whole file. False when the file ends inside it.
bool TakeChunk(WebpReading& reading, const std::uint8_t* header, std::size_t payload,
               bool animated, unsigned& frames) {
  InputStream& stream = reading.input.stream;
  const bool exif = std::memcmp(header, "EXIF", 4) == 0;
  const auto use = [&](const std::uint8_t* bytes, std::size_t count) {
    if (!animated) Feed(reading, bytes, count);
    if (exif && reading.exif.size() + count <= kLongestExif) {
      reading.exif.insert(reading.exif.end(), bytes, bytes + count);
    }
  };
  const unsigned wanted = std::max<unsigned>(reading.input.frame, 1);
  if (!animated || std::memcmp(header, "ANMF", 4) != 0 || ++frames != wanted ||
      payload < kFrameHeaderBytes) {
    return TakeBytes(stream, payload, use);
  }
  std::uint8_t place[kFrameHeaderBytes];
  std::size_t got = 0;
  if (!TakeBytes(stream, kFrameHeaderBytes, [&](const std::uint8_t* bytes, std::size_t count) {
        std::memcpy(place + got, bytes, count);
        got += count;
      })) {
    return false;
  }
  StoredRegion& region = reading.region;
  region = {2 * Little(place, 3), 2 * Little(place + 3, 3), Little(place + 6, 3) + 1,
            Little(place + 9, 3) + 1};
  // The frame's first bytes, as many as the buffer holds, tell its features.
  payload -= kFrameHeaderBytes;
  if (stream.next() == stream.limit()) stream.Fill();
  const std::size_t first = std::min<std::size_t>(stream.limit() - stream.next(), payload);
  if (!StartDecoder(reading, stream.next(), first)) return TakeBytes(stream, payload, use);
  return TakeBytes(stream, payload, [&](const std::uint8_t* bytes, std::size_t count) {
    reading.status = WebPIAppend(reading.decoder, bytes, count);
  });
}

// The file from its header on: false when it ends before its RIFF size.
bool WalkChunks(WebpReading& reading, const std::uint8_t* riff, bool animated) {
  InputStream& stream = reading.input.stream;
  if (!animated) Feed(reading, riff, kRiffHeaderBytes);
  const std::uint64_t end = std::uint64_t{Little(riff + 4, 4)} + kChunkHeaderBytes;
  std::uint64_t at = kRiffHeaderBytes;
  unsigned frames = 0;
  while (at + kChunkHeaderBytes <= end) {
    // Once the picture is decoded, only an Exif block to come is looked for.
    const bool decoded = reading.decoder != nullptr && reading.status == VP8_STATUS_OK;
    if (decoded && !reading.may_turn) return true;
    std::uint8_t header[kChunkHeaderBytes];
    std::size_t got = 0;
    if (!TakeBytes(stream, kChunkHeaderBytes, [&](const std::uint8_t* bytes, std::size_t count) {
          std::memcpy(header + got, bytes, count);
          got += count;
        })) {
      return false;
    }
    if (!animated) Feed(reading, header, kChunkHeaderBytes);
    const std::uint64_t size = Little(header + 4, 4);
    const std::uint64_t payload = size + (size & 1);
    if (!TakeChunk(reading, header, static_cast<std::size_t>(std::min(payload, end - at)),
                   animated, frames)) {
      return false;
    }
    at += kChunkHeaderBytes + payload;
  }
  return true;
}

// The decoded rows into the sample lines, turned as the Exif block says.
void HandOverRows(WebpReading& reading) {
  int rows = 0, width = 0, height = 0, stride = 0;
  const std::uint8_t* pixels = WebPIDecGetRGB(reading.decoder, &rows, &width, &height, &stride);
  if (pixels == nullptr) return;
  const PixelLayout layout =
      reading.config.input.has_alpha ? PixelLayout::kPremultipliedRgba : PixelLayout::kRgb;
  TrueColourSink& colour = reading.colour;
  colour.StartRegion(reading.region, static_cast<std::uint32_t>(width),
                     static_cast<std::uint32_t>(height));
  for (int y = 0; y < rows; ++y) {
    colour.TakeRow(pixels + std::size_t(y) * std::size_t(stride), layout, static_cast<std::uint32_t>(y),
                   0, 1, static_cast<std::uint32_t>(width));
  }
}

}  // namespace

PictureOutcome ReadWebp(PictureInput& input) {
  WebpReading reading(input);
  InputStream& stream = input.stream;
  // The RIFF header and the first chunk's start: a still picture's features,
  // or the extended header's flags and canvas.
  if (stream.next() == stream.limit()) stream.Fill();
  const std::uint8_t* start = stream.next();
  const std::size_t buffered = static_cast<std::size_t>(stream.limit() - start);
  if (buffered < kRiffHeaderBytes + kChunkHeaderBytes) return {Status::kPictureError, TextOf(VP8_STATUS_NOT_ENOUGH_DATA)};
  const bool extended = std::memcmp(start + kRiffHeaderBytes, "VP8X", 4) == 0 && buffered >= 30;
  const std::uint8_t flags = extended ? start[20] : 0;
  const bool animated = (flags & kAnimationFlag) != 0;
  reading.may_turn = (flags & kExifFlag) != 0;
  WebPBitstreamFeatures whole;
  if (extended) {
    reading.width = Little(start + 24, 3) + 1;
    reading.height = Little(start + 27, 3) + 1;
  } else if (WebPGetFeatures(start, buffered, &whole) == VP8_STATUS_OK) {
    reading.width = static_cast<std::uint32_t>(whole.width);
    reading.height = static_cast<std::uint32_t>(whole.height);
  }
  reading.region = {0, 0, reading.width, reading.height};
  TrueColourSink& colour = reading.colour;
  const bool started = colour.Start(input.sink, reading.width, reading.height, Orientation{});
  input.state.width = static_cast<std::uint16_t>(colour.ShownWidth());
  input.state.height = static_cast<std::uint16_t>(colour.ShownHeight());
  if (!started) return {Status::kPictureError, TextOf(VP8_STATUS_BITSTREAM_ERROR)};
  if (!animated && input.frame > 1) return {};  // a still picture has one frame
  if (!animated && !StartDecoder(reading, start, buffered)) return reading.outcome;
  std::uint8_t riff[kRiffHeaderBytes];
  std::memcpy(riff, start, kRiffHeaderBytes);
  stream.Advance(kRiffHeaderBytes);
  const bool whole_file = WalkChunks(reading, riff, animated);
  if (reading.decoder == nullptr) return reading.outcome;  // no such frame, or refused

  // The picture as shown, now that every block before its end is seen.
  const Orientation orientation = ExifOrientation(reading.exif);
  colour.Start(input.sink, reading.width, reading.height, orientation);
  input.state.width = static_cast<std::uint16_t>(colour.ShownWidth());
  input.state.height = static_cast<std::uint16_t>(colour.ShownHeight());
  HandOverRows(reading);
  if (reading.status == VP8_STATUS_OK) return {};
  if (reading.status == VP8_STATUS_SUSPENDED && whole_file) {
    return {Status::kPictureError, TextOf(VP8_STATUS_NOT_ENOUGH_DATA)};
  }
  return {Status::kPictureError, TextOf(reading.status)};
}

}  // namespace tessella
