#!/usr/bin/env bash
# The encoders' part of `make bench`. Over the corpus's compressed members
# of the three methods written (Squeeze, Crunch v2, CrLZH v2), each one's
# decoded bytes compressed again with its own method:
#   - size: the members that take no more sectors than the original, and
#     all members' sectors against the originals', beside the targets
#     (encode_bench sizes, which also checks that every stream decodes to
#     its bytes);
#   - speed: one process of ours compressing all of a method's members, as
#     files, against one gzip -6 on the same files, in alternating runs
#     (pair_timer), target a time ratio of at most 1.0;
#   - memory: our process's peak resident set (/usr/bin/time -f %M),
#     target under 16 MiB.
#
#   bash bench/encode.sh BUILD_DIR      (BUILD_DIR holds encode_bench, pair_timer)
#
# BENCH_RUNS (default 11) timed runs of each side after BENCH_WARMUP
# (default 3) warm-up runs of each. The status is not 0 when a stream does
# not decode to its bytes or a measurement could not be made; a target not
# met is printed as such.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-build-bench}" && pwd)
corpus="${LBR_CORPUS_DIR:-$root/../shared/corpus}"
runs=${BENCH_RUNS:-11}
warmup=${BENCH_WARMUP:-3}
peak_limit_kib=$(( 16 * 1024 ))

die() { echo "bench: $*" >&2; exit 1; }
command -v gzip >/dev/null 2>&1 || die "gzip is missing (Debian package gzip)"
[ -x /usr/bin/time ] || die "/usr/bin/time is missing (Debian package time)"
[ -d "$corpus/compressed" ] || die "the corpus is missing: $corpus/compressed"
for tool in encode_bench pair_timer; do
  [ -x "$build/$tool" ] || die "$build/$tool is not built"
done

work=$(mktemp -d "${TMPDIR:-/tmp}/lbr-encode-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

echo
"$build/encode_bench" sizes "$corpus" "$work"

echo
echo "Compressing the same members, as files: one process of ours against one"
echo "gzip -6 (medians of $runs alternating runs after $warmup warm-up runs of each);"
echo "peak = our process's maximum resident set."
printf '%-9s %7s %9s %9s %12s %7s   %-22s %9s   %s\n' method members KB "ours ms" "gzip -6 ms" ratio \
  "target: ratio <= 1.0" "peak KiB" "target: < $peak_limit_kib KiB"
for method in squeeze crunch crlzh; do
  files=("$work/$method"/*)
  [ -e "${files[0]}" ] || die "no members of $method in $work/$method"
  kb=$(( $(cat "${files[@]}" | wc -c) / 1024 ))
  line=$("$build/pair_timer" --runs "$runs" --warmup "$warmup" \
    --ours "$build/encode_bench" files "$method" "${files[@]}" \
    --ref gzip -6 -c "${files[@]}") || die "$method: the timed runs failed"
  read -r ours ref _ _ <<<"$line"
  peak=$( { /usr/bin/time -f %M "$build/encode_bench" files "$method" "${files[@]}" \
    >/dev/null; } 2>&1 | tail -n 1) || die "$method: the run for its peak memory failed"
  awk -v m="$method" -v n="${#files[@]}" -v kb="$kb" -v o="$ours" -v r="$ref" -v p="$peak" \
      -v limit="$peak_limit_kib" 'BEGIN {
    ratio = o / r
    printf "%-9s %7d %9d %9.2f %12.2f %7.2f   %-22s %9d   %s\n", m, n, kb, o * 1000, r * 1000,
           ratio, ratio <= 1.0 ? "met" : "NOT MET", p, p < limit ? "met" : "NOT MET"
  }'
done
