#!/usr/bin/env bash
# The whole test suite built with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer (the fuzz targets are built alongside, for
# scripts/fuzz.sh, and their corpus and crashers replay as tests), then
# valgrind memcheck on end-to-end runs of the sample set with the release
# build. Any finding fails.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
CC=clang CXX=clang++ cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTESSELLA_WERROR=ON -DTESSELLA_SANITIZE=address,undefined -DTESSELLA_FUZZ=ON >/dev/null
cmake --build build-sanitize

# The program relies on failed allocations returning null (memory budgets,
# huge requests); the one known leak is giflib's own (see lsan.supp).
export ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=1:abort_on_error=0
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir build-sanitize --output-on-failure -j "$(nproc)"

# valgrind: the release build of the programs over the sample set, colour,
# grey, first frames and flat sheets, each also with every sample line paged.
# Linked dynamically, so that memcheck can watch every allocation.
cmake -S . -B build-valgrind -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSELLA_WERROR=ON \
  -DTESSELLA_STATIC=OFF -DTESSELLA_TESTS=OFF >/dev/null
cmake --build build-valgrind >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
build-valgrind/tools/samplegen "$work/samples" >/dev/null
memcheck=(valgrind --quiet --leak-check=full --show-leak-kinds=all
          --errors-for-leak-kinds=all --error-exitcode=99)
"${memcheck[@]}" build-valgrind/speclist/speclist "$work/samples/*.gif" > "$work/names"
for options in "colour001 /SHARPEN" "grey001 /GREY=4" "frame001 /FRAME=1" \
    "flat001 /FLAT /ROWS=4"; do
  for far in "" 32768; do
    (cd "$work" && TEMP="$work" TESSELLA_FAR_LIMIT="$far" \
       "${memcheck[@]}" "$OLDPWD/build-valgrind/tessella/tessella" $options < names > /dev/null)
    echo "valgrind: tessella $options${far:+ (paged)}: no errors, no leaks"
  done
done
