#!/usr/bin/env bash
# Runs the README's JaCoCo recipe exactly as written (the first indented block
# under "### Code coverage with JaCoCo"), from a directory whose build/ is
# this build, then the same application under -javaagent: the coverage
# reports must agree and quib must be silent. Skips (status 77) when Maven
# Central cannot be reached. Arguments: the source directory and the build
# directory.
set -euo pipefail
source_dir="$1"
build_dir="$2"
recipe="$("$(dirname "$0")/readme_block.sh" "$source_dir/README.md" "### Code coverage with JaCoCo")"
if [ -z "$recipe" ]; then
  echo "no recipe found in the README"
  exit 1
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
ln -s "$build_dir" "$work/build"
cd "$work"
mkdir -p jacoco
if ! mvn -q -B dependency:copy -Dartifact=org.jacoco:org.jacoco.cli:0.8.15:jar:nodeps -DoutputDirectory=jacoco \
    > mvn.log 2>&1; then
  echo "skipped: Maven Central cannot be reached (see mvn.log)"
  exit 77
fi
bash -euo pipefail -c "$recipe" > out 2> err
java -cp build/examples/quib-demo-app.jar demoapp.Main > plain
# The application's own output is all there (Maven and the report tool
# print their own lines too), and quib says nothing.
while IFS= read -r line; do
  if ! grep -Fq -- "$line" out; then
    echo "the application's line '$line' is missing; the recipe printed:"
    cat out err
    exit 1
  fi
done < plain
if grep -qi quib out err; then
  echo "quib spoke:"
  cat out err
  exit 1
fi
# The same under -javaagent.
java -javaagent:jacoco/org.jacoco.agent-0.8.15-runtime.jar=destfile=$PWD/jdk.exec,includes=demoapp.* \
  -cp build/examples/quib-demo-app.jar demoapp.Main > /dev/null
java -jar jacoco/org.jacoco.cli-0.8.15-nodeps.jar report jdk.exec --classfiles build/examples/quib-demo-app.jar \
  --csv jdk.csv > /dev/null
if ! grep -q '^[^,]*,demoapp,' jacoco/report.csv || ! cmp -s jacoco/report.csv jdk.csv; then
  echo "the reports differ (quib, then -javaagent):"
  cat jacoco/report.csv jdk.csv
  exit 1
fi
echo "OK: the README's JaCoCo recipe gives -javaagent's report ($(grep -c ',demoapp' jacoco/report.csv) classes)"
