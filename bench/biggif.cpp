// biggif PATH WIDTH HEIGHT COLOURS [interlaced]: writes a photo-like GIF of any
// size a row at a time, so that no whole picture is held (16000 x 16000 included).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/pictures.h"

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: biggif PATH WIDTH HEIGHT COLOURS [interlaced]\n");
    return 1;
  }
  const int width = std::atoi(argv[2]), height = std::atoi(argv[3]), colours = std::atoi(argv[4]);
  const bool interlaced = argc > 5 && std::string(argv[5]) == "interlaced";
  if (width < 1 || width > 65535 || height < 1 || height > 65535 || (colours != 4 && colours != 256)) {
    std::fprintf(stderr, "biggif: sizes 1 to 65535, colours 4 or 256\n");
    return 1;
  }
  if (!bench::WritePhotoGif(argv[1], width, height, colours, interlaced)) {
    std::fprintf(stderr, "biggif: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
