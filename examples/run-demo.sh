#!/usr/bin/env bash
# Runs the demo application under the agent. Arguments: the build directory,
# and --attach to start the application plain and attach quib to it while it
# runs (quibattach), so that its second run is instrumented.
set -euo pipefail
build="$(cd "${1:-build}" && pwd)"
java="${JAVA:-java}"
if [ "${2:-}" != --attach ]; then
  exec "$java" \
    -agentpath:"$build/libquibjvmti.so=$build/examples/demo.properties" \
    -Xbootclasspath/a:"$build/examples/quib-demo-runtime.jar" \
    -Dcom.orx.bramel.quib.injector.transformers=quibdemo.agent.CallCountingTransformer \
    -cp "$build/examples/quib-demo-app.jar" \
    demoapp.Main
fi

# The counter the instrumented code calls is on the boot class path from the
# start; quib itself comes later.
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkfifo "$work/input"
# The output file exists before tail follows it: the application's shell
# opens its redirections only once this script opens the pipe for writing.
: > "$work/output"
"$java" -Xbootclasspath/a:"$build/examples/quib-demo-runtime.jar" -cp "$build/examples/quib-demo-app.jar" \
  demoapp.Main --wait > "$work/output" < "$work/input" &
app=$!
exec 3> "$work/input"
tail -n +1 -f "$work/output" --pid "$app" &
for _ in $(seq 600); do
  grep -q "waiting for a line" "$work/output" && break
  sleep 0.1
done
echo "== attaching quib to process $app"
"$build/quibattach" "$app" "$build/examples/demo.properties" quibdemo.agent.CallCountingTransformer
echo "== the same work again, instrumented"
echo go >&3
exec 3>&-
wait "$app"
