#!/usr/bin/env bash
# Builds the two programs and the sample maker (not the tests) in build-demo/,
# makes the sample images in samples/ (GIFs, and a few JPEG, PNG and WebP
# pictures), and turns them into colour sheets, grey sheets, flat colour sheets
# (one image each) and PNG sheets with their index (sheets/photos.tsv,
# sheets/photos.html) in sheets/. Needs a C++20 compiler, CMake, Ninja or Make,
# libjpeg-turbo, libpng, libwebp and zlib, and giflib for the sample maker;
# `scripts/deps.sh --build` installs what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh --build
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
cmake -S . -B build-demo "${generator[@]}" -DCMAKE_BUILD_TYPE=Release -DTESSELLA_TESTS=OFF >/dev/null
cmake --build build-demo --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" --target tessella speclist tessella_lut samplegen >/dev/null
rm -rf samples sheets
mkdir sheets
build-demo/tools/samplegen samples
build-demo/tools/samplegen --pictures samples
specs=('samples/*.jpeg' 'samples/*.png' 'samples/*.webp' 'samples/*.gif')
build-demo/speclist/speclist "${specs[@]}" | build-demo/tessella/tessella sheets/colour001
build-demo/speclist/speclist "${specs[@]}" | build-demo/tessella/tessella sheets/grey001 /GREY=4 /SHARPEN
build-demo/speclist/speclist "${specs[@]}" | build-demo/tessella/tessella sheets/flat001 /FLAT
build-demo/speclist/speclist "${specs[@]}" | build-demo/tessella/tessella sheets/photos001.png /INDEX
ls -l sheets
