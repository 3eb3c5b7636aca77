#!/usr/bin/env bash
# Benchmarks (figures only; nothing here fails on a time):
#  1. the engine per class, with Google Benchmark, over real class files from
#     the JDK's runtime image and the jars in /usr/share/java;
#  2. whole-JVM class loading: a program that loads 3,000 classes from the
#     jars in /usr/share/java, under (a) no agent, (b) the JDK's -javaagent
#     with a transformer that returns null, (c) quib with the loaded packages
#     excluded, (d) quib with every class going through the Java hook and a
#     transformer that returns null, (e) and (f) as (d) with the capabilities
#     of the Instrumentation (retransformation; redefinition and native
#     method prefixes); the variants alternate over ROUNDS rounds (default
#     10) and medians are reported;
#  3. JaCoCo's agent (Debian's, through the tests' agent jar) with its
#     includes on one small package: -javaagent against quib with that
#     package as its only include, for the class loading and start-up;
#  4. hello-world start-up (also with the three capabilities), against the
#     JDK's -javaagent on JDK 17 and 25 (a null agent, and AspectJ's weaver as
#     the README's agent example runs it), the class loader map's put/remove
#     pair, and the time quibattach takes against a program with thousands of
#     loaded classes;
#  5. the OpenTelemetry Java agent (2.33.1, from Maven Central) on the tests'
#     web application otelapp: start-up, request time, wall and CPU time
#     under (a) no agent, (b) -javaagent, (c) quib with the javaagent line
#     only, (d) (c) with the agents' filters narrowed to the JDK classes that
#     the agent instruments.
# The table is printed and written to build/bench/results.md.
set -euo pipefail
rounds="${ROUNDS:-10}"
classes="${CLASSES:-3000}"
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/install-deps.sh libbenchmark-dev time unzip
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DQUIB_BENCH=ON > /dev/null
cmake --build build -j2 > /dev/null

java_home=/usr/lib/jvm/java-17-openjdk-amd64
java="$java_home/bin/java"
out=build/bench
corpus="$out/corpus"
if [ ! -d "$corpus" ]; then
  mkdir -p "$corpus/jdk" "$corpus/jars"
  "$java_home/bin/jimage" extract --include 'regex:/java.base/.*' --dir "$corpus/jdk" "$java_home/lib/modules"
  for jar in guava commons-lang3 commons-io; do
    [ -f "/usr/share/java/$jar.jar" ] && unzip -q -o "/usr/share/java/$jar.jar" '*.class' -d "$corpus/jars/$jar" || true
  done
fi

echo "== Engine per class (Google Benchmark)"
QUIB_BENCH_CORPUS="$corpus" QUIB_BENCH_LOADER_CLASS=build/tests/test-loaders/loaders/TestLoader.class \
  "$out/engine_bench" --benchmark_format=csv --benchmark_min_time=1 > "$out/engine.csv" 2> "$out/engine.err"
cat "$out/engine.err"
"$out/jni_bench" --benchmark_format=csv > "$out/jni.csv" 2> /dev/null

