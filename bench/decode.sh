#!/usr/bin/env bash
# The decoders' part of `make bench`. First a table: MB/s of decoded
# output for each method on the corpus members, beside uncompress (Debian:
# ncompress) and gzip -d on the same decoded bytes, and the time ratio
# against the one its target names. Then one row of whole runs: lbr test
# -j 1 of crunched libraries against compress -dc of the bytes they decode.
#
#   bash bench/decode.sh BUILD_DIR  (BUILD_DIR holds decode_bench, lbr, pair_timer)
#
# BENCH_ROUNDS (default 5): rounds of each figure of the table, the median
# printed. BENCH_RUNS (default 11) timed runs of each side of the row after
# BENCH_WARMUP (default 3) warm-up runs; BENCH_CRUNCHED_COPIES (default
# 100) copies of each crunched library in its set.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-build-bench}" && pwd)
corpus="${LBR_CORPUS_DIR:-$root/../shared/corpus}"
lbr=$build/lbr
timer=$build/pair_timer
runs=${BENCH_RUNS:-11}
warmup=${BENCH_WARMUP:-3}
copies=${BENCH_CRUNCHED_COPIES:-100}

die() { echo "bench: $*" >&2; exit 1; }
for tool in compress uncompress gzip; do
  command -v "$tool" >/dev/null 2>&1 ||
    die "$tool is missing (Debian packages ncompress and gzip)"
done
[ -d "$corpus/compressed" ] || die "the corpus is missing: $corpus/compressed"
for program in decode_bench lbr pair_timer; do
  [ -x "$build/$program" ] || die "$build/$program is not built"
done

work=$(mktemp -d "${TMPDIR:-/tmp}/lbr-decode-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
"$build/decode_bench" "$corpus" "$work" "${BENCH_ROUNDS:-5}"

# The crunched set: every corpus library whose compressed members are all
# Crunch v2 (one at least) and that lbr test finds sound, each copied
# $copies times. compress -dc gets, for each copy, one file: the library's
# crunched members as lbr cat expands them, compressed by compress.
mkdir -p "$work/crunched"
sound=0 members=0 decoded=0
for f in "$corpus"/*.LBR "$corpus"/*.lbr "$corpus"/compressed/*.LBR "$corpus"/compressed/*.lbr; do
  [ -f "$f" ] || continue
  listing=$("$lbr" list -l "$f" 2>/dev/null) || continue
  grep -q ' crunch v2 ' <<<"$listing" || continue
  ! grep -qE ' (crunch v1|squeeze|crlzh v[12]) ' <<<"$listing" || continue
  "$lbr" test -q -j 1 "$f" >/dev/null 2>&1 || continue
  # The stored name stands just before the method.
  mapfile -t names < <(awk '{ for (i = 2; i < NF; i++) if ($i == "crunch" && $(i + 1) == "v2") print $(i - 1) }' <<<"$listing")
  n=$(basename "$f")
  "$lbr" cat "$f" "${names[@]}" >"$work/crunched/$n.raw"
  compress -c "$work/crunched/$n.raw" >"$work/crunched/$n.Z" || [ $? -eq 2 ]
  compress -dc <"$work/crunched/$n.Z" | cmp -s - "$work/crunched/$n.raw" ||
    die "compress does not give $n's bytes back"
  sound=$((sound + 1)) members=$((members + ${#names[@]}))
  decoded=$((decoded + $(wc -c <"$work/crunched/$n.raw")))
  for i in $(seq 1 "$copies"); do
    cp "$f" "$work/crunched/C$i-$n"
    cp "$work/crunched/$n.Z" "$work/crunched/C$i-$n.Z"
  done
  rm "$work/crunched/$n.raw" "$work/crunched/$n.Z"
done
[ "$sound" -gt 0 ] || die "no sound library of Crunch v2 members in $corpus"

ours=() ref=()
for f in "$work"/crunched/C*; do
  case $f in
    *.Z) ref+=("$f") ;;
    *) ours+=("$f") ;;
  esac
done
label="crunch v2, whole runs: lbr test -j 1 of $((sound * copies)) libraries ($sound of the corpus, $members members, $((decoded / 1024)) KB decoded, $copies copies each) vs compress -dc of their bytes"
if line=$("$timer" --runs "$runs" --warmup "$warmup" --ours "$lbr" test -q -j 1 "${ours[@]}" \
            --ref compress -dc "${ref[@]}" 2>"$work/timer.err"); then
  read -r mine theirs _ <<<"$line"
  awk -v l="$label" -v a="$mine" -v b="$theirs" 'BEGIN {
    r = a / b
    printf "%s\n  %.3f s vs %.3f s: time ratio %.2f, target at most 1.0: %s\n", l, a, b, r, r <= 1.0 ? "met" : "NOT MET" }'
else
  echo "$label"
  echo "  not measured: $(cat "$work/timer.err")"
fi
