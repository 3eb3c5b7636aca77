#!/usr/bin/env bash
# Proves that the README's two commands set up a fresh Debian 12 machine: makes
# a minimal bookworm root with debootstrap (variant minbase, with
# ca-certificates and git), from the Debian mirror that this machine's apt
# sources name, clones the current commit into it and runs scripts/demo.sh,
# then CI=true scripts/test.sh (fuzzing QUIB_FUZZ_SECONDS, default 5 s), as
# root with an empty environment. Everything it mounts is unmounted whatever
# happens, and a failure names the command that failed.
#
# Slow (a quarter of an hour or more): run it before resolving a change to the
# build, the installation or the tests' dependencies, not in every CI run.
set -euo pipefail
if ! printenv PATH > /dev/null; then
  export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
fi
cd "$(dirname "$0")/.."
source_dir="$(pwd)"
commit="$(git rev-parse HEAD)"
fuzz_seconds="${QUIB_FUZZ_SECONDS:-5}"
scripts/install-deps.sh debootstrap

mirror=""
if [ -f /etc/apt/sources.list.d/debian.sources ]; then
  mirror="$(awk '/^URIs:/ && $2 !~ /security/ { print $2; exit }' /etc/apt/sources.list.d/debian.sources)"
fi
if [ -z "$mirror" ] && [ -f /etc/apt/sources.list ]; then
  mirror="$(awk '$1 == "deb" && $2 !~ /security/ { print $2; exit }' /etc/apt/sources.list)"
fi
mirror="${mirror:-http://deb.debian.org/debian}"

work="$(mktemp -d /var/tmp/quib-fresh.XXXXXX)"
# The root's own directory stays world-readable: tests run as nobody.
chmod 755 "$work"
root="$work/root"
mounts=()
cleanup() {
  local i
  for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do
    umount "${mounts[$i]}" 2> /dev/null || umount -l "${mounts[$i]}" 2> /dev/null || true
  done
  if ! grep -q " $root" /proc/mounts; then
    rm -rf "$work"
  else
    echo "fresh-machine.sh: something is still mounted below $root; left in place" >&2
  fi
}
trap cleanup EXIT

# Runs a step; on failure says which and why, and stops.
step() {
  local name="$1"
  shift
  echo "== $name"
  local status=0
  "$@" || status=$?
  if [ $status -ne 0 ]; then
    echo "fresh-machine.sh: FAILED: $name (exit status $status)" >&2
    exit 1
  fi
}

mount_in_root() {
  mkdir -p "$root$2"
  mount "${@:3}" "$1" "$root$2"
  mounts+=("$root$2")
}

step "debootstrap bookworm from $mirror" debootstrap --variant=minbase --include=ca-certificates,git bookworm \
  "$root" "$mirror"
chmod 755 "$root"
cp /etc/resolv.conf "$root/etc/resolv.conf"
# This machine's apt settings (a snapshot mirror may need them), never its sources.
for conf in /etc/apt/apt.conf.d/*; do
  case "$(basename "$conf")" in docker-*|20packagekit|50appstream) continue ;; esac
  cp "$conf" "$root/etc/apt/apt.conf.d/" 2> /dev/null || true
done
mount_in_root proc /proc -t proc
mount_in_root sysfs /sys -t sysfs
mount_in_root /dev /dev --bind
mount_in_root devpts /dev/pts -t devpts -o newinstance,ptmxmode=0666
mount_in_root tmpfs /dev/shm -t tmpfs -o mode=1777

step "clone $commit" git clone -q "$source_dir" "$root/quib"
step "check out $commit" git -C "$root/quib" checkout -q "$commit"

in_root() {
  chroot "$root" /usr/bin/env -i /bin/bash -c "cd /quib && $1"
}
start=$(date +%s)
step "scripts/demo.sh" in_root "scripts/demo.sh"
step "CI=true scripts/test.sh" in_root "CI=true QUIB_FUZZ_SECONDS=$fuzz_seconds scripts/test.sh"
echo "fresh-machine.sh: both commands passed on a fresh Debian 12 root in $(( $(date +%s) - start )) s"