# Configurations of the whole-JVM variants.
prefixes=$(for j in /usr/share/java/*.jar; do [ -L "$j" ] || unzip -Z1 "$j" 2>/dev/null; done |
  grep '\.class$' | grep / | cut -d/ -f1 | sort -u)
{
  echo "com.orx.bramel.quib.jvmpi.classpath=file:$(pwd)/build/quib.jar"
  echo "com.orx.bramel.quib.jvmpi.modernClassFiles=true"
  echo "com.orx.bramel.quib.jvmpi.instrumentDefineClass=false"
  for p in $prefixes; do echo "com.orx.bramel.quib.jvmpi.exclude=$p."; done
  echo "com.orx.bramel.quib.jvmpi.exclude=ClassLoadBench"
} > "$out/excluded.properties"
{
  echo "com.orx.bramel.quib.jvmpi.classpath=file:$(pwd)/build/quib.jar"
  echo "com.orx.bramel.quib.jvmpi.classpath=file:$(pwd)/$out/classes/"
  echo "com.orx.bramel.quib.jvmpi.modernClassFiles=true"
  echo "com.orx.bramel.quib.jvmpi.instrumentDefineClass=false"
} > "$out/included.properties"
# (d) with the capabilities of the Instrumentation: retransformation (a
# second JVMTI environment, the JVM keeps every class's bytes), and
# redefinition with native method prefixes.
cp "$out/included.properties" "$out/retransform.properties"
echo "com.orx.bramel.quib.jvmpi.canRetransformClasses=true" >> "$out/retransform.properties"
cp "$out/included.properties" "$out/redefine.properties"
echo "com.orx.bramel.quib.jvmpi.canRedefineClasses=true" >> "$out/redefine.properties"
echo "com.orx.bramel.quib.jvmpi.canSetNativeMethodPrefix=true" >> "$out/redefine.properties"

agent="$(pwd)/build/libquibjvmti.so"
variant_args() {
  case "$1" in
    a) echo "" ;;
    b) echo "-javaagent:$out/null-agent.jar" ;;
    c) echo "-agentpath:$agent=$out/excluded.properties" ;;
    d) echo "-agentpath:$agent=$out/included.properties -Dcom.orx.bramel.quib.injector.transformers=NullTransformer" ;;
    e) echo "-agentpath:$agent=$out/retransform.properties -Dcom.orx.bramel.quib.injector.transformers=NullTransformer" ;;
    f) echo "-agentpath:$agent=$out/redefine.properties -Dcom.orx.bramel.quib.injector.transformers=NullTransformer" ;;
  esac
}

echo "== Whole-JVM class loading: $classes classes, $rounds rounds"
: > "$out/jvm.txt"
for round in $(seq 1 "$rounds"); do
  for v in a b c d e f; do
    # shellcheck disable=SC2046
    /usr/bin/time -f "%e %M" -o "$out/time.txt" "$java" $(variant_args $v) -cp "$out/classes" \
      ClassLoadBench /usr/share/java "$classes" > "$out/run.txt"
    ms=$(sed -n 's/.* in \([0-9]*\) ms/\1/p' "$out/run.txt")
    loaded=$(sed -n 's/loaded \([0-9]*\) classes.*/\1/p' "$out/run.txt")
    read -r wall rss < "$out/time.txt"
    echo "$v $ms $wall $rss $loaded" >> "$out/jvm.txt"
  done
  echo "round $round done"
done

# Start-up: hello world without an agent (class data sharing on, and off),
# and under quib with define-class instrumentation off (the host's default;
# sharing on, and off) and on (the default rows, the map on the boot class
# path: early delivery, sharing off). The default filters include the hello class, so the hook is
# created in every quib variant, as for any application; quib off with
# sharing off against quib on shows what the early delivery and the map add.
{
  echo "com.orx.bramel.quib.jvmpi.classpath=file:$(pwd)/build/quib.jar"
} > "$out/startup-off.properties"
{
  cat "$out/startup-off.properties"
  echo "com.orx.bramel.quib.jvmpi.instrumentDefineClass=true"
} > "$out/startup-on.properties"
cp "$out/startup-off.properties" "$out/startup-caps.properties"
{
  echo "com.orx.bramel.quib.jvmpi.canRetransformClasses=true"
  echo "com.orx.bramel.quib.jvmpi.canRedefineClasses=true"
  echo "com.orx.bramel.quib.jvmpi.canSetNativeMethodPrefix=true"
} >> "$out/startup-caps.properties"
startup_args() {
  case "$1" in
    plain) echo "" ;;
    noshare) echo "-Xshare:off" ;;
    off) echo "-agentpath:$agent=$out/startup-off.properties" ;;
    offnoshare) echo "-Xshare:off -agentpath:$agent=$out/startup-off.properties" ;;
    on) echo "-agentpath:$agent=$out/startup-on.properties" ;;
    caps) echo "-agentpath:$agent=$out/startup-caps.properties" ;;
  esac
}
echo "== Start-up: hello world, $rounds rounds of 5 runs"
: > "$out/startup.txt"
for round in $(seq 1 "$rounds"); do
  for v in plain noshare off offnoshare on caps; do
    for run in 1 2 3 4 5; do
      start=$(date +%s%N)
      # shellcheck disable=SC2046
      "$java" $(startup_args $v) -cp "$out/classes" StartupHello > /dev/null 2>&1
      echo "$v $(( ($(date +%s%N) - start) / 1000 ))" >> "$out/startup.txt"
    done
  done
