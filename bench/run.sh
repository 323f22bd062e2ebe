#!/usr/bin/env bash
# The benchmark that `make bench` runs: the CRC in bytes per second, then
# each command of ours timed against a plain system command that moves the
# same bytes, on inputs made here in a temporary folder.
#
#   bash bench/run.sh BUILD_DIR      (BUILD_DIR holds pamu, pair_timer, crc_bench)
#
# BENCH_RUNS (default 11) timed runs of each command per row, after
# BENCH_WARMUP (default 3) warm-up runs of each.
set -euo pipefail

build=$(cd "${1:-build-bench}" && pwd)
pamu=$build/pamu
timer=$build/pair_timer
crc_bench=$build/crc_bench
runs=${BENCH_RUNS:-11}
warmup=${BENCH_WARMUP:-3}

work=$(mktemp -d "${TMPDIR:-/tmp}/lbr-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

die() { echo "bench: $*" >&2; exit 1; }

# ---------------------------------------------------------------- inputs
#
# The largest library the format allows: a member starts at sector 65535 at
# the latest and is at most 65535 sectors long, so the file ends at sector
# 131070 at the latest (16,776,960 bytes). With the largest directory (64
# sectors) every member but the last must fit into sectors 64 to 65534.
# BIG.LBR: 14 small members, one that fills the sectors up to 65534, a last
# one of 65535 sectors starting exactly there; the sizes leave pad bytes.

make_file() { head -c "$2" /dev/urandom >"$1"; }

big_names=()
make_big_files() {
  mkdir -p "$work/big"
  local i sectors used=0
  for i in $(seq 1 14); do
    sectors=$(( i * 37 % 50 + 3 ))
    used=$(( used + sectors ))
    big_names+=("$(printf 'M%02d.DAT' "$i")")
    make_file "$work/big/${big_names[-1]}" $(( sectors * 128 - i * 13 % 128 ))
  done
  big_names+=(M15.DAT M16.DAT)
  make_file "$work/big/M15.DAT" $(( (65535 - 64 - used) * 128 - 5 ))
  make_file "$work/big/M16.DAT" $(( 65535 * 128 - 77 ))
}

# SMALL.LBR: 255 members of 100 to 3099 bytes, the largest directory.
small_names=()
make_small_files() {
  mkdir -p "$work/small"
  local i
  for i in $(seq 1 255); do
    small_names+=("$(printf 'S%03d.DAT' "$i")")
    make_file "$work/small/${small_names[-1]}" $(( 100 + i * 211 % 3000 ))
  done
}

# Adds the names to the library, at most 16 to a command line (the longest
# line the programs take); the first command creates it with 255 slots.
build_library() {
  local dir=$1 lib=$2; shift 2
  local names=("$@") i
  for (( i = 0; i < ${#names[@]}; i += 16 )); do
    (cd "$dir" && echo 255 | "$pamu" -u "$lib" "${names[@]:i:16}" >/dev/null) ||
      die "pamu -u could not build $lib"
  done
}

# The index column of a member in the listing.
listed_index() { awk -v n="$2" '$1 == n { print $3 }' "$1"; }

check_inputs() {
  (cd "$work/big" && "$pamu" -l BIG.LBR) >"$work/big.list"
  [ "$(listed_index "$work/big.list" M16.DAT)" = 65535 ] ||
    die "BIG.LBR does not have its last member at sector 65535"
  [ "$(stat -c %s "$work/big/BIG.LBR")" = 16776960 ] ||
    die "BIG.LBR is not 16,776,960 bytes long"
  (cd "$work/small" && "$pamu" -l SMALL.LBR) >"$work/small.list"
  grep -q '256 active entries' "$work/small.list" ||
    die "SMALL.LBR does not hold 255 members"
}

make_inputs() {
  make_big_files
  make_small_files
  build_library "$work/big" BIG.LBR "${big_names[@]}"
  build_library "$work/small" SMALL.LBR "${small_names[@]}"
  check_inputs
  # A library name holds no dot but the one before its type, so the
  # commands that write into their own folder find theirs in a subfolder.
  mkdir -p "$work/ext/LIB" "$work/cpx" "$work/reo" "$work/one/LIB"
  ln "$work/big/BIG.LBR" "$work/ext/LIB/BIG.LBR"
  ln "$work/small/SMALL.LBR" "$work/one/LIB/SMALL.LBR"
  cp "$work/big/BIG.LBR" "$work/reo/BIG.LBR"
  echo 255 >"$work/answer"
}

# ---------------------------------------------------------------- checks
#
# Each command runs once before its row is timed, and its work is checked,
# so that no row times a command that does not do its work. A row whose
# check fails is reported as not measured; the other rows go on.

problem() { echo "$*" >"$work/problem"; return 1; }

check_extract_all() {
  local n
  (cd "$work/ext" && "$pamu" -a LIB/BIG.LBR) >"$work/ext.out" 2>&1 ||
    problem "pamu -a failed" || return 1
  ! grep -q Warning "$work/ext.out" || problem "pamu -a reported a bad CRC" || return 1
  for n in "${big_names[@]}"; do
    cmp -s "$work/ext/$n" "$work/big/$n" || problem "pamu -a wrote $n wrong" || return 1
  done
}

check_add() {
  (cd "$work/big" && "$pamu" -u NEW.LBR "${big_names[@]}" <"$work/answer") \
    >/dev/null 2>&1 || problem "pamu -u failed" || return 1
  (cd "$work/big" && "$pamu" -l NEW.LBR) >"$work/new.list" 2>&1 || true
  [ "$(stat -c %s "$work/big/NEW.LBR")" = 16776960 ] &&
    [ "$(listed_index "$work/new.list" M16.DAT)" = 65535 ] ||
    problem "pamu -u did not make the library as planned"
}

check_reorganize() {
  (cd "$work/reo" && "$pamu" -r BIG.LBR <"$work/answer") >/dev/null 2>&1 ||
    problem "pamu -r failed" || return 1
  (cd "$work/reo" && "$pamu" -l BIG.LBR) >"$work/reo.list" 2>&1 || true
  [ "$(listed_index "$work/reo.list" M16.DAT)" = 65535 ] ||
    problem "pamu -r did not keep the layout of BIG.LBR"
}

check_list() {
  (cd "$work/small" && "$pamu" -l SMALL.LBR) >"$work/list.out" 2>&1 ||
    problem "pamu -l failed" || return 1
  [ "$(grep -c '\.DAT ' "$work/list.out")" = 255 ] ||
    problem "pamu -l did not list 255 members"
}

check_extract_named() {
  (cd "$work/one" && "$pamu" -e LIB/SMALL.LBR S255.DAT) >"$work/one.out" 2>&1 ||
    problem "pamu -e failed" || return 1
  ! grep -q Warning "$work/one.out" || problem "pamu -e reported a bad CRC" || return 1
  cmp -s "$work/one/S255.DAT" "$work/small/S255.DAT" ||
    problem "pamu -e wrote S255.DAT wrong"
}

# ---------------------------------------------------------------- rows

# row CHECK LABEL TARGET PEAK(yes/no) -- pair_timer options and commands
results=()
row() {
  local check=$1 label=$2 target=$3 peak=$4; shift 5
  local line
  if ! "$check"; then
    results+=("$label|$target|$peak|not measured: $(cat "$work/problem")")
    return
  fi
  line=$("$timer" --runs "$runs" --warmup "$warmup" "$@" 2>"$work/timer.err") ||
    line="not measured: $(cat "$work/timer.err")"
  results+=("$label|$target|$peak|$line")
}

time_rows() {
  local b=("${big_names[@]}") a=() clean=() n
  for n in "${b[@]}"; do
    a+=("../big/$n")
    clean+=(--ours-clean "$n" --ref-clean "$n")
  done
  row check_extract_all "extract all, 16 MB library" 1.7 yes -- \
    --ours-dir "$work/ext" --ref-dir "$work/cpx" "${clean[@]}" \
    --ours "$pamu" -a LIB/BIG.LBR --ref cp "${a[@]}" .
  row check_add "add, 16 MB of files into a new library" 1.7 yes -- \
    --ours-dir "$work/big" --ours-in "$work/answer" --ours-clean NEW.LBR \
    --ref-dir "$work/big" --ref-out "$work/big/CAT.OUT" --ref-clean CAT.OUT \
    --ours "$pamu" -u NEW.LBR "${b[@]}" --ref cat "${b[@]}"
  row check_reorganize "reorganize, 16 MB library" 1.7 yes -- \
    --ours-dir "$work/reo" --ours-in "$work/answer" \
    --ref-dir "$work/reo" --ref-clean COPY.LBR \
    --ours "$pamu" -r BIG.LBR --ref cp BIG.LBR COPY.LBR
  # Reorganize flushes its new library to disk before it takes the old
  # one's name; this row shows it against a copy that does the same.
  row true "reorganize, against a copy flushed to disk" - yes -- \
    --ours-dir "$work/reo" --ours-in "$work/answer" \
    --ref-dir "$work/reo" --ref-clean COPY.LBR \
    --ours "$pamu" -r BIG.LBR \
    --ref dd if=BIG.LBR of=COPY.LBR bs=1M conv=fsync status=none
  row check_list "list, 255 members" 2.0 no -- \
    --ours-dir "$work/small" --ref-dir "$work/small" \
    --ours "$pamu" -l SMALL.LBR --ref cat SMALL.LBR
  row check_extract_named "extract named, 1 member of 255" 2.0 no -- \
    --ours-dir "$work/one" --ours-clean S255.DAT \
    --ref-dir "$work/one" --ref-clean S255.REF \
    --ours "$pamu" -e LIB/SMALL.LBR S255.DAT \
    --ref cp ../small/S255.DAT S255.REF
}

# ---------------------------------------------------------------- report

crc_report() {
  if [ ! -x "$crc_bench" ]; then
    echo "CRC benchmark not built (it needs the Debian package libbenchmark-dev)."
    return
  fi
  "$crc_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
    --benchmark_out="$work/crc.csv" --benchmark_out_format=csv 2>&1 |
    grep -v 'Library was built as DEBUG'
  awk -F, '
    $1 == "\"BM_CrcUpdate_median\"" { step = $6 }
    $1 == "\"BM_CrcBlock_median\"" { block = $6 }
    END {
      if (step == 0 || block == 0) exit
      printf "\nCRC block form: %.2f GB/s, %.1f times the one-byte step (%.0f MB/s)", \
        block / 1e9, block / step, step / 1e6
      printf "; targets 1.5 GB/s and 4 times: %s\n", \
        (block >= 1.5e9 && block >= 4 * step) ? "met" : "NOT met"
    }' "$work/crc.csv"
}

ms() { awk -v s="$1" 'BEGIN { printf "%.2f", s * 1000 }'; }

# One line of the table from a row's result.
table_line() {
  local label=$1 target=$2 peak=$3 line=$4
  local ours ref rss_ours rss_ref ratio verdict mem=-
  if [ "${line#not measured}" != "$line" ]; then
    printf '| %-44s | %s | | | %s | | |\n' "$label" "$line" "$target"
    return
  fi
  read -r ours ref rss_ours rss_ref <<<"$line"
  ratio=$(awk -v a="$ours" -v b="$ref" 'BEGIN { printf "%.2f", a / b }')
  verdict=$(awk -v r="$ratio" -v t="$target" \
    'BEGIN { print (t == "-") ? "for comparison" : (r <= t) ? "met" : "NOT met" }')
  [ "$peak" = no ] || mem=$(awk -v a="$rss_ours" -v b="$rss_ref" '
    function mib(k) { return k < 0 ? "?" : sprintf("%.1f", k / 1024) }
    BEGIN { printf "%s / %s", mib(a), mib(b) }')
  printf '| %-44s | %8s | %8s | %5s | %6s | %-11s | %-14s |\n' "$label" \
    "$(ms "$ours")" "$(ms "$ref")" "$ratio" "$target" "$mem" "$verdict"
}

table_report() {
  local r label target peak line
  echo
  printf '| %-44s | %8s | %8s | %5s | %6s | %-11s | %-14s |\n' row "ours ms" \
    "ref ms" ratio target "peak MiB" verdict
  echo "|---|---:|---:|---:|---:|---:|---|"
  for r in "${results[@]}"; do
    IFS='|' read -r label target peak line <<<"$r"
    table_line "$label" "$target" "$peak" "$line"
  done
  echo
  echo "Medians of $runs alternating runs after $warmup warm-up runs of each;"
  echo "ratio = ours / reference; peak MiB = maximum resident set, ours / reference"
  echo "(target for ours: under 12 MiB)."
}

machine_report() {
  echo "Date: $(date)"
  echo "Machine: $(nproc) cores, $(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)"
  echo
}

main() {
  machine_report
  crc_report
  echo
  echo "Making inputs in $work ..."
  make_inputs
  time_rows
  table_report
}

main
