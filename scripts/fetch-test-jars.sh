#!/usr/bin/env bash
# Fetches from Maven Central, into the given directory, the agent jars that
# some tests run as a user would download them (JaCoCo's runtime agent, the
# OpenTelemetry Java agent); Maven is installed with apt-get when missing. A
# jar that cannot be fetched is left out, and the tests that need it say that
# they skip.
set -euo pipefail
if ! printenv PATH > /dev/null; then
  export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
fi
dir=$1
mkdir -p "$dir"
"$(dirname "$0")/install-deps.sh" maven
# group:name:version:jar[:classifier]
for artifact in org.jacoco:org.jacoco.agent:0.8.15:jar:runtime \
    io.opentelemetry.javaagent:opentelemetry-javaagent:2.33.1:jar; do
  IFS=: read -r group name version _ classifier <<< "$artifact"
  jar="$dir/$name-$version${classifier:+-$classifier}.jar"
  [ -s "$jar" ] && continue
  if ! mvn -q -B dependency:copy -Dartifact="$artifact" -DoutputDirectory="$dir" > "$dir/mvn-$name.log" 2>&1; then
    echo "fetch-test-jars: $artifact cannot be fetched (see $dir/mvn-$name.log); the tests that need it skip"
  fi
done
