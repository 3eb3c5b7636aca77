#!/usr/bin/env bash
# Installs, with apt-get, whatever of the given Debian packages is missing.
# With no arguments: what building, testing, the demo and the benchmarks
# need on a fresh Debian 12 machine (scripts/fresh-machine.sh proves it).
set -euo pipefail
# Run with an empty environment, bash has a PATH of its own but exports none,
# and dpkg refuses to run without one.
if ! printenv PATH > /dev/null; then
  export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
fi
packages=("$@")
if [ ${#packages[@]} -eq 0 ]; then
  packages=(cmake make g++ binutils procps libgtest-dev openjdk-17-jdk-headless libasm-java xvfb x11-utils
            libbenchmark-dev time unzip libaspectj-java libjacoco-java libbyte-buddy-java
            pkg-config libminizip-dev)
fi
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
