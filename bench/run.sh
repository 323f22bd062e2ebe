#!/usr/bin/env bash
# The benchmark that `make bench` runs: the CRC in bytes per second, then
# each command of ours timed against a baseline measured in the same run (a
# plain system command that moves the same bytes, or our own command on an
# easier input), on inputs made here in a temporary folder. Each row is one
# function that takes the command under test, so that another front end
# gets the same rows by calling them with its own commands.
#
#   bash bench/run.sh BUILD_DIR  (BUILD_DIR holds pamu, lbr, pair_timer, crc_bench)
#
# BENCH_RUNS (default 11) timed runs of each command per row, after
# BENCH_WARMUP (default 3) warm-up runs of each. The rows over 1,000
# libraries take BENCH_SLOW_RUNS (5) after BENCH_SLOW_WARMUP (1), since
# their baselines take seconds a run.
set -euo pipefail

build=$(cd "${1:-build-bench}" && pwd)
pamu=$build/pamu
lbr=$build/lbr
timer=$build/pair_timer
crc_bench=$build/crc_bench
runs=${BENCH_RUNS:-11}
root=$(cd "$(dirname "$0")/.." && pwd)
corpus="${LBR_CORPUS_DIR:-$root/../shared/corpus}"
export_peak_limit_kib=$(( 64 * 1024 ))
export_peaks=""
peak_limit_kib=$(( 16 * 1024 ))
warmup=${BENCH_WARMUP:-3}
# The rows over 1,000 libraries, whose baselines take seconds a run.
slow_runs=${BENCH_SLOW_RUNS:-5}
slow_warmup=${BENCH_SLOW_WARMUP:-1}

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

# FEW.LBR: 250 members of 3000 bytes, named A001.DAT to A125.DAT and
# B001.DAT to B125.DAT so that each half is one wildcard (a command line
# takes at most 126 names); few.tar holds the same files.
few_names=()
make_few_files() {
  mkdir -p "$work/few"
  local half i
  for half in A B; do
    for i in $(seq 1 125); do
      few_names+=("$(printf '%s%03d.DAT' "$half" "$i")")
      make_file "$work/few/${few_names[-1]}" 3000
    done
  done
  (cd "$work/few" && tar -cf "$work/few.tar" "${few_names[@]}")
}

# SEVEN.LBR: 7 members of 1,000,000 bytes each, stored as they are: a
# library of 7 MB of large members.
seven_names=()
make_seven_files() {
  mkdir -p "$work/seven"
  local i
  for i in $(seq 1 7); do
    seven_names+=("H$i.DAT")
    make_file "$work/seven/H$i.DAT" 1000000
  done
}

# TEXT.LBR: 8 CP/M text files of 1,000,064 bytes (CR LF line ends, 0x1A to
# the end of the last sector), just under what --text judges; text/lf/
# holds each as Linux text, made here by tr.
text_names=()
make_text_files() {
  mkdir -p "$work/text/lf"
  local i n
  for i in $(seq 1 8); do
    n="T$i.TXT"
    text_names+=("$n")
    awk -v m="$i" 'BEGIN { for (l = 0; l < 13698; l++)
      printf "%d %07d The quick brown fox jumps over the lazy dog; five dozen jugs.\r\n", m, l }' \
      >"$work/text/$n"
    while [ $(( $(stat -c %s "$work/text/$n") % 128 )) != 0 ]; do printf '\032' >>"$work/text/$n"; done
    tr -d '\r\032' <"$work/text/$n" >"$work/text/lf/$n"
  done
}

# A folder of 20,000 unrelated empty files.
make_crowded_folder() {
  mkdir -p "$1"
  seq -f 'U%05g.TXT' 0 19999 | (cd "$1" && xargs touch)
  [ "$(find "$1" -maxdepth 1 -name 'U*.TXT' | wc -l)" = 20000 ] ||
    die "could not make 20,000 files in $1"
}

