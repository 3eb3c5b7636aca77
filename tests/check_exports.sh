#!/bin/sh
# Lists the dynamic symbols that libquib.so defines and compares them with the
# engine's entry points and natives.
lib="$1"
expected="$(dirname "$0")/expected_exports.txt"
actual=$(nm -D --defined-only "$lib" | awk '{print $3}' | sort)
if [ "$actual" != "$(sort "$expected")" ]; then
  echo "libquib.so exports differ from $expected:"
  echo "$actual"
  exit 1
fi
echo "exports match"
