// giflib_decode [--repeat N] FILE...: decodes every image of every file with
// giflib, a row at a time through DGifGetLine, and nothing else (the whole list
// N times with --repeat). Prints the pixels decoded and a checksum; exit status
// 1 when a file could not be read or decoded.
#include <gif_lib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct Totals {
  std::uint64_t checksum = 0;
  std::uint64_t pixels = 0;
};

bool SkipExtension(GifFileType* gif) {
  int code = 0;
  GifByteType* block = nullptr;
  if (DGifGetExtension(gif, &code, &block) != GIF_OK) return false;
  while (block != nullptr) {
    if (DGifGetExtensionNext(gif, &block) != GIF_OK) return false;
  }
  return true;
}

bool DecodeImage(GifFileType* gif, std::vector<GifPixelType>& row, Totals& totals) {
  if (DGifGetImageDesc(gif) != GIF_OK) return false;
  const int width = gif->Image.Width, height = gif->Image.Height;
  if (width <= 0) return true;
  row.resize(static_cast<std::size_t>(width));
  for (int y = 0; y < height; ++y) {
    if (DGifGetLine(gif, row.data(), width) != GIF_OK) return false;
    totals.checksum += row[static_cast<std::size_t>(width - 1)];
    totals.pixels += static_cast<std::uint64_t>(width);
  }
  return true;
}

bool Decode(const char* path, std::vector<GifPixelType>& row, Totals& totals) {
  int error = 0;
  GifFileType* gif = DGifOpenFileName(path, &error);
  if (gif == nullptr) return false;
  bool ok = true;
  for (GifRecordType type = UNDEFINED_RECORD_TYPE; ok && type != TERMINATE_RECORD_TYPE;) {
    ok = DGifGetRecordType(gif, &type) == GIF_OK;
    if (ok && type == EXTENSION_RECORD_TYPE) ok = SkipExtension(gif);
    if (ok && type == IMAGE_DESC_RECORD_TYPE) ok = DecodeImage(gif, row, totals);
  }
  DGifCloseFile(gif, &error);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<GifPixelType> row;
  Totals totals;
  int status = 0;
  int first = 1, repeat = 1;
  if (argc > 2 && std::strcmp(argv[1], "--repeat") == 0) {
    repeat = std::atoi(argv[2]);
    first = 3;
  }
  for (int round = 0; round < repeat; ++round) {
    for (int i = first; i < argc; ++i) {
      if (!Decode(argv[i], row, totals)) {
        std::fprintf(stderr, "giflib_decode: %s: failed\n", argv[i]);
        status = 1;
      }
    }
  }
  std::printf("%llu pixels, checksum %llu\n", static_cast<unsigned long long>(totals.pixels),
              static_cast<unsigned long long>(totals.checksum));
  return status;
}
