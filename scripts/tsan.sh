#!/usr/bin/env bash
# The whole test suite built with clang under ThreadSanitizer: the workers of
# /JOBS=n and the loop that writes their cells share nothing unguarded. The
# end-to-end tests run the sanitized programs, so a race there is a report on
# their error stream and a failed comparison. Any finding fails.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
CC=clang CXX=clang++ cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTESSELLA_WERROR=ON -DTESSELLA_SANITIZE=thread -DTESSELLA_FUZZ=OFF >/dev/null
cmake --build build-tsan

# Budgets and huge requests rely on failed allocations returning null.
export TSAN_OPTIONS="halt_on_error=1:exitcode=66:allocator_may_return_null=1:second_deadlock_stack=1"
ctest --test-dir build-tsan --output-on-failure -j "${TSAN_JOBS:-$(nproc)}"