done
# Start-up against the JDK's own agent, on JDK 17 and on Temurin 25 where it
# is installed: hello world under (a) no agent, (b) -javaagent with a null
# transformer, (c) quib with every class excluded, (d) quib with the hook and
# a null transformer; and AspectJ's weaver (Debian's) under -javaagent and
# under quib as the README's agent example writes it. Goals: (d)-(a) at most
# half of (b)-(a), (c)-(a) at most 5 ms, the README's example within 5% of
# -javaagent's.
{
  echo "com.orx.bramel.quib.jvmpi.classpath=file:$(pwd)/build/quib.jar"
  echo "com.orx.bramel.quib.jvmpi.exclude="
} > "$out/startup-excluded.properties"
weaver=/usr/share/java/aspectjweaver.jar
{
  echo "com.orx.bramel.quib.jvmpi.classpath=file:$(pwd)/build/quib.jar"
  echo "com.orx.bramel.quib.jvmpi.javaagent=$weaver"
  echo "com.orx.bramel.quib.jvmpi.agentExclude="
  echo "com.orx.bramel.quib.jvmpi.agentInclude=StartupHello"
} > "$out/startup-weaver.properties"
jdk_startup_args() {
  case "$1" in
    a) echo "" ;;
    b) echo "-javaagent:$out/null-agent.jar" ;;
    c) echo "-agentpath:$agent=$out/startup-excluded.properties" ;;
    d) echo "-agentpath:$agent=$out/included.properties -Dcom.orx.bramel.quib.injector.transformers=NullTransformer" ;;
    weaver-javaagent) echo "-javaagent:$weaver" ;;
    weaver-quib) echo "-agentpath:$agent=$out/startup-weaver.properties" ;;
  esac
}
: > "$out/startup-jdk.txt"
for jdk in 17 25; do
  case $jdk in
    17) jdk_java="$java" ;;
    25) jdk_java="$(ls -d /usr/lib/jvm/temurin-25-jdk-* 2>/dev/null | head -1)/bin/java" ;;
  esac
  if [ ! -x "$jdk_java" ]; then
    echo "== Start-up against -javaagent on JDK $jdk: skipped, no such JDK"
    continue
  fi
  variants="a b c d"
  [ -f "$weaver" ] && variants="$variants weaver-javaagent weaver-quib"
  echo "== Start-up against -javaagent on JDK $jdk, $((rounds * 2)) rounds"
  for round in $(seq 1 $((rounds * 2))); do
    for v in $variants; do
      start=$(date +%s%N)
      # shellcheck disable=SC2046
      "$jdk_java" $(jdk_startup_args $v) -cp "$out/classes" StartupHello > /dev/null 2>&1
      echo "$jdk $v $(( ($(date +%s%N) - start) / 1000 ))" >> "$out/startup-jdk.txt"
    done
  done
done
map_pair=$("$java" -Xbootclasspath/a:build/quib-boot.jar -cp "$out/classes" MapBench | sed -n 's/.*: //p')

# Attach: a program that has loaded $classes classes waits; quibattach
# attaches with a null transformer and retransforms the loaded classes of the
# included packages. jcmd alone (VM.version) is the floor: it is a JVM too.
attach_run() {  # include prefix -> "milliseconds|summary line"
  {
    echo "com.orx.bramel.quib.jvmpi.classpath=file:$(pwd)/build/quib.jar"
    echo "com.orx.bramel.quib.jvmpi.classpath=file:$(pwd)/$out/classes/"
    echo "com.orx.bramel.quib.jvmpi.modernClassFiles=true"
    echo "com.orx.bramel.quib.jvmpi.exclude="
    [ -n "$1" ] && echo "com.orx.bramel.quib.jvmpi.include=$1"
  } > "$out/attach.properties"
  rm -f "$out/attach-input"
  mkfifo "$out/attach-input"
  "$java" -cp "$out/classes" ClassLoadBench /usr/share/java "$classes" --wait < "$out/attach-input" \
    > "$out/attach-app.out" 2> "$out/attach-app.err" &
  exec 4> "$out/attach-input"
  for _ in $(seq 600); do grep -q '^ready' "$out/attach-app.out" && break; sleep 0.1; done
  local pid start ms
  pid=$(sed -n 's/^ready //p' "$out/attach-app.out")
  start=$(date +%s%N)
  if [ -n "$1" ]; then
    build/quibattach "$pid" "$out/attach.properties" NullTransformer > /dev/null
  else
    "$java_home/bin/jcmd" "$pid" VM.version > /dev/null
  fi
  ms=$(( ($(date +%s%N) - start) / 1000000 ))
  echo go >&4
  exec 4>&-
  wait
  echo "$ms|$(sed -n 's/^quib: \([0-9]* of [0-9]* loaded classes retransformed\).*/\1/p' "$out/attach-app.err")"
}
echo "== Attach"
: > "$out/attach.txt"
for round in 1 2 3; do
  for include in "" org.objectweb.asm. com.google.common.collect.; do
    echo "${include:-jcmd} $(attach_run "$include")" >> "$out/attach.txt"
  done
