// The JPEG reader alone (see picture_fuzz.h).
#include "tests/fuzz/picture_fuzz.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  picture_fuzz::SetUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  picture_fuzz::Check(tessella::ReadJpeg, data, size);
  return 0;
}
