#!/usr/bin/env bash
# Installs what is missing (Debian packages; needs root or sudo).
#   deps.sh          what the build, the tests, the benchmarks and fuzzing need
#   deps.sh --build  only what the programs and the sample maker need: a C++20
#                    compiler, CMake, Ninja or Make, libjpeg-turbo, libpng, libwebp
#                    and zlib (their static archives) for the PNG, JPEG and WebP
#                    readers, and giflib for the sample maker
set -euo pipefail

need=()
# The programs and the sample maker.
command -v c++ >/dev/null || command -v g++ >/dev/null || command -v clang++ >/dev/null ||
  need+=(g++)
command -v cmake >/dev/null || need+=(cmake)
command -v ninja >/dev/null || command -v make >/dev/null || need+=(make)
[ -f /usr/include/gif_lib.h ] || need+=(libgif-dev)
[ -f /usr/include/jpeglib.h ] || need+=(libjpeg62-turbo-dev)
[ -f /usr/include/png.h ] || need+=(libpng-dev)
[ -f /usr/include/webp/decode.h ] || need+=(libwebp-dev)
[ -f /usr/include/zlib.h ] || need+=(zlib1g-dev)

if [ "${1:-}" != "--build" ]; then
  # The tests, the benchmarks, the sanitizer and fuzzing runs.
  command -v ninja >/dev/null || need+=(ninja-build)
  [ -d /usr/include/gtest ] || need+=(libgtest-dev)
  [ -d /usr/include/benchmark ] || need+=(libbenchmark-dev)
  command -v clang++ >/dev/null || need+=(clang)
  [ -x /usr/bin/convert ] && /usr/bin/convert -version 2>/dev/null | grep -q ImageMagick || need+=(imagemagick)
  command -v gifsicle >/dev/null || need+=(gifsicle)
  /usr/bin/python3 -c 'import PIL' 2>/dev/null || need+=(python3-pil)
  # The 5x8 font the caption glyphs beyond ASCII come from, read back by the tests.
  [ -f /usr/share/fonts/X11/misc/5x8.pcf.gz ] || need+=(xfonts-base)
  /usr/bin/python3 -c 'import numpy' 2>/dev/null || need+=(python3-numpy)
  # The thumbnailers the benchmarks compare with.
  command -v vipsthumbnail >/dev/null || need+=(libvips-tools)
  command -v gm >/dev/null || need+=(graphicsmagick)
  command -v valgrind >/dev/null || need+=(valgrind)
  [ -x /usr/bin/time ] || need+=(time)
  command -v groff >/dev/null || need+=(groff-base)
  command -v man >/dev/null || need+=(man-db)
  command -v chromium >/dev/null || need+=(chromium)
  command -v parallel >/dev/null || need+=(parallel)
fi

install() {
  [ $# -eq 0 ] && return 0
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "Installing: $*"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "$@"
}

install "${need[@]}"
# libFuzzer for the fuzz targets: the runtime of the clang now installed.
if [ "${1:-}" != "--build" ]; then
  [ -e "$(clang++ -print-runtime-dir)/libclang_rt.fuzzer-x86_64.a" ] ||
    install "libclang-rt-$(clang++ -dumpversion | cut -d. -f1)-dev"
fi
