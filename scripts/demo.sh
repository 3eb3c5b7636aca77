#!/usr/bin/env bash
# Installs what is missing, builds, and runs the demo: a small Java 17
# application whose methods are counted by an ASM transformer plugged into
# quib; the table of the most-called methods follows the application's output.
# With --attach the application first runs plain and quib is attached to it
# while it runs (quibattach); its second run is counted.
set -euo pipefail
if ! printenv PATH > /dev/null; then
  export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
fi
cd "$(dirname "$0")/.."
scripts/install-deps.sh
echo "demo.sh: building quib in build/ (a few minutes the first time; quiet until the demo runs)" >&2
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build build -j2 > /dev/null
JAVA=/usr/lib/jvm/java-17-openjdk-amd64/bin/java exec examples/run-demo.sh build "$@"
