#!/usr/bin/env bash
# lbr mount against fuse-zip -r on the same collection, in the same run:
# 1,000 libraries with compressed members (copies of the corpus's sound
# compressed libraries, 100 to a folder), mounted by lbr mount, and their
# zip export (lbr export) mounted by fuse-zip -r; beside them the same
# files as an extracted tree on disk. Each timed row starts from a fresh
# mount (nothing in the kernel's caches of the mount); the median of
# BENCH_MOUNT_RUNS (5) runs is shown, with the target.
#
#   bash bench/mount.sh BUILD_DIR   (BUILD_DIR holds lbr)
set -euo pipefail

build=$(cd "${1:-build-bench}" && pwd)
lbr=$build/lbr
runs=${BENCH_MOUNT_RUNS:-5}
root=$(cd "$(dirname "$0")/.." && pwd)
corpus="${LBR_CORPUS_DIR:-$root/../shared/corpus}"

die() { echo "bench: $*" >&2; exit 1; }
[ -x "$lbr" ] || die "no lbr in $build"
command -v fuse-zip >/dev/null || die "fuse-zip is needed (Debian: fuse-zip; .ci/deps bench installs it)"
command -v fusermount3 >/dev/null || die "fusermount3 is needed (Debian: fuse3)"
[ -r /dev/fuse ] || die "no FUSE on this machine (/dev/fuse)"
[ -f "$corpus/README.md" ] || die "no corpus at $corpus (LBR_CORPUS_DIR)"

