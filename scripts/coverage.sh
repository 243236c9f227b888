#!/usr/bin/env bash
# Line and branch coverage of the GIF reader, the decoder, the input stream, the
# line sink and the line store, from a clang coverage build: first what the fuzz
# replays reach (committed corpus, crashers, the hand-made bad inputs and the
# sample maker's images), then that together with the bad-input and fault tests
# (which run the program itself). Not part of CI: run by hand, e.g. after a
# fuzzing run. Usage: scripts/coverage.sh [build folder] (default build-coverage)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build-coverage}
flags="-fprofile-instr-generate -fcoverage-mapping"
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" -DCMAKE_SHARED_LINKER_FLAGS="$flags" >/dev/null
cmake --build "$build" --target fuzz_file_replay fuzz_lzw_replay samplegen tessella \
  bad_input_test faults_test >/dev/null

profiles=$(mktemp -d)
trap 'rm -rf "$profiles"' EXIT
mkdir "$profiles/fuzz" "$profiles/tests"
LLVM_PROFILE_FILE=/dev/null "$build/tools/samplegen" "$profiles/samples" >/dev/null
LLVM_PROFILE_FILE="$profiles/fuzz/%p.profraw" "$build/tests/fuzz/fuzz_file_replay" \
  tests/fuzz/corpus/file tests/fuzz/crashers/file tests/data/bad "$profiles/samples" >/dev/null 2>&1
LLVM_PROFILE_FILE="$profiles/fuzz/%p.profraw" "$build/tests/fuzz/fuzz_lzw_replay" \
  tests/fuzz/corpus/lzw tests/fuzz/crashers/lzw >/dev/null 2>&1
# %m keeps the fault injector's own profile apart; the runs under a file size
# limit leave cut-off profiles, which the merge passes over.
for test in bad_input_test faults_test; do
  LLVM_PROFILE_FILE="$profiles/tests/%m-%p.profraw" "$build/tests/$test" >/dev/null 2>&1
done

sources=(tessella/gif_reader.cpp tessella/decoder.cpp tessella/input_stream.cpp
         tessella/line_sink.cpp tessella/line_store.cpp)
objects=("$build/tests/fuzz/fuzz_file_replay" -object "$build/tests/fuzz/fuzz_lzw_replay")
llvm-profdata-14 merge -sparse "$profiles"/fuzz/*.profraw -o "$profiles/fuzz.profdata"
echo "Fuzz replays:"
llvm-cov-14 report "${objects[@]}" -instr-profile="$profiles/fuzz.profdata" "${sources[@]}"
llvm-profdata-14 merge -sparse -failure-mode=all "$profiles"/fuzz/*.profraw \
  "$profiles"/tests/*.profraw -o "$profiles/all.profdata" 2>/dev/null
echo "Fuzz replays, bad-input and fault tests:"
llvm-cov-14 report "${objects[@]}" -object "$build/tessella/tessella" \
  -instr-profile="$profiles/all.profdata" "${sources[@]}"
