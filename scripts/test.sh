#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the whole test suite:
# the fuzz targets (60 s each under CI, QUIB_FUZZ_SECONDS to change), the
# engine's tests that need no JVM under AddressSanitizer and
# UndefinedBehaviorSanitizer, and then every test of the main build.
set -euo pipefail
if ! printenv PATH > /dev/null; then
  export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
fi
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/install-deps.sh clang libclang-rt-14-dev
scripts/fetch-test-jars.sh build/test-jars

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DQUIB_WERROR=ON
cmake --build build -j2

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DQUIB_SANITIZE=ON -DQUIB_WERROR=ON
cmake --build build-asan -j2

if [ -n "${CI:-}" ]; then
  fuzz_seconds="${QUIB_FUZZ_SECONDS:-60}"
else
  fuzz_seconds="${QUIB_FUZZ_SECONDS:-10}"
fi
scripts/fuzz.sh "$fuzz_seconds"

echo "== engine tests under AddressSanitizer and UndefinedBehaviorSanitizer"
(cd build-asan && ctest --output-on-failure -j2)

echo "== all tests"
cd build
ctest --output-on-failure -j2
