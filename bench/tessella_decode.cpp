// tessella_decode [--digest] [--repeat N] FILE...: decodes every image of every file with the
// sheet maker's LZW decoder and nothing else (no shrinking), for timing beside
// giflib_decode. Prints the pixels decoded and a checksum; exit status 1 when a
// file could not be read or decoded. With --digest, prints for every image its
// decoder status, the bad-code count and a hash of every line handed out (length
// and pixels, in order), so that two builds of the decoder can be compared.
// --repeat decodes the whole list N times, so that the start of the process
// weighs little in a timing.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "host/memory.h"
#include "tessella/decoder.h"
#include "tessella/input_stream.h"

using namespace tessella;

namespace {

class LineCounter : public LineConsumer {
 public:
  Status TakeLine(const std::uint8_t* row, int count) override {
    checksum += row[count - 1];
    pixels += static_cast<std::uint64_t>(count);
    if (digest) {
      Mix(static_cast<std::uint32_t>(count));
      for (int i = 0; i < count; ++i) Mix(row[i]);
    }
    return Status::kOk;
  }
  // FNV-1a over 32-bit words.
  void Mix(std::uint32_t value) { hash = (hash ^ value) * 0x100000001B3ull; }

  bool digest = false;
  std::uint64_t hash = 0xCBF29CE484222325ull;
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
      if (!ok) break;
      const Status status = DecodeImage(state, *stream, heap, lines, width);
      if (lines.digest) {
        std::printf("%s: status %d, bad codes %d, hash %016llx\n", path, static_cast<int>(status),
                    state.bad_code_count, static_cast<unsigned long long>(lines.hash));
      }
      ok = status == Status::kOk;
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
  int first = 1;
  int repeat = 1;
  for (; first < argc && argv[first][0] == '-'; ++first) {
    if (std::strcmp(argv[first], "--digest") == 0) {
      lines.digest = true;
    } else if (std::strcmp(argv[first], "--repeat") == 0 && first + 1 < argc) {
      repeat = std::atoi(argv[++first]);
    }
  }
  for (int round = 0; round < repeat; ++round) {
    for (int i = first; i < argc; ++i) {
      state->bad_code_count = 0;
      if (!Decode(argv[i], *state, heap, lines)) {
        std::fprintf(stderr, "tessella_decode: %s: failed\n", argv[i]);
        status = 1;
      }
    }
  }
  std::printf("%llu pixels, checksum %llu\n", static_cast<unsigned long long>(lines.pixels),
              static_cast<unsigned long long>(lines.checksum));
  return status;
}
