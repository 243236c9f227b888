#!/usr/bin/env bash
# Builds the programs, makes the sample images in samples/, and turns them into
# colour sheets and grey sheets in sheets/ (COLOUR001.GIF, GREY001.GIF, ...).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build >/dev/null
rm -rf samples sheets
mkdir sheets
build/tools/samplegen samples
build/speclist/speclist 'samples/*.gif' | build/tessella/tessella sheets/colour001
build/speclist/speclist 'samples/*.gif' | build/tessella/tessella sheets/grey001 /GREY=4 /SHARPEN
ls -l sheets
