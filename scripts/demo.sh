#!/usr/bin/env bash
# Builds the programs, makes the sample images, and turns them into a colour
# sheet and a grey sheet (samples/colour001.gif, samples/grey001.gif).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build >/dev/null
rm -rf samples
build/tools/samplegen samples
build/speclist/speclist 'samples/*.gif' | build/tessella/tessella samples/colour001
build/speclist/speclist 'samples/*.gif' | build/tessella/tessella samples/grey001 /GREY=4 /SHARPEN
ls -l samples/COLOUR*.GIF samples/GREY*.GIF
