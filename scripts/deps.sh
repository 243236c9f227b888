#!/usr/bin/env bash
# Installs what the build, the tests and the demo need when it is missing
# (Debian packages; needs root or sudo). The programs themselves need only a
# C++20 compiler and CMake.
set -euo pipefail

need=()
[ -f /usr/include/gif_lib.h ] || need+=(libgif-dev)
[ -d /usr/include/gtest ] || need+=(libgtest-dev)
[ -d /usr/include/benchmark ] || need+=(libbenchmark-dev)
command -v ninja >/dev/null || need+=(ninja-build)
command -v cmake >/dev/null || need+=(cmake)
command -v clang++ >/dev/null || need+=(clang)
[ -x /usr/bin/convert ] && /usr/bin/convert -version 2>/dev/null | grep -q ImageMagick || need+=(imagemagick)
command -v gifsicle >/dev/null || need+=(gifsicle)
/usr/bin/python3 -c 'import PIL' 2>/dev/null || need+=(python3-pil)
command -v valgrind >/dev/null || need+=(valgrind)
[ -x /usr/bin/time ] || need+=(time)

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
[ -e "$(clang++ -print-runtime-dir)/libclang_rt.fuzzer-x86_64.a" ] ||
  install "libclang-rt-$(clang++ -dumpversion | cut -d. -f1)-dev"