# Adds the names to the library, at most 16 to a command line (the longest
# line the programs take); the first command creates it with 255 slots.
build_library() {
  local dir=$1 lib=$2; shift 2
  local names=("$@") i
  for (( i = 0; i < ${#names[@]}; i += 16 )); do
    # The answer from a file: a pipe would end the pipeline with SIGPIPE's
    # status whenever pamu, adding to a library it has, exits unasked.
    (cd "$dir" && "$pamu" -u "$lib" "${names[@]:i:16}" <"$work/answer") \
      >"$work/build.out" 2>&1 ||
      die "pamu -u could not build $lib: $(tail -n 3 "$work/build.out")"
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
  (cd "$work/few" && "$pamu" -l FEW.LBR) >"$work/few.list"
  grep -q '251 active entries' "$work/few.list" ||
    die "FEW.LBR does not hold 250 members"
  (cd "$work/seven" && "$pamu" -l SEVEN.LBR) >"$work/seven.list"
  grep -q '8 active entries' "$work/seven.list" ||
    die "SEVEN.LBR does not hold 7 members"
}

make_inputs() {
  echo 255 >"$work/answer"
  make_big_files
  make_small_files
  make_few_files
  make_seven_files
  make_text_files
  build_library "$work/big" BIG.LBR "${big_names[@]}"
  build_library "$work/seven" SEVEN.LBR "${seven_names[@]}"
  build_library "$work/text" TEXT.LBR "${text_names[@]}"
  build_library "$work/small" SMALL.LBR "${small_names[@]}"
  build_library "$work/few" FEW.LBR "${few_names[@]}"
  check_inputs
  # A library name holds no dot but the one before its type, so the
  # commands that write into their own folder find theirs in a subfolder.
  mkdir -p "$work/ext/LIB" "$work/cpx" "$work/reo" "$work/one/LIB" \
    "$work/ext7/LIB" "$work/cp7" \
    "$work/empty/LIB" "$work/crowded/LIB" "$work/untar" "$work/add" \
    "$work/txa/LIB" "$work/txp/LIB" "$work/over/LIB" "$work/retar"
  ln "$work/big/BIG.LBR" "$work/ext/LIB/BIG.LBR"
  ln "$work/seven/SEVEN.LBR" "$work/ext7/LIB/SEVEN.LBR"
  ln "$work/small/SMALL.LBR" "$work/one/LIB/SMALL.LBR"
  ln "$work/few/FEW.LBR" "$work/empty/LIB/FEW.LBR"
  ln "$work/few/FEW.LBR" "$work/crowded/LIB/FEW.LBR"
  ln "$work/text/TEXT.LBR" "$work/txa/LIB/TEXT.LBR"
  ln "$work/text/TEXT.LBR" "$work/txp/LIB/TEXT.LBR"
  ln "$work/few/FEW.LBR" "$work/over/LIB/FEW.LBR"
  make_crowded_folder "$work/crowded"
  local n
  for n in "${few_names[@]}"; do ln "$work/few/$n" "$work/add/$n"; done
  cp "$work/big/BIG.LBR" "$work/reo/BIG.LBR"
}

# ---------------------------------------------------------------- commands
#
# A row asks a front end for its command through a function that fills the
# array `cmd`: FRONT OPERATION LIBRARY [NAMES...], with the operations
# extract_all, extract (named members), add, reorganize and list; it fails
# for an operation the front end does not have.

pamu_cmd() {
  local op=$1 lib=$2; shift 2
  case $op in
    extract_all) cmd=("$pamu" -a "$lib") ;;
    extract) cmd=("$pamu" -e "$lib" "$@") ;;
    add) cmd=("$pamu" -u "$lib" "$@") ;;  # a wildcard word is the program's
    reorganize) cmd=("$pamu" -r "$lib") ;;
    list) cmd=("$pamu" -l "$lib") ;;
    *) return 1 ;;
  esac
}

# lbr takes names as a shell gives them: a pattern is expanded here, in
# the folder of the add rows. A library it makes gets 255 slots, as pamu's
# get from the answer to its prompt.
lbr_cmd() {
  local op=$1 lib=$2; shift 2
  case $op in
    extract_all) cmd=("$lbr" extract "$lib") ;;
    extract_text) cmd=("$lbr" extract -a "$lib") ;;
    extract) cmd=("$lbr" extract "$lib" "$@") ;;
    add) cmd=("$lbr" add --slots 255 "$lib"); expand_into_cmd "$work/add" "$@" ;;
    reorganize) cmd=("$lbr" pack "$lib") ;;
    list) cmd=("$lbr" list "$lib") ;;
    *) return 1 ;;
  esac
}

# Appends each word to `cmd`, a word with * or ? as the names it matches
# in DIR.
expand_into_cmd() {
  local dir=$1 word; shift
  for word in "$@"; do
    if [[ $word == *[*?]* ]]; then
      mapfile -t -O "${#cmd[@]}" cmd < <(cd "$dir" && compgen -G "$word" | sort)
    else
      cmd+=("$word")
    fi
  done
}

# Fills `cmd` for a row, or records the row as not measured when the front
# end has no such command: command_for LABEL TARGET FRONT OPERATION ARGS...
command_for() {
  local label=$1 target=$2 front=$3; shift 3
  "$front" "$@" && return 0
  results+=("$label|$target|not measured: no $1 command yet")
  return 1
}

# ---------------------------------------------------------------- checks
#
# Each command runs once before its row is timed, and its work is checked,
# so that no row times a command that does not do its work. A row whose
# check fails is reported as not measured; the other rows go on.

problem() { echo "$*" >"$work/problem"; return 1; }

# Runs `cmd` in DIR with standard input from the slot answer; it must end
# with status 0 and report no bad CRC.
check_runs() {
  local dir=$1
  (cd "$dir" && "${cmd[@]}" <"$work/answer") >"$work/check.out" 2>&1 ||
    problem "'${cmd[*]}' failed in $dir" || return 1
  ! grep -q Warning "$work/check.out" ||
    problem "'${cmd[*]}' reported a bad CRC" || return 1
}

# check_extracted DIR SOURCE NAME... : `cmd` run in DIR writes each file
# as it is in SOURCE.
check_extracted() {
  local dir=$1 source=$2 n; shift 2
  for n in "$@"; do rm -f "$dir/$n"; done
  check_runs "$dir" || return 1
  for n in "$@"; do
    cmp -s "$dir/$n" "$source/$n" || problem "'${cmd[*]}' wrote $n wrong" || return 1
  done
}