done

# JaCoCo's agent with its includes on one small package of the 3,000-class
# program (ASM's, from /usr/share/java): no agent, -javaagent, and quib with
# that package as its only include; the class loading and hello-world
# start-up. Under quib the classes outside the package never reach Java.
jacoco="$(pwd)/build/tests/jacoco-agent.jar"
jacoco_package=org.objectweb.asm.
jacoco_options="includes=${jacoco_package}*,destfile=$out/jacoco.exec"
{
  echo "com.orx.bramel.quib.jvmpi.classpath=file:$(pwd)/build/quib.jar"
  echo "com.orx.bramel.quib.jvmpi.instrumentDefineClass=false"
  echo "com.orx.bramel.quib.jvmpi.exclude="
  echo "com.orx.bramel.quib.jvmpi.include=$jacoco_package"
  echo "com.orx.bramel.quib.jvmpi.javaagent=$jacoco=$jacoco_options"
} > "$out/jacoco.properties"
jacoco_args() {
  case "$1" in
    none) echo "" ;;
    javaagent) echo "-javaagent:$jacoco=$jacoco_options" ;;
    quib) echo "-agentpath:$agent=$out/jacoco.properties" ;;
  esac
}
echo "== JaCoCo, $rounds rounds"
: > "$out/jacoco.txt"
for round in $(seq 1 "$rounds"); do
  for v in none javaagent quib; do
    # shellcheck disable=SC2046
    "$java" $(jacoco_args $v) -cp "$out/classes" ClassLoadBench /usr/share/java "$classes" > "$out/run.txt"
    ms=$(sed -n 's/.* in \([0-9]*\) ms/\1/p' "$out/run.txt")
    start=$(date +%s%N)
    # shellcheck disable=SC2046
    "$java" $(jacoco_args $v) -cp "$out/classes" StartupHello > /dev/null 2>&1
    echo "$v $ms $(( ($(date +%s%N) - start) / 1000 ))" >> "$out/jacoco.txt"
  done
done

# The OpenTelemetry Java agent on otelapp (the JDK's HTTP server, whose
# handler calls a second endpoint with HttpURLConnection and, from an
# ExecutorService, with HttpClient), $otel_requests requests made by the
# application itself, spans printed by the agent's logging exporter. (d)
# keeps from the agent every class of the JDK but those it instruments: the
# JDK's packages are excluded for the agents, and the classes that a run
# with -Dotel.javaagent.debug=true lists as transformed (on JDK 17 and 25)
# are included again. The spans column counts what the exporter printed:
# (d) loses none.
otel_requests="${OTEL_REQUESTS:-20}"
otel_jar="$(pwd)/build/test-jars/opentelemetry-javaagent-2.33.1.jar"
otel_app="-Dotel.traces.exporter=logging -Dotel.metrics.exporter=none -Dotel.logs.exporter=none -cp $(pwd)/build/tests/test-apps otelapp.Main $otel_requests"
otel_excludes="java. sun. jdk. javax. com.sun."
otel_includes="java.lang.ApplicationShutdownHooks java.lang.Class java.lang.VirtualThread
  java.lang.invoke.InnerClassLambdaMetafactory java.net.HttpURLConnection java.net.URLClassLoader java.util.concurrent.
  jdk.internal.loader. jdk.internal.misc.CarrierThread jdk.internal.net.http. jdk.internal.reflect.Reflection
  sun.net.httpserver. sun.net.www.protocol.http."
