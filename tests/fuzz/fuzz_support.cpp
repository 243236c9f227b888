/*
 * Holds the replay flag and the failure exit behind FUZZ_CHECK.
 */
#include <cstdio>
#include <cstdlib>

#include "tests/fuzz/fuzz_target.h"

bool fuzz_replay = false;

void FuzzFailure(const char* what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}
