// The PNG reader alone (see picture_fuzz.h).
#include "tests/fuzz/picture_fuzz.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  picture_fuzz::SetUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  picture_fuzz::Check(tessella::ReadPng, data, size);
  return 0;
}
