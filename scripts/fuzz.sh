#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, with AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for SECONDS (default 60), seeded
# with real class files, configurations and agent manifests. The fuzzers run as the
# unprivileged user "nobody" in a scratch directory: a fuzzed configuration
# names files to log to, and must not reach the system's.
set -euo pipefail
seconds="${1:-60}"
cd "$(dirname "$0")/.."
root="$(pwd)"
scripts/install-deps.sh clang libclang-rt-14-dev cmake make openjdk-17-jdk-headless pkg-config libminizip-dev
if [ ! -f build/test-classes/.stamp ] || [ ! -f build/tests/test-loaders/.stamp ]; then
  echo "fuzz.sh: the seeds come from the main build; run scripts/test.sh (or build build/) first" >&2
  exit 1
fi
cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DQUIB_FUZZ=ON -DQUIB_TESTS=OFF > /dev/null
cmake --build build-fuzz -j2 --target FuzzConfig FuzzClass FuzzManifest

work="$(mktemp -d /tmp/quib-fuzz.XXXXXX)"
mkdir -p "$work/config" "$work/class" "$work/manifest" "$work/artifacts"
cp fuzz/seeds/config/* examples/demo.properties.in "$work/config/"
cp fuzz/seeds/manifest/* "$work/manifest/"
find build/test-classes build/tests/test-loaders build/tests/test-apps build/java-classes -name '*.class' \
  -exec cp {} "$work/class/" \; 2>/dev/null || true
cp build-fuzz/FuzzConfig build-fuzz/FuzzClass build-fuzz/FuzzManifest "$work/"
chown -R nobody "$work"
chmod 755 "$work"

status=0
for target in FuzzConfig FuzzClass FuzzManifest; do
  corpus="$work/config"
  [ "$target" = FuzzClass ] && corpus="$work/class"
  [ "$target" = FuzzManifest ] && corpus="$work/manifest"
  echo "== $target for ${seconds}s"
  if ! (cd "$work" && setpriv --reuid=nobody --regid=nogroup --clear-groups \
        ./"$target" -max_total_time="$seconds" -close_fd_mask=3 -rss_limit_mb=4096 \
        -artifact_prefix="$work/artifacts/" "$corpus" 2>&1 | tail -n 5); then
    status=1
  fi
done
if ls "$work/artifacts"/* > /dev/null 2>&1; then
  echo "fuzz.sh: crashes found, kept in $work/artifacts:" >&2
  ls "$work/artifacts" >&2
  status=1
elif [ $status -eq 0 ]; then
  rm -rf "$work"
fi
exit $status