# The library LIB in DIR holds these members, as our listing shows them.
check_members() {
  local dir=$1 lib=$2 n; shift 2
  (cd "$dir" && "$pamu" -l "$lib") >"$work/members.list" 2>&1 || true
  for n in "$@"; do
    [ -n "$(listed_index "$work/members.list" "$n")" ] ||
      problem "$lib does not hold $n" || return 1
  done
}

# ---------------------------------------------------------------- rows

# row LABEL TARGET CHECK... -- pair_timer options and commands
results=()
row() {
  local label=$1 target=$2 check=() line; shift 2
  while [ "$1" != -- ]; do check+=("$1"); shift; done
  shift
  if ! "${check[@]}"; then
    results+=("$label|$target|not measured: $(cat "$work/problem")")
    return
  fi
  line=$("$timer" --runs "$runs" --warmup "$warmup" "$@" 2>"$work/timer.err") ||
    line="not measured: $(cat "$work/timer.err")"
  results+=("$label|$target|$line")
}

# --ours-clean and --ref-clean for each name.
clean_both() {
  local n
  for n in "$@"; do printf '%s\n' --ours-clean "$n" --ref-clean "$n"; done
}

# Each row function: FRONT (the command function) PROGRAM (its name in the
# row's label).

# A row's target for the program: target_for PROGRAM LBR_TARGET PAMU_TARGET.
target_for() { if [ "$1" = lbr ]; then echo "$2"; else echo "$3"; fi; }

# The 7 MB library's members out, against cp of the same files: a large
# member's bytes each read once, through the CRC, and written in large
# pieces. cp copies inside the system (copy_file_range) and flushes
# nothing; ours reads and writes through one buffer, and its writer
# flushes the folder once at the end (the names made durable), which
# with lbr's start-up is most of what this row measures beyond cp.
row_extract_all_seven() {
  local front=$1 program=$2 a=() n clean target
  target=$(target_for "$program" 1.0 1.0)
  for n in "${seven_names[@]}"; do a+=("../seven/$n"); done
  mapfile -t clean < <(clean_both "${seven_names[@]}")
  local label="$program: extract all, 7 MB, 7 members, vs cp"
  command_for "$label" "$target" "$front" extract_all LIB/SEVEN.LBR || return 0
  row "$label" "$target" \
    check_extracted "$work/ext7" "$work/seven" "${seven_names[@]}" -- \
    --ours-dir "$work/ext7" --ref-dir "$work/cp7" "${clean[@]}" \
    --ours "${cmd[@]}" --ref cp "${a[@]}" .
}

row_extract_all_big() {
  local front=$1 program=$2 a=() n clean
  for n in "${big_names[@]}"; do a+=("../big/$n"); done
  mapfile -t clean < <(clean_both "${big_names[@]}")
  local label="$program: extract all, 16 MB library"
  command_for "$label" 1.3 "$front" extract_all LIB/BIG.LBR || return 0
  row "$label" 1.3 \
    check_extracted "$work/ext" "$work/big" "${big_names[@]}" -- \
    --ours-dir "$work/ext" --ref-dir "$work/cpx" "${clean[@]}" \
    --ours "${cmd[@]}" --ref cp "${a[@]}" .
}

check_added_big() {
  rm -f "$work/big/NEW.LBR"
  check_runs "$work/big" && check_big_layout NEW.LBR "$1"
}

# A library made anew is flushed to disk before it takes its name: the
# reference flushes its file too (sync FILE).
row_add_big() {
  local front=$1 program=$2
  local label="$program: add 16 MB into a new library, vs cat; sync"
  command_for "$label" 1.4 "$front" add NEW.LBR "${big_names[@]}" || return 0
  row "$label" 1.4 \
    check_added_big "$program" -- \
    --ours-dir "$work/big" --ours-in "$work/answer" --ours-clean NEW.LBR \
    --ref-dir "$work/big" --ref-out "$work/big/CAT.OUT" --ref-clean CAT.OUT \
    --ours "${cmd[@]}" --ref cat "${big_names[@]}" --ref sync CAT.OUT
}

# The library in big/ or reo/ has the planned layout: 16,776,960 bytes,
# its last member at sector 65535.
check_big_layout() {
  local lib=$1 dir=${3:-$work/big}
  (cd "$dir" && "$pamu" -l "$lib") >"$work/layout.list" 2>&1 || true
  [ "$(stat -c %s "$dir/$lib")" = 16776960 ] &&
    [ "$(listed_index "$work/layout.list" M16.DAT)" = 65535 ] ||
    problem "$2 did not make $lib as planned"
}

check_reorganized() {
  check_runs "$work/reo" && check_big_layout BIG.LBR "$1" "$work/reo"
}

# Reorganize writes a new library, flushes it to disk and renames it over
# the old one: the baseline does the same with a copy, renamed over the
# copy of its previous run, so that both free a 16 MB file on the way.
row_reorganize() {
  local front=$1 program=$2
  local label="$program: reorganize, 16 MB, vs cp; sync; mv"
  command_for "$label" 1.05 "$front" reorganize BIG.LBR || return 0
  row "$label" 1.05 \
    check_reorganized "$program" -- \
    --ours-dir "$work/reo" --ours-in "$work/answer" \
    --ref-dir "$work/reo" \
    --ours "${cmd[@]}" \
    --ref cp BIG.LBR COPY.TMP --ref sync COPY.TMP --ref mv COPY.TMP COPY.LBR
  row "$program: reorganize, 16 MB, vs dd conv=fsync" - true -- \
    --ours-dir "$work/reo" --ours-in "$work/answer" \
    --ref-dir "$work/reo" --ref-clean COPY.LBR \
    --ours "${cmd[@]}" \
    --ref dd if=BIG.LBR of=COPY.LBR bs=1M conv=fsync status=none
}

