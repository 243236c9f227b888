#!/usr/bin/env bash
# Builds the programs and the unit tests for 64-bit ARM (aarch64) with Debian's
# cross compiler, and runs the unit tests under qemu-user: the code builds and
# its tests pass on a target without SSE2, where tessella/lanes.h gives the
# portable lanes. Installs what is missing (Debian, root or sudo): the cross
# compiler, qemu-user, and giflib, GoogleTest and the picture libraries for
# arm64 (multiarch).
# Usage: scripts/cross.sh [build folder] (default build-aarch64)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build-aarch64}
triple=aarch64-linux-gnu
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive

need=()
command -v $triple-g++ >/dev/null || need+=(g++-$triple)
command -v qemu-aarch64 >/dev/null || need+=(qemu-user)
command -v cmake >/dev/null || need+=(cmake)
command -v ninja >/dev/null || need+=(ninja-build)
[ -f /usr/lib/$triple/libgif.a ] || need+=(libgif-dev:arm64)
[ -f /usr/lib/$triple/libgtest.a ] || need+=(libgtest-dev:arm64)
# The picture libraries the readers and the PNG sheets use, for arm64.
[ -f /usr/lib/$triple/libpng16.a ] || need+=(libpng-dev:arm64)
[ -f /usr/lib/$triple/libjpeg.a ] || need+=(libjpeg62-turbo-dev:arm64)
[ -f /usr/lib/$triple/libwebp.a ] || need+=(libwebp-dev:arm64)
[ -f /usr/lib/$triple/libz.a ] || need+=(zlib1g-dev:arm64)
if [ ${#need[@]} -gt 0 ]; then
  echo "Installing: ${need[*]}"
  dpkg --print-foreign-architectures | grep -qx arm64 || $sudo dpkg --add-architecture arm64
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi

# Every program linked statically: qemu-user 7.2 hangs in the child of a
# fork() made by a dynamically linked guest, and its -L prefix for the dynamic
# loader would also stand in for / when the name routines read it. Tests are
# discovered when run, so the build itself runs no ARM program but the table
# maker, through the emulator.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSELLA_WERROR=ON \
  -DCMAKE_SYSTEM_NAME=Linux -DCMAKE_SYSTEM_PROCESSOR=aarch64 -DCMAKE_CXX_COMPILER=$triple-g++ \
  -DTESSELLA_STATIC=OFF -DCMAKE_EXE_LINKER_FLAGS=-static -DGIF_LIBRARY=/usr/lib/$triple/libgif.a \
  -DTESSELLA_PNG_LIBRARY=/usr/lib/$triple/libpng16.a -DTESSELLA_JPEG_LIBRARY=/usr/lib/$triple/libjpeg.a \
  -DTESSELLA_WEBP_LIBRARY=/usr/lib/$triple/libwebp.a -DTESSELLA_ZLIB_LIBRARY=/usr/lib/$triple/libz.a \
  -DCMAKE_CROSSCOMPILING_EMULATOR=qemu-aarch64 \
  -DCMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE=PRE_TEST >/dev/null

# The unit tests, less those that start the built programs: a program that an
# emulated test starts runs natively, which an ARM program cannot (without
# binfmt_misc). The programs are run under the emulator below instead.
unit=() skipped=()
for source in tests/unit/*_test.cpp; do
  name=$(basename "$source" .cpp)
  if grep -q '_BINARY\|RunTessella\|TessellaRun' "$source"; then skipped+=("$name"); else unit+=("$name"); fi
done
echo "aarch64: unit tests that start the built programs, native only: ${skipped[*]}"
# (The linker's notes on GoogleTest's name look-ups in a static program go to the log.)
cmake --build "$build" --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-8}" \
  --target tessella speclist lutmaker tessella_lut "${unit[@]}" > "$build/build.log" 2>&1 ||
  { tail -n 40 "$build/build.log"; exit 1; }

# Timing stress tests, which need real CPUs to hold one another back, run
# natively only.
native_only='-Crew.ASecondAttemptAtAFileLeavesTheSheetsUnchanged'
failed=0
for name in "${unit[@]}"; do
  log=$build/tests/$name.log
  if qemu-aarch64 "$build/tests/$name" --gtest_filter="$native_only" >"$log" 2>&1; then
    echo "aarch64 $name: $(grep -o '[0-9]* tests\? from [0-9]* test suites\? ran' "$log")"
  else
    echo "aarch64 $name: FAILED"
    grep -E '^\[  FAILED  \]|Failure' "$log" | head -n 20 || true
    failed=$((failed + 1))
  fi
done

# The programs: the sample set's sheets by the ARM build are byte for byte
# those of a native build, in colour, grey, sharpened and flat.
native=$build/native
cmake -S . -B "$native" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSELLA_TESTS=OFF >/dev/null
cmake --build "$native" --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-8}" --target tessella tessella_lut samplegen >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$native/tools/samplegen" "$work/samples" >/dev/null
qemu-aarch64 "$build/speclist/speclist" "$work/samples/*.gif" > "$work/names"
for options in "" "/GREY=4 /SHARPEN" "/FLAT /ROWS=4"; do
  for side in native arm; do
    mkdir -p "$work/$side"
    program=("$PWD/$native/tessella/tessella")
    [ $side = arm ] && program=(qemu-aarch64 "$PWD/$build/tessella/tessella")
    # shellcheck disable=SC2086
    (cd "$work/$side" && "${program[@]}" sheet001 $options < "$work/names" > /dev/null)
  done
  if [ -s "$work/arm/sheet001.gif" ] && diff -r "$work/native" "$work/arm" >/dev/null; then
    echo "aarch64 tessella ${options:-(colour)}: $(ls "$work/arm" | wc -l) sheets, the same bytes as native"
  else
    echo "aarch64 tessella ${options:-(colour)}: FAILED, the sheets differ from native"
    failed=$((failed + 1))
  fi
  rm -rf "$work/native" "$work/arm"
done

echo "aarch64: $((${#unit[@]} + 3 - failed)) passed, $failed failed"
[ "$failed" -eq 0 ]
