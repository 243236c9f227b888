// The entry points every fuzz target defines, shared by libFuzzer and the replay program.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

// True in the replay program, false under libFuzzer.
extern bool fuzz_replay;

// A broken invariant: printed and aborted, so libFuzzer keeps the input as a crash
// and the replay program fails.
[[noreturn]] void FuzzFailure(const char* what);
#define FUZZ_CHECK(condition) \
  ((condition) ? static_cast<void>(0) : FuzzFailure(__FILE__ ": " #condition))