scripts/fetch-test-jars.sh build/test-jars
: > "$out/otel.txt"
if [ -s "$otel_jar" ]; then
  {
    echo "com.orx.bramel.quib.jvmpi.classpath=file:$(pwd)/build/quib.jar"
    echo "com.orx.bramel.quib.jvmpi.javaagent=$otel_jar"
  } > "$out/otel-only.properties"
  {
    echo "com.orx.bramel.quib.jvmpi.classpath=file:$(pwd)/build/quib.jar"
    for p in $otel_excludes; do echo "com.orx.bramel.quib.jvmpi.agentExclude=$p"; done
    for p in $otel_includes; do echo "com.orx.bramel.quib.jvmpi.agentInclude=$p"; done
    echo "com.orx.bramel.quib.jvmpi.javaagent=$otel_jar"
  } > "$out/otel-narrowed.properties"
  otel_args() {
    case "$1" in
      none) echo "" ;;
      javaagent) echo "-javaagent:$otel_jar" ;;
      quib) echo "-agentpath:$agent=$out/otel-only.properties" ;;
      narrowed) echo "-agentpath:$agent=$out/otel-narrowed.properties" ;;
    esac
  }
  echo "== The OpenTelemetry Java agent, $otel_requests requests, $rounds rounds"
  for round in $(seq 1 "$rounds"); do
    for v in none javaagent quib narrowed; do
      # shellcheck disable=SC2046,SC2086
      /usr/bin/time -f "%e %U %S" -o "$out/time.txt" "$java" $(otel_args $v) $otel_app "$(date +%s%N)" \
        > "$out/run.txt" 2> "$out/otel-$v.err"
      startup=$(sed -n 's/^startup-ms //p' "$out/run.txt")
      requests=$(sed -n 's/^requests-ms //p' "$out/run.txt")
      spans=$(grep -c "LoggingSpanExporter - '" "$out/otel-$v.err" || true)
      read -r wall user sys < "$out/time.txt"
      echo "$v ${startup:-0} ${requests:-0} $wall $(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }') $spans" \
        >> "$out/otel.txt"
    done
    echo "round $round done"
  done
else
  echo "== The OpenTelemetry Java agent: not run, $otel_jar could not be fetched"
fi

median() {  # variant column
  awk -v v="$1" -v c="$2" '$1 == v { print $c }' "$out/jvm.txt" | sort -n |
    awk '{ a[NR] = $1 } END { if (NR % 2) print a[(NR + 1) / 2]; else print (a[NR / 2] + a[NR / 2 + 1]) / 2 }'
}
declare -A load wall rss
for v in a b c d e f; do
  load[$v]=$(median $v 2)
  wall[$v]=$(median $v 3)
  rss[$v]=$(median $v 4)
done
loaded=$(awk '{ print $5 }' "$out/jvm.txt" | sort -n | head -1)
startup_median() {  # variant: milliseconds
  awk -v v="$1" '$1 == v { print $2 }' "$out/startup.txt" | sort -n |
    awk '{ a[NR] = $1 } END { m = (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2; printf "%.1f", m / 1000 }'
}
ratio() { awk -v x="$1" -v y="$2" 'BEGIN { printf "%.2f", x / y }'; }
otel_median() {  # variant column: the median
  awk -v v="$1" -v c="$2" '$1 == v { print $c }' "$out/otel.txt" | sort -n |
    awk '{ a[NR] = $1 } END { if (NR % 2) print a[(NR + 1) / 2]; else print (a[NR / 2] + a[NR / 2 + 1]) / 2 }'
}
jacoco_median() {  # variant column: the median
  awk -v v="$1" -v c="$2" '$1 == v { print $c }' "$out/jacoco.txt" | sort -n |
    awk '{ a[NR] = $1 } END { if (NR % 2) print a[(NR + 1) / 2]; else print (a[NR / 2] + a[NR / 2 + 1]) / 2 }'
}

