// tessella_decode FILE...: decodes every image of every file with the sheet
// maker's LZW decoder and nothing else (no shrinking), for timing beside
// giflib_decode. Prints the pixels decoded and a checksum; exit status 1 when a
// file could not be read or decoded.
#include <cstdint>
#include <cstdio>
#include <memory>

#include "host/memory.h"
#include "tessella/decoder.h"
#include "tessella/input_stream.h"

namespace {

class LineCounter : public LineConsumer {
 public:
  int out_line(const std::uint8_t* pixelbuf, int linelen) override {
    checksum += pixelbuf[linelen - 1];
    pixels += static_cast<std::uint64_t>(linelen);
    return 0;
  }
  std::uint64_t checksum = 0;
  std::uint64_t pixels = 0;
};

bool SkipTable(InputStream& stream, std::uint8_t packed) {
  return !(packed & 0x80) || stream.Skip(3u << ((packed & 7) + 1));
}

// Sub-blocks up to and including the terminator.
void SkipSubBlocks(InputStream& stream) {
  for (int length = stream.Get(); length > 0; length = stream.Get()) {
    if (!stream.Skip(static_cast<std::size_t>(length))) return;
  }
}

bool Decode(const char* path, LzwDecoder& state, host::Heap& heap, LineCounter& lines) {
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return false;
  auto stream = std::make_unique<InputStream>(file);
  bool ok = stream->Skip(10);
  const std::uint8_t screen = stream->Byte();
  ok = ok && stream->Skip(2) && SkipTable(*stream, screen);
  while (ok) {
    const int block = stream->Get();
    if (block == 0x21) {
      stream->Get();
      SkipSubBlocks(*stream);
    } else if (block == 0x2C) {
      ok = stream->Skip(4);
      const int width = stream->Word();
      ok = ok && stream->Skip(2);
      ok = ok && SkipTable(*stream, stream->Byte());
      ok = ok && decoder(state, *stream, heap, lines, width) == kDecodeOk;
      SkipSubBlocks(*stream);  // what follows the end code
    } else {
      break;  // the trailer, or the end of the file
    }
  }
  std::fclose(file);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  auto state = std::make_unique<LzwDecoder>();
  host::Heap heap;
  LineCounter lines;
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    if (!Decode(argv[i], *state, heap, lines)) {
      std::fprintf(stderr, "tessella_decode: %s: failed\n", argv[i]);
      status = 1;
    }
  }
  std::printf("%llu pixels, checksum %llu\n", static_cast<unsigned long long>(lines.pixels),
              static_cast<unsigned long long>(lines.checksum));
  return status;
}