check_listed() {
  check_runs "$work/small" || return 1
  [ "$(grep -cE '\.DAT( |$)' "$work/check.out")" = 255 ] ||
    problem "'${cmd[*]}' did not list 255 members"
}

row_list() {
  local front=$1 program=$2
  local label="$program: list, 255 members"
  command_for "$label" 2.0 "$front" list SMALL.LBR || return 0
  row "$label" 2.0 check_listed -- \
    --ours-dir "$work/small" --ref-dir "$work/small" \
    --ours "${cmd[@]}" --ref cat SMALL.LBR
}

row_extract_named() {
  local front=$1 program=$2
  local label="$program: extract 1 named member of 255"
  command_for "$label" 2.0 "$front" extract LIB/SMALL.LBR S255.DAT || return 0
  row "$label" 2.0 \
    check_extracted "$work/one" "$work/small" S255.DAT -- \
    --ours-dir "$work/one" --ours-clean S255.DAT \
    --ref-dir "$work/one" --ref-clean S255.REF \
    --ours "${cmd[@]}" --ref cp ../small/S255.DAT S255.REF
}

row_extract_all_few() {
  local front=$1 program=$2 clean target
  target=$(target_for "$program" 1.0 1.2)
  mapfile -t clean < <(clean_both "${few_names[@]}")
  local label="$program: extract all, 250 x 3000 bytes, vs tar -xf"
  command_for "$label" "$target" "$front" extract_all LIB/FEW.LBR || return 0
  row "$label" "$target" \
    check_extracted "$work/empty" "$work/few" "${few_names[@]}" -- \
    --ours-dir "$work/empty" --ref-dir "$work/untar" "${clean[@]}" \
    --ours "${cmd[@]}" --ref tar -xf "$work/few.tar"
}

# The same extraction into a folder of 20,000 other files, against itself
# into an empty folder: what the crowd costs. One reading of the folder a
# run (what the kernel takes for 20,000 names) bounds it; the row guards
# against a second.
row_extract_all_crowded() {
  local front=$1 program=$2 clean
  mapfile -t clean < <(clean_both "${few_names[@]}")
  local label="$program: the same into 20,000 files, vs empty"
  command_for "$label" 2.0 "$front" extract_all LIB/FEW.LBR || return 0
  row "$label" 2.0 \
    check_extracted "$work/crowded" "$work/few" "${few_names[@]}" -- \
    --ours-dir "$work/crowded" --ref-dir "$work/empty" "${clean[@]}" \
    --ours "${cmd[@]}" --ref "${cmd[@]}"
}

# Runs each step of `ours_steps` (pair_timer's words: --ours, then a
# command) in add/, then checks the library holds every file.
check_added_few() {
  local word step=()
  rm -f "$work/add/NEW.LBR"
  for word in "${ours_steps[@]:1}" --ours; do
    if [ "$word" = --ours ]; then
      cmd=("${step[@]}"); check_runs "$work/add" || return 1
      step=()
    else
      step+=("$word")
    fi
  done
  check_members "$work/add" NEW.LBR "${few_names[@]}"
}

# 250 files added into a new library, against cat of them into one file
# and sync of that file (the new library is flushed before it takes its
# name): lbr in one command, pamu in two of 125 (the first makes the
# library; it takes at most 126 names).
row_add_few() {
  local front=$1 program=$2 target
  target=$(target_for "$program" 1.2 1.8)
  local label="$program: add 250 x 3000 bytes, vs cat; sync"
  ours_steps=()
  if [ "$program" = lbr ]; then
    command_for "$label" "$target" "$front" add NEW.LBR '[AB]*.DAT' || return 0
    ours_steps=(--ours "${cmd[@]}")
  else
    command_for "$label" "$target" "$front" add NEW.LBR 'A*.DAT' || return 0
    ours_steps=(--ours "${cmd[@]}")
    "$front" add NEW.LBR 'B*.DAT'
    ours_steps+=(--ours "${cmd[@]}")
  fi
  row "$label" "$target" check_added_few -- \
    --ours-dir "$work/add" --ours-in "$work/answer" --ours-clean NEW.LBR \
    --ref-dir "$work/add" --ref-out "$work/add/CAT.OUT" --ref-clean CAT.OUT \
    "${ours_steps[@]}" --ref cat "${few_names[@]}" --ref sync CAT.OUT
}

# --text against the plain extraction of the same library: what the
# conversion costs, on text that is all of the library.
row_extract_text() {
  local front=$1 program=$2 clean plain
  mapfile -t clean < <(clean_both "${text_names[@]}")
  local label="$program: extract -a, 8 MB of text, vs extract"
  command_for "$label" 1.1 "$front" extract_all LIB/TEXT.LBR || return 0
  plain=("${cmd[@]}")
  command_for "$label" 1.1 "$front" extract_text LIB/TEXT.LBR || return 0
  row "$label" 1.1 \
    check_extracted "$work/txa" "$work/text/lf" "${text_names[@]}" -- \
    --ours-dir "$work/txa" --ref-dir "$work/txp" "${clean[@]}" \
    --ours "${cmd[@]}" --ref "${plain[@]}"
}

