// The floor of a JPEG thumbnailer: libjpeg-turbo's own decode of every file
// named on standard input at one DCT scale, every row read and nothing done
// with it, in one process (no start-up per file).
//   jpeg_floor EIGHTHS < NAMES
#include <cstdio>
// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  const int eighths = argc > 1 ? std::atoi(argv[1]) : 8;
  jpeg_decompress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  jpeg_create_decompress(&info);
  std::vector<JSAMPLE> row;
  unsigned long long rows = 0;
  for (std::string name; std::getline(std::cin, name);) {
    std::FILE* file = std::fopen(name.c_str(), "rb");
    if (file == nullptr) continue;
    jpeg_stdio_src(&info, file);
    jpeg_read_header(&info, TRUE);
    info.scale_num = static_cast<unsigned>(eighths);
    info.scale_denom = 8;
    jpeg_start_decompress(&info);
    row.resize(std::size_t{info.output_width} * static_cast<std::size_t>(info.output_components));
    JSAMPROW rows_out[1] = {row.data()};
    while (info.output_scanline < info.output_height) rows += jpeg_read_scanlines(&info, rows_out, 1);
    jpeg_finish_decompress(&info);
    std::fclose(file);
  }
  jpeg_destroy_decompress(&info);
  std::printf("%llu rows\n", rows);
  return 0;
}
