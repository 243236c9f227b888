#include "tessella/picture_format.h"

#include <algorithm>
#include <cstring>

namespace tessella {

namespace {

// The longest signature looked at: "RIFF", its size, "WEBP".
constexpr std::size_t kSignatureBytes = 12;

bool StartsWith(const std::uint8_t* bytes, std::size_t size, const char* signature,
                std::size_t length, std::size_t at = 0) {
  return size >= at + length && std::memcmp(bytes + at, signature, length) == 0;
}

}  // namespace

PictureFormat RecogniseFormat(InputStream& stream) {
  // The buffer of a file stream holds at least the first bytes once filled;
  // bytes in memory are all in it from the start.
  if (stream.next() == stream.limit()) stream.Fill();
  const std::uint8_t* bytes = stream.next();
  const std::size_t size = std::min<std::size_t>(stream.limit() - bytes, kSignatureBytes);
  if (StartsWith(bytes, size, "GIF", 3)) return PictureFormat::kGif;
  if (StartsWith(bytes, size, "\x89PNG\r\n\x1a\n", 8)) return PictureFormat::kPng;
  if (StartsWith(bytes, size, "\xff\xd8\xff", 3)) return PictureFormat::kJpeg;
  if (StartsWith(bytes, size, "RIFF", 4) && StartsWith(bytes, size, "WEBP", 4, 8)) {
    return PictureFormat::kWebp;
  }
  return PictureFormat::kUnknown;
}

PictureOutcome ReadPicture(PictureFormat format, PictureInput& input) {
  // Nothing of the file before shows: no size until the picture gives one,
  // white where no pixel lands (the margins, a picture cut short).
  input.state.width = input.state.height = 0;
  input.state.all_grey = false;
  switch (format) {
    case PictureFormat::kPng: return ReadPng(input);
    case PictureFormat::kJpeg: return ReadJpeg(input);
    case PictureFormat::kWebp: return ReadWebp(input);
    case PictureFormat::kUnknown:
    case PictureFormat::kGif: break;
  }
  return {Status::kNotGif, {}};
}

}  // namespace tessella
