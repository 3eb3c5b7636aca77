#!/usr/bin/env bash
# Runs the README's first example exactly as written (the first indented
# block under "## Instrument your own application"), from a directory whose
# build/ is this build: the program's output must be its own, and quib silent.
# Arguments: the source directory and the build directory.
set -euo pipefail
source_dir="$1"
build_dir="$2"
example="$("$(dirname "$0")/readme_block.sh" "$source_dir/README.md" "## Instrument your own application")"
if [ -z "$example" ]; then
  echo "no example found in the README"
  exit 1
fi
work="$(mktemp -d)"
trap 'rm -rf "$work" /tmp/quib.properties' EXIT
ln -s "$build_dir" "$work/build"
cd "$work"
bash -euo pipefail -c "$example" > "$work/out" 2> "$work/err"
java -cp build/examples/quib-demo-app.jar demoapp.Main > "$work/plain"
if ! cmp -s "$work/out" "$work/plain" || [ -s "$work/err" ]; then
  echo "the example printed:"
  cat "$work/out" "$work/err"
  exit 1
fi
echo "OK: the README's first example is silent"