work=$(mktemp -d "${TMPDIR:-/tmp}/lbr-mount-bench-XXXXXX")
mnt=$work/mnt
pid=""
cleanup() {
  mountpoint -q "$mnt" 2>/dev/null && fusermount3 -u -z "$mnt" 2>/dev/null
  [ -n "$pid" ] && kill "$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$mnt"

now() { date +%s%N; }
seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.4f\n", (b - a) / 1e9 }'; }
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# ---------------------------------------------------------------- inputs

make_collection() {
  local sound=() f i
  for f in "$corpus"/compressed/*.LBR; do
    "$lbr" test -q "$f" >/dev/null 2>&1 && sound+=("$f")
  done
  [ ${#sound[@]} -gt 0 ] || die "no sound compressed library in $corpus/compressed"
  for i in $(seq 0 999); do
    mkdir -p "$work/coll/D$(( i / 100 ))"
    cp "${sound[i % ${#sound[@]}]}" "$work/coll/D$(( i / 100 ))/L$i.LBR"
  done
  "$lbr" export -j "$(nproc)" -r -o "$work/coll.zip" "$work/coll" >/dev/null 2>&1 || [ $? -le 1 ] ||
    die "lbr export of the collection failed"
  "$lbr" export -j "$(nproc)" -r -o "$work/tree/" "$work/coll" >/dev/null 2>&1 || [ $? -le 1 ] ||
    die "lbr export of the collection to a tree failed"
  # One stored member of 7 MB, near the largest a library holds.
  mkdir -p "$work/big"
  head -c 7000000 /dev/urandom >"$work/big/BIG.DAT"
  "$lbr" add "$work/big/BIG.LBR" "$work/big/BIG.DAT" >/dev/null
}

# ---------------------------------------------------------------- mounts

# start_mount ours|zip SOURCE: started in the foreground in the background
# ($pid); returns once the mount answers, its time in $ready.
start_mount() {
  local kind=$1 source=$2 t0 t1
  t0=$(now)
  if [ "$kind" = ours ]; then
    "$lbr" mount -f "$source" "$mnt" 2>>"$work/mount.err" &
  else
    fuse-zip -f -r "$source" "$mnt" 2>>"$work/mount.err" &
  fi
  pid=$!
  local i
  for i in $(seq 1 5000); do
    [ "$(stat -c %d "$mnt" 2>/dev/null)" != "$(stat -c %d "$work")" ] && ls "$mnt" >/dev/null 2>&1 && break
    sleep 0.001
  done
  t1=$(now)
  ready=$(seconds "$t0" "$t1")
}

stop_mount() {
  fusermount3 -u "$mnt" 2>/dev/null || fusermount3 -u -z "$mnt" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  pid=""
}

# time_on KIND SOURCE COMMAND...: the command's seconds on a fresh mount.
time_on() {
  local kind=$1 source=$2 t0 t1
  shift 2
  start_mount "$kind" "$source"
  t0=$(now)
  "$@" >/dev/null 2>&1 || true
  t1=$(now)
  stop_mount
  seconds "$t0" "$t1"
}

find_files() { find "$1" -type f | wc -l; }
read_files() { find "$1" -type f -exec cat {} + >/dev/null; }

# paired COMMAND...: the command timed on fresh mounts of the collection,
# lbr mount's and fuse-zip's in turn ($runs each, which goes first swapped
# each run, so that neither always finds the machine as the other left
# it): "ours ref", medians.
paired() {
  local i a b ours=() ref=()
  for i in $(seq 1 "$runs"); do
    if (( i % 2 )); then
      a=$(time_on ours "$work/coll" "$@"); b=$(time_on zip "$work/coll.zip" "$@")
    else
      b=$(time_on zip "$work/coll.zip" "$@"); a=$(time_on ours "$work/coll" "$@")
    fi
    ours+=("$a"); ref+=("$b")
  done
  echo "$(printf '%s\n' "${ours[@]}" | median) $(printf '%s\n' "${ref[@]}" | median)"
}

# The same for the time a fresh mount takes to answer.
paired_ready() {
  local i ours=() ref=()
  for i in $(seq 1 "$runs"); do
    start_mount ours "$work/coll"; stop_mount; ours+=("$ready")
    start_mount zip "$work/coll.zip"; stop_mount; ref+=("$ready")
  done
  echo "$(printf '%s\n' "${ours[@]}" | median) $(printf '%s\n' "${ref[@]}" | median)"
}

# seconds_of COMMAND...: how long the command takes.
seconds_of() {
  local t0 t1
  t0=$(now); "$@" >/dev/null 2>&1 || true; t1=$(now)
  seconds "$t0" "$t1"
}

verdict() { awk -v r="$1" -v t="$2" -v way="$3" 'BEGIN {
  if (way == "max") print (r <= t) ? "met" : "NOT met"; else print (r >= t) ? "met" : "NOT met" }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

row() {
  printf '| %-58s | %9s | %9s | %6s | %-10s | %-7s |\n' "$@"
}

main() {
  echo "Date: $(date)"
  echo "Machine: $(nproc) cores, $(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)"
  echo "Load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
  echo "Making 1,000 libraries in $work ..."
  make_collection
  local files
  files=$(find "$work/tree" -type f | wc -l)
  # The mounts must show the same files.
  start_mount ours "$work/coll"; local ours_files; ours_files=$(find_files "$mnt"); stop_mount
  start_mount zip "$work/coll.zip"; local zip_files; zip_files=$(find_files "$mnt"); stop_mount
  echo "Files: $files in the extracted tree, $ours_files in lbr mount, $zip_files in fuse-zip"
  echo
  row "row" "ours s" "ref s" "ratio" "target" "verdict"
  echo "|---|---:|---:|---:|---|---|"

  local ours ref r pair
  read -r ours ref <<<"$(paired_ready)"
  row "mount ready (fuse-zip -r for comparison)" "$ours" "$ref" "$(ratio "$ours" "$ref")" \
    "<= 0.2 s" "$(awk -v s="$ours" 'BEGIN { print (s <= 0.2) ? "met" : "NOT met" }')"

  read -r ours ref <<<"$(paired find_files "$mnt")"
  r=$(ratio "$ours" "$ref")
  row "find MNT -type f, vs fuse-zip -r" "$ours" "$ref" "$r" "<= 0.35" "$(verdict "$r" 0.35 max)"

  read -r ours ref <<<"$(paired read_files "$mnt")"
  r=$(ratio "$ours" "$ref")
  row "find MNT -type f -exec cat {} +, vs fuse-zip -r" "$ours" "$ref" "$r" "<= 0.3" \
    "$(verdict "$r" 0.3 max)"
  # The extracted tree read in turn with fresh mounts of ours.
  local i trees=() mounts=() tree
  for i in $(seq 1 "$runs"); do
    trees+=("$(seconds_of read_files "$work/tree")")
    mounts+=("$(time_on ours "$work/coll" read_files "$mnt")")
  done
  tree=$(printf '%s\n' "${trees[@]}" | median)
  ours=$(printf '%s\n' "${mounts[@]}" | median)
  r=$(ratio "$ours" "$tree")
  row "the same reading, vs the extracted tree on disk" "$ours" "$tree" "$r" "<= 2.5" \
    "$(verdict "$r" 2.5 max)"

  # One 7 MB stored member with dd bs=128k against cat of the library file:
  # throughput ratio (the inverse of the times'), the first read of a fresh
  # mount (its CRC checked once) and a later read, each run beside a cat.
  local firsts=() laters=() cats=() first later cat_s
  for i in $(seq 1 "$runs"); do
    cats+=("$(seconds_of cat "$work/big/BIG.LBR")")
    start_mount ours "$work/big/BIG.LBR"
    firsts+=("$(seconds_of dd if="$mnt/BIG.DAT" of=/dev/null bs=128k)")
    laters+=("$(seconds_of dd if="$mnt/BIG.DAT" of=/dev/null bs=128k)")
    stop_mount
  done
  cat_s=$(printf '%s\n' "${cats[@]}" | median)
  first=$(printf '%s\n' "${firsts[@]}" | median)
  later=$(printf '%s\n' "${laters[@]}" | median)
  r=$(ratio "$cat_s" "$first")
  row "7 MB stored member, dd bs=128k, first read: throughput vs cat" "$first" "$cat_s" "$r" \
    ">= 0.8" "$(verdict "$r" 0.8 min)"
  r=$(ratio "$cat_s" "$later")
  row "7 MB stored member, dd bs=128k, later reads: the same" "$later" "$cat_s" "$r" ">= 0.8" \
    "$(verdict "$r" 0.8 min)"

  # Peak memory of the mount after reading the whole collection.
  start_mount ours "$work/coll"
  read_files "$mnt"
  local kib
  kib=$(awk '/^VmHWM:/ { print $2 }' "/proc/$pid/status")
  stop_mount
  row "peak memory after reading everything (MiB, default cache)" \
    "$(awk -v k="$kib" 'BEGIN { printf "%.1f", k / 1024 }')" "-" "-" "< 128 MiB" \
    "$(awk -v k="$kib" 'BEGIN { print (k < 128 * 1024) ? "met" : "NOT met" }')"
  echo
  echo "Medians of $runs runs, each on a fresh mount (a mount's first look at"
  echo "everything), ours and the reference in turn; ratio = ours / reference,"
  echo "but for the dd rows, whose ratio is throughput: cat's time / ours."
  echo "Load average at the end: $(cut -d' ' -f1-3 /proc/loadavg) (the machine's other work)."
}

main
