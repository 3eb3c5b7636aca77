#!/usr/bin/env bash
# Installs what is missing, builds, and runs the demo: a small Java 17
# application whose methods are counted by an ASM transformer plugged into
# quib; the table of the most-called methods follows the application's output.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build build -j2 > /dev/null
JAVA=/usr/lib/jvm/java-17-openjdk-amd64/bin/java exec examples/run-demo.sh build