# lbr extract -f over the 250 files a first run wrote (the check run writes
# them), against tar -xf over its own: each file replaced, all of them put
# on disk together before they take their places.
row_extract_over() {
  local label="lbr: extract -f over 250 files, vs tar -xf"
  cmd=("$lbr" extract -f LIB/FEW.LBR)
  (cd "$work/retar" && tar -xf "$work/few.tar")
  row "$label" 3.0 \
    check_extracted "$work/over" "$work/few" "${few_names[@]}" -- \
    --ours-dir "$work/over" --ref-dir "$work/retar" \
    --ours "${cmd[@]}" --ref tar -xf "$work/few.tar"
}

# What stands under the extract rows of small files: a file that takes
# its name only when whole (made unnamed, then linked) against one made
# at its name, 250 of 3,000 bytes, nothing else done; lbr's extract of
# the 250 cannot be faster than tar -xf by less than this ratio.
row_place_floor() {
  local names=() i clean
  for i in $(seq 0 249); do names+=("$(printf 'P%03d.DAT' "$i")"); done
  mapfile -t clean < <(clean_both "${names[@]}")
  mkdir -p "$work/floor-unnamed" "$work/floor-created"
  row "floor: 250 files unnamed and linked, vs created" - true -- \
    --ours-dir "$work/floor-unnamed" --ref-dir "$work/floor-created" "${clean[@]}" \
    --ours "$build/place_floor" unnamed 250 3000 --ref "$build/place_floor" created 250 3000
}

# Every row for one front end.
front_rows() {
  local front=$1 program=$2
  row_extract_all_few "$front" "$program"
  row_extract_all_crowded "$front" "$program"
  row_add_few "$front" "$program"
  row_reorganize "$front" "$program"
  row_extract_named "$front" "$program"
  row_extract_all_big "$front" "$program"
  row_extract_all_seven "$front" "$program"
  row_add_big "$front" "$program"
  row_list "$front" "$program"
}