{
  echo "# Benchmark results"
  echo
  echo "Machine: $(nproc) cores, $(awk '/MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo), $(uname -sr), $("$java" -version 2>&1 | head -1)."
  echo
  echo "## Engine per class"
  echo
  echo "Corpus: $(sed -n 's/corpus: //p' "$out/engine.err")."
  echo
  echo "| benchmark | MB/s | ns per class | allocations per class |"
  echo "|---|---:|---:|---:|"
  awk -F, 'NR > 1 && $1 != "" {
      gsub(/"/, "", $1)
      mbs = ($6 != "") ? sprintf("%.0f", $6 / 1048576) : "";
      ns = ($12 != "") ? sprintf("%.0f", $12 * 1e9) : sprintf("%.0f", ($3 + 0) * ($5 == "us" ? 1000 : 1));
      printf "| %s | %s | %s | %s |\n", $1, mbs, ns, $11 }' "$out/engine.csv"
  echo
  echo "## Whole-JVM class loading ($loaded classes from /usr/share/java, medians of $rounds rounds)"
  echo
  echo "| variant | loading (ms) | wall (s) | peak RSS (MiB) |"
  echo "|---|---:|---:|---:|"
  for v in a b c d e f; do
    case $v in
      a) name="(a) no agent" ;;
      b) name="(b) -javaagent, null transformer" ;;
      c) name="(c) quib, loaded packages excluded" ;;
      d) name="(d) quib, every class through the hook, null transformer" ;;
      e) name="(e) (d) with canRetransformClasses" ;;
      f) name="(f) (d) with canRedefineClasses and canSetNativeMethodPrefix" ;;
    esac
    printf "| %s | %s | %s | %.0f |\n" "$name" "${load[$v]}" "${wall[$v]}" "$(awk -v k="${rss[$v]}" 'BEGIN { print k / 1024 }')"
  done
  echo
  echo "| ratio | loading | wall |"
  echo "|---|---:|---:|"
  echo "| (c)/(a) | $(ratio "${load[c]}" "${load[a]}") | $(ratio "${wall[c]}" "${wall[a]}") |"
  echo "| (d)/(a) | $(ratio "${load[d]}" "${load[a]}") | $(ratio "${wall[d]}" "${wall[a]}") |"
  echo "| (d)/(b) | $(ratio "${load[d]}" "${load[b]}") | $(ratio "${wall[d]}" "${wall[b]}") |"
  echo "| (e)/(d) | $(ratio "${load[e]}" "${load[d]}") | $(ratio "${wall[e]}" "${wall[d]}") |"
  echo "| (f)/(d) | $(ratio "${load[f]}" "${load[d]}") | $(ratio "${wall[f]}" "${wall[d]}") |"
  echo
  echo "## Start-up: hello world (medians of $((rounds * 5)) runs)"
  echo
  echo "| variant | wall (ms) |"
  echo "|---|---:|"
  echo "| no agent | $(startup_median plain) |"
  echo "| no agent, -Xshare:off | $(startup_median noshare) |"
  echo "| quib, instrumentDefineClass=false (the default) | $(startup_median off) |"
  echo "| quib, instrumentDefineClass=false, -Xshare:off | $(startup_median offnoshare) |"
  echo "| quib, instrumentDefineClass=true | $(startup_median on) |"
  echo "| quib, instrumentDefineClass=false, the three capabilities | $(startup_median caps) |"
  echo
  echo "## Start-up against the JDK's agent: hello world (medians of $((rounds * 2)) runs, ms)"
  echo
  echo "| JDK | (a) no agent | (b) -javaagent, null transformer | (c) quib, every class excluded | (d) quib, hook and null transformer | (d)-(a) / (b)-(a) (goal at most 0.5) | (c)-(a) (goal at most 5) | AspectJ -javaagent | AspectJ, the README's quib example | quib / -javaagent (goal at most 1.05) |"
  echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
  for jdk in 17 25; do
    grep -q "^$jdk " "$out/startup-jdk.txt" || continue
    declare -A su
    for v in a b c d weaver-javaagent weaver-quib; do
      su[$v]=$(awk -v j="$jdk" -v v="$v" '$1 == j && $2 == v { print $3 }' "$out/startup-jdk.txt" | sort -n |
        awk '{ a[NR] = $1 } END { if (NR == 0) print ""; else printf "%.1f", ((NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2) / 1000 }')
    done
    echo "| $jdk | ${su[a]} | ${su[b]} | ${su[c]} | ${su[d]} |" \
      "$(awk -v a="${su[a]}" -v b="${su[b]}" -v d="${su[d]}" 'BEGIN { printf "%.2f", (d - a) / (b - a) }') |" \
      "$(awk -v a="${su[a]}" -v c="${su[c]}" 'BEGIN { printf "%+.1f", c - a }') |" \
      "${su[weaver-javaagent]:-n/a} | ${su[weaver-quib]:-n/a} |" \
      "$([ -n "${su[weaver-quib]}" ] && awk -v j="${su[weaver-javaagent]}" -v q="${su[weaver-quib]}" 'BEGIN { printf "%.2f", q / j }' || echo n/a) |"
  done
  echo
  echo "ClassLoaderMap.put and remove, one pair per definition: $map_pair."
  echo
  echo "The event's loader as a JNI global reference, made and deleted per class the host delivers:" \
    "$(awk -F, 'NR > 1 { printf "%.0f ns", $3 }' "$out/jni.csv")."
  echo
  echo "## JaCoCo's agent, includes ${jacoco_package}* (medians of $rounds rounds)"
  echo
  echo "| variant | loading $classes classes (ms) | hello-world start-up (ms) |"
  echo "|---|---:|---:|"
  for v in none javaagent quib; do
    case $v in
      none) name="no agent" ;;
      javaagent) name="-javaagent" ;;
      quib) name="quib, ${jacoco_package} its only include" ;;
    esac
    printf "| %s | %s | %.1f |\n" "$name" "$(jacoco_median $v 2)" "$(awk -v u="$(jacoco_median $v 3)" 'BEGIN { print u / 1000 }')"
  done
  echo
  echo "quib's added cost against -javaagent's, for the class loading:" \
    "$(awk -v n="$(jacoco_median none 2)" -v j="$(jacoco_median javaagent 2)" -v q="$(jacoco_median quib 2)" \
      'BEGIN { if (j - n > 0) printf "%.2f", (q - n) / (j - n); else print "n/a" }')."
  echo
  echo "## Attach (a program with $classes classes loaded from /usr/share/java; medians of 3)"
  echo
  echo "| included packages | attach (ms) | retransformed |"
  echo "|---|---:|---|"
  for include in jcmd org.objectweb.asm. com.google.common.collect.; do
    ms=$(awk -v k="$include" '$1 == k { split($2, a, "|"); print a[1] }' "$out/attach.txt" | sort -n | sed -n 2p)
    what=$(awk -v k="$include" '$1 == k { split($0, a, "|"); print a[2]; exit }' "$out/attach.txt")
    [ "$include" = jcmd ] && { include="(jcmd VM.version alone)"; what="none"; }
    echo "| $include | $ms | $what |"
  done
  echo
  if [ -s "$out/otel.txt" ]; then
    echo "## The OpenTelemetry Java agent 2.33.1 on otelapp ($otel_requests requests, medians of $rounds rounds)"
    echo
    echo "Start-up: from the launch of java to the server taking requests; requests: all of them, one after"
    echo "the other; CPU: user and system time of the whole run; spans: as the logging exporter printed"
    echo "them (every round)."
    echo
    echo "| variant | start-up (ms) | requests (ms) | wall (s) | CPU (s) | spans |"
    echo "|---|---:|---:|---:|---:|---:|"
    for v in none javaagent quib narrowed; do
      case $v in
        none) name="(a) no agent" ;;
        javaagent) name="(b) -javaagent" ;;
        quib) name="(c) quib, the javaagent line only" ;;
        narrowed) name="(d) (c) with $(echo $otel_excludes | wc -w) agentExclude and $(echo $otel_includes | wc -w) agentInclude lines" ;;
      esac
      spans=$(awk -v v="$v" '$1 == v { print $6 }' "$out/otel.txt" | sort -un | paste -sd/)
      echo "| $name | $(otel_median $v 2) | $(otel_median $v 3) | $(otel_median $v 4) | $(otel_median $v 5) | $spans |"
    done
    echo
    echo "quib's added CPU time against -javaagent's, (c) and (d):" \
      "$(awk -v n="$(otel_median none 5)" -v j="$(otel_median javaagent 5)" -v c="$(otel_median quib 5)" \
        -v d="$(otel_median narrowed 5)" 'BEGIN { if (j - n > 0) printf "%.2f and %.2f", (c - n) / (j - n), (d - n) / (j - n); else print "n/a" }')."
    echo "(d)'s agentExclude lines:" $otel_excludes"; its agentInclude lines:" $otel_includes
  else
    echo "## The OpenTelemetry Java agent: not run (the agent jar could not be fetched from Maven Central)"
  fi
} > "$out/results.md"
cat "$out/results.md"
