#!/usr/bin/env bash
# Runs the demo application under the agent. Argument: the build directory.
set -euo pipefail
build="$(cd "${1:-build}" && pwd)"
java="${JAVA:-java}"
exec "$java" \
  -agentpath:"$build/libquibjvmti.so=$build/examples/demo.properties" \
  -Xbootclasspath/a:"$build/examples/quib-demo-runtime.jar" \
  -Dcom.orx.bramel.quib.injector.transformers=quibdemo.agent.CallCountingTransformer \
  -cp "$build/examples/quib-demo-app.jar" \
  demoapp.Main