# lbr salvage of every library of the shared corpus against lbr extract of
# them, one run of each per library, each into a folder of its own made
# anew (salvage makes its own; extract's are made by one mkdir). Both end
# with status 1 on the corpus's damaged libraries.
row_salvage_corpus() {
  local corpus libs=() l n ours=() ref=() dirs=()
  corpus="${LBR_CORPUS_DIR:-$(cd "$(dirname "$0")/.." && pwd)/../shared/corpus}"
  local label="lbr: salvage of the shared corpus, vs lbr extract"
  if [ ! -d "$corpus/compressed" ]; then
    results+=("$label|2.0|not measured: no corpus at $corpus")
    return
  fi
  libs=("$corpus"/*.LBR "$corpus"/compressed/*.LBR "$corpus"/compressed/*.lbr)
  ours=(--ours rm -rf "$work/salvaged")
  ref=(--ref rm -rf "$work/extracted")
  for l in "${libs[@]}"; do
    n=$(basename "$l")
    dirs+=("$work/extracted/$n")
    ours+=(--ours "$lbr" salvage -C "$work/salvaged/$n" "$l")
  done
  ref+=(--ref mkdir -p "${dirs[@]}")
  for l in "${libs[@]}"; do ref+=(--ref "$lbr" extract -C "$work/extracted/$(basename "$l")" "$l"); done
  row "$label" 2.0 true -- --most-status 1 "${ours[@]}" "${ref[@]}"
}

time_rows() {
  startup_rows
  front_rows pamu_cmd pamu
  front_rows lbr_cmd lbr
  row_extract_text lbr_cmd lbr
  row_place_floor
  row_extract_over
  row_salvage_corpus
}

# ---------------------------------------------------------------- start-up
#
# lbr's start against pamu's: lbr --version, and lbr list of a small
# library (three members), each against pamu -l of that library. No
# command but export maps the archive libraries, so these start as pamu
# does (target 1.2).

startup_rows() {
  mkdir -p "$work/tiny"
  local n
  for n in S001.DAT S002.DAT S003.DAT; do ln -f "$work/small/$n" "$work/tiny/$n"; done
  build_library "$work/tiny" TINY.LBR S001.DAT S002.DAT S003.DAT
  cmd=("$lbr" --version)
  row "lbr --version, vs pamu -l of a small library" 1.2 check_runs "$work/tiny" -- \
    --ours-dir "$work/tiny" --ref-dir "$work/tiny" \
    --ours "$lbr" --version --ref "$pamu" -l TINY.LBR
  cmd=("$lbr" list TINY.LBR)
  row "lbr list of a small library, vs pamu -l of it" 1.2 check_runs "$work/tiny" -- \
    --ours-dir "$work/tiny" --ref-dir "$work/tiny" \
    --ours "$lbr" list TINY.LBR --ref "$pamu" -l TINY.LBR
}

# ---------------------------------------------------------------- export
#
# lbr export against what a user does without it: lbr extract of each
# library into a folder of its own (lbr expand for a compressed file), then
# zip -qr of the tree at the same deflate level (6); a tar of the same tree
# unpacked; a shell loop of lbr extract, one process per library. The
# inputs: the shared corpus (its damaged members make lbr end with status
# 1, which the rows accept) and a made collection of 1,000 libraries, each
# a copy of a sound corpus library, 100 to a folder.

make_collection() {
  local sound=() f i
  for f in "$corpus"/*.LBR "$corpus"/compressed/*.LBR; do
    "$lbr" test -q "$f" >/dev/null 2>&1 && sound+=("$f")
  done
  [ ${#sound[@]} -gt 0 ] || die "no sound library in $corpus"
  for i in $(seq 0 999); do
    mkdir -p "$work/coll/D$(( i / 100 ))"
    cp "${sound[i % ${#sound[@]}]}" "$work/coll/D$(( i / 100 ))/L$i.LBR"
  done
}

# The shell script a user would write: every library and compressed file
# below FOLDER extracted into TREE/PATH/NAME (status 1 of a damaged member
# accepted), then, with ZIP, zipped.
write_extract_script() {
  cat >"$work/extract_all.sh" <<'SCRIPT'
lbr=$1 from=$2 tree=$3 zip=$4
rm -rf "$tree" "$zip"
cd "$from" || exit 1
find . -type f | sort | while read -r f; do
  case $f in
    *.LBR|*.lbr) d="$tree/${f%.*}"; mkdir -p "$d"; "$lbr" extract -C "$d" "$f" 2>/dev/null ;;
    *) d="$tree/$(dirname "$f")"; mkdir -p "$d"; "$lbr" expand -C "$d" "$f" 2>/dev/null ;;
  esac
  [ $? -le 1 ] || exit 1
done
[ -z "$zip" ] || (cd "$tree" && zip -qr -6 "$zip" .)
SCRIPT
}

# Our export, status 1 (damaged members) accepted: export.sh OUT ARGS...
write_export_script() {
  cat >"$work/export.sh" <<'SCRIPT'
out=$1; shift
rm -rf "$out"
"$@" 2>/dev/null
[ $? -le 1 ]
SCRIPT
}

check_export_zip() {
  local zip=$1
  (cd "$work" && sh export.sh "$zip" "${cmd[@]}") || problem "'${cmd[*]}' failed" || return 1
  unzip -tq "$zip" >/dev/null 2>&1 || problem "$zip does not test whole" || return 1
}

check_export_tree() {
  local tree=$1 want=$2
  (cd "$work" && sh export.sh "$tree" "${cmd[@]}") || problem "'${cmd[*]}' failed" || return 1
  [ "$(find "$tree" -type f | wc -l)" = "$want" ] ||
    problem "'${cmd[*]}' wrote $(find "$tree" -type f | wc -l) files, not $want" || return 1
}

# row_export_zip LABEL TARGET FOLDER JOBS
row_export_zip() {
  local label=$1 target=$2 from=$3 jobs=$4
  # Each run of the reference takes seconds: fewer runs of these rows.
  local runs=$slow_runs warmup=$slow_warmup
  cmd=("$lbr" export -j "$jobs" -r -o "$work/ours.zip" "$from")
  row "$label" "$target" check_export_zip "$work/ours.zip" -- \
    --ours-dir "$work" --ref-dir "$work" \
    --ours sh export.sh "$work/ours.zip" "${cmd[@]}" \
    --ref sh extract_all.sh "$lbr" "$from" "$work/ref-tree" "$work/ref.zip"
}

export_rows() {
  if [ ! -f "$corpus/README.md" ]; then
    results+=("lbr export rows|-|not measured: no corpus at $corpus (LBR_CORPUS_DIR)")
    return
  fi
  command -v zip >/dev/null && command -v unzip >/dev/null ||
    die "zip and unzip are needed (Debian: zip, unzip; .ci/deps bench installs them)"
  local runs=$slow_runs warmup=$slow_warmup
  make_collection
  write_extract_script
  write_export_script
  local files
  files=$(sh "$work/extract_all.sh" "$lbr" "$work/coll" "$work/coll-tree" "" &&
          find "$work/coll-tree" -type f | wc -l)
  (cd "$work/coll-tree" && tar -cf "$work/coll.tar" .)
  row_export_zip "lbr export: corpus to zip, vs extract + zip -qr" 0.8 "$corpus" 1
  row_export_zip "lbr export -j 15: corpus to zip, the same" 0.4 "$corpus" 15
  row_export_zip "lbr export: 1,000 libraries to zip, the same" 0.8 "$work/coll" 1
  row_export_zip "lbr export -j 15: 1,000 libraries to zip, the same" 0.4 "$work/coll" 15
  cmd=("$lbr" export -j 15 -r -o "$work/ours-tree/" "$work/coll")
  row "lbr export -j 15: 1,000 libraries to a tree, vs tar -xf" 1.5 \
    check_export_tree "$work/ours-tree" "$files" -- \
    --ours-dir "$work" --ref-dir "$work" \
    --ours sh export.sh "$work/ours-tree" "${cmd[@]}" \
    --ref rm -rf "$work/untar-tree" --ref mkdir "$work/untar-tree" \
    --ref tar -xf "$work/coll.tar" -C "$work/untar-tree"
  local kind kib
  for kind in "ours.zip" "ours.tar.xz" "ours-tree/"; do
    rm -rf "$work/ours.zip" "$work/ours.tar.xz" "$work/ours-tree"
    kib=$( { /usr/bin/time -f %M "$lbr" export -j 15 -r -o "$work/$kind" "$work/coll" \
             2>&1 >/dev/null; } | tail -1)
    export_peaks+="${export_peaks:+, }-j 15 to $kind $(mib "$kib") MiB"
  done
  row "lbr export -j 15: 1,000 libraries to a tree, vs an extract loop" 0.2 \
    check_export_tree "$work/ours-tree" "$files" -- \
    --ours-dir "$work" --ref-dir "$work" \
    --ours sh export.sh "$work/ours-tree" "${cmd[@]}" \
    --ref sh extract_all.sh "$lbr" "$work/coll" "$work/ref-tree" ""
  export_jobs_rows
  export_memory_rows
}

# lbr export -j N against lbr export -j 1 of the same 1,000 libraries, for
# a zip, a tar.zst and a tree: never slower (target 1.0); a zip, whose
# entries the workers deflate, at least N/4 times faster where the machine
# has N >= 8 cores (target 4/N).
export_jobs_rows() {
  local cores kind jobs target out
  cores=$(nproc)
  for kind in zip tar.zst tree; do
    out="$work/jobs.$kind"
    [ "$kind" = tree ] && out="$work/jobs-tree/"
    for jobs in 4 15; do
      target=1.0
      if [ "$kind" = zip ] && [ "$cores" -ge 8 ]; then
        target=$(awk -v n="$jobs" 'BEGIN { printf "%.2f", 4 / n }')
      fi
      cmd=("$lbr" export -j "$jobs" -r -o "$out" "$work/coll")
      if [ "$kind" = tree ]; then
        row "lbr export -j $jobs: 1,000 libraries to a tree, vs -j 1 ($cores cores)" "$target" \
          check_export_tree "$work/jobs-tree" "$files" -- \
          --ours-dir "$work" --ref-dir "$work" \
          --ours sh export.sh "$out" "${cmd[@]}" \
          --ref sh export.sh "$out" "$lbr" export -j 1 -r -o "$out" "$work/coll"
      elif [ "$kind" = zip ]; then
        row "lbr export -j $jobs: 1,000 libraries to zip, vs -j 1 ($cores cores)" "$target" \
          check_export_zip "$out" -- \
          --ours-dir "$work" --ref-dir "$work" \
          --ours sh export.sh "$out" "${cmd[@]}" \
          --ref sh export.sh "$out" "$lbr" export -j 1 -r -o "$out" "$work/coll"
      else
        row "lbr export -j $jobs: 1,000 libraries to tar.zst, vs -j 1 ($cores cores)" "$target" \
          check_export_zst "$out" -- \
          --ours-dir "$work" --ref-dir "$work" \
          --ours sh export.sh "$out" "${cmd[@]}" \
          --ref sh export.sh "$out" "$lbr" export -j 1 -r -o "$out" "$work/coll"
      fi
    done
  done
}

check_export_zst() {
  local archive=$1
  (cd "$work" && sh export.sh "$archive" "${cmd[@]}") || problem "'${cmd[*]}' failed" || return 1
  zstd -q -d -c "$archive" | tar -tf - >/dev/null 2>&1 || problem "$archive does not read whole" || return 1
}

# The peak memory of lbr export (GNU time's maximum resident set) in the
# shapes that once passed its bound, each against 64 MiB: 32 squeezed files
# of 16 MiB standing alone (-k -a -j 16 to a zip and a tree, -a -j 1, -j 64,
# tar.xz and tar.zst at -j 16); 8 libraries of 16 MiB (-a -j 64); 16
# squeezed libraries of 16 MiB (-j 8, the shape that once stalled); 100,000
# libraries of one member each and 200,000 empty files (-r -j 15). What
# grows with the number of entries is said per entry.
export_peaks_report=()
export_memory_rows() {
  local i d
  mkdir -p "$work/mem/alone" "$work/mem/libs" "$work/mem/empty"
  for i in $(seq 1 32); do
    "$build/make_squeezed" "$work/mem/alone/F$i.TQT" "F$i.TXT" 16777000 "$i" ||
      die "make_squeezed failed"
  done
  for i in $(seq 1 8); do ln -f "$work/big/BIG.LBR" "$work/mem/libs/B$i.LBR"; done
  mkdir -p "$work/mem/squeezed"
  "$build/make_squeezed" "$work/mem/squeezed/B1.LQR" B1.LBR "$work/big/BIG.LBR" ||
    die "make_squeezed failed"
  for i in $(seq 2 16); do ln -f "$work/mem/squeezed/B1.LQR" "$work/mem/squeezed/B$i.LQR"; done
  (cd "$work/mem/empty" && seq -f 'E%06g.TXT' 0 199999 | xargs touch)
  mkdir -p "$work/mem/one" && ln -f "$work/small/S001.DAT" "$work/mem/one/S001.DAT"
  build_library "$work/mem/one" ONE.LBR S001.DAT
  python3 - "$work/mem/one/ONE.LBR" "$work/mem/many" <<'PY'
import os, sys
data = open(sys.argv[1], 'rb').read()
for i in range(100000):
    d = os.path.join(sys.argv[2], 'D%d' % (i % 100))
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, 'L%d.LBR' % i), 'wb') as f:
        f.write(data)
PY
  local shape args from kib
  while IFS='|' read -r shape from args; do
    rm -rf "$work/mem/out"*
    # shellcheck disable=SC2086
    kib=$( { /usr/bin/time -f %M "$lbr" export $args -o "$work/mem/$from" "$work/mem/${shape%% *}" \
             2>&1 >/dev/null; } | tail -1)
    export_peaks_report+=("$(printf '%-58s %7s MiB  %s' "lbr export ${args}: ${shape#* }" \
      "$(mib "$kib")" "$(awk -v k="$kib" -v l="$export_peak_limit_kib" \
        'BEGIN { print (k > 0 && k < l) ? "under 64 MiB" : "NOT under 64 MiB" }')")")
  done <<'SHAPES'
alone 32 squeezed files of 16 MiB, to zip|out.zip|-r -k -a -j 16
alone 32 squeezed files of 16 MiB, to a tree|out-tree/|-r -k -a -j 16
alone 32 squeezed files of 16 MiB, to zip|out.zip|-r -a -j 1
alone 32 squeezed files of 16 MiB, to zip|out.zip|-r -j 64
alone 32 squeezed files of 16 MiB, to tar.xz|out.tar.xz|-r -j 16
alone 32 squeezed files of 16 MiB, to tar.zst|out.tar.zst|-r -j 16
libs 8 libraries of 16 MiB, to zip|out.zip|-r -a -j 64
squeezed 16 squeezed libraries of 16 MiB, to zip|out.zip|-r -j 8
squeezed 16 squeezed libraries of 16 MiB, to a tree|out-tree/|-r -j 8
many 100,000 libraries of one member, to zip|out.zip|-r -j 15
many 100,000 libraries of one member, to tar|out.tar|-r -j 15
empty 200,000 empty files, to zip|out.zip|-r -j 15
SHAPES
  rm -rf "$work/mem"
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

mib() { awk -v k="$1" 'BEGIN { if (k < 0) print "?"; else printf "%.1f", k / 1024 }'; }

# Peak memory of ours against its limit (lbr export's rows: 64 MiB).
memory_verdict() {
  local limit=$peak_limit_kib
  [ "${2#lbr export}" = "$2" ] || limit=$export_peak_limit_kib
  awk -v k="$1" -v limit="$limit" \
    'BEGIN { print (k < 0) ? "unknown" : (k < limit) ? "met" : "NOT met" }'
}

table_format='| %-50s | %8s | %8s | %5s | %6s | %-14s | %-11s | %-7s |\n'

# One line of the table from a row's result.
table_line() {
  local label=$1 target=$2 line=$3
  local ours ref rss_ours rss_ref ratio verdict
  if [ "${line#not measured}" != "$line" ]; then
    printf '| %-50s | %s | | | %s | | | |\n' "$label" "$line" "$target"
    return
  fi
  read -r ours ref rss_ours rss_ref <<<"$line"
  ratio=$(awk -v a="$ours" -v b="$ref" 'BEGIN { printf "%.2f", a / b }')
  verdict=$(awk -v r="$ratio" -v t="$target" \
    'BEGIN { print (t == "-") ? "for comparison" : (r <= t) ? "met" : "NOT met" }')
  printf "$table_format" "$label" "$(ms "$ours")" "$(ms "$ref")" "$ratio" \
    "$target" "$verdict" "$(mib "$rss_ours") / $(mib "$rss_ref")" \
    "$(memory_verdict "$rss_ours" "$label")"
}

table_report() {
  local r label target line
  echo
  printf "$table_format" row "ours ms" "ref ms" ratio target "time" \
    "peak MiB" memory
  echo "|---|---:|---:|---:|---:|---|---:|---|"
  for r in "${results[@]}"; do
    IFS='|' read -r label target line <<<"$r"
    table_line "$label" "$target" "$line"
  done
  echo
  echo "Medians of $runs alternating runs after $warmup warm-up runs of each;"
  echo "ratio = ours / reference (ref ms: the reference's own time, measured in"
  echo "the same run); peak MiB = maximum resident set, ours / reference, target"
  echo "for ours under $(( peak_limit_kib / 1024 )) MiB ($(( export_peak_limit_kib / 1024 )) MiB for lbr export)."
  echo "An lbr export row's target is its ratio at most (0.2: at least 5 times"
  echo "faster); its reference times the rm -rf of the last run's output too,"
  echo "as ours does. Those rows run lbr through a shell that accepts status 1"
  echo "(the corpus's damaged members): their peak MiB is that shell's; lbr's own"
  echo "(GNU time's maximum resident set, 1,000 libraries): ${export_peaks:-not measured}."
  if [ ${#export_peaks_report[@]} -gt 0 ]; then
    echo
    echo "lbr export's peak memory in the shapes that once passed its bound:"
    printf '  %s\n' "${export_peaks_report[@]}"
    echo "What grows with the entries: about 90 bytes an entry of an archive (its"
    echo "name's digest, its bytes' digest, its source's name), and in a zip's"
    echo "central directory some 80 bytes more; about 200 bytes an input."
  fi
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
  export_rows
  table_report
}

main
