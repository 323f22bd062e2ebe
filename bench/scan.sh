#!/usr/bin/env bash
# The salvage scan's part of `make bench`: lbr salvage of files whose
# shapes once made the scan's work grow with the square of their size,
# each row's time (the best of BENCH_SCAN_RUNS, default 3) against its
# target:
#   - 8 MiB of directory-like sectors, every entry naming a long run of
#     sectors with a CRC that does not match (once 272 s; one entry in
#     65,536 matches by chance, and its member is written);
#   - 8 MiB of planted squeezed headers whose data decodes on to the
#     output cap (once some 4 ms each, 4 s a MB);
#   - a sparse file of 1 GiB of zeros (once 10.6 s).
#
#   bash bench/scan.sh BUILD_DIR      (BUILD_DIR holds lbr and scan_inputs)
set -euo pipefail

build=$(cd "${1:-build-bench}" && pwd)
runs=${BENCH_SCAN_RUNS:-3}
die() { echo "bench: $*" >&2; exit 1; }
[ -x "$build/lbr" ] || die "$build/lbr is not built"
[ -x "$build/scan_inputs" ] || die "$build/scan_inputs is not built"

work=$(mktemp -d "${TMPDIR:-/tmp}/lbr-scan-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

"$build/scan_inputs" directory-like "$work/directory-like.lbr" 65536
"$build/scan_inputs" planted "$work/planted.lbr" 65536
truncate -s 1G "$work/zeros.lbr"

failed=0
# row LABEL FILE TARGET_SECONDS
row() {
  local label=$1 file=$2 target=$3 best="" i start end took
  for ((i = 0; i < runs; i++)); do
    rm -rf "$work/out"
    start=$(date +%s%N)
    # Status 1 is expected: nothing or little of these files is whole.
    "$build/lbr" salvage -C "$work/out" "$file" >/dev/null 2>"$work/err" || true
    end=$(date +%s%N)
    took=$(( (end - start) / 1000000 ))
    [ -z "$best" ] || [ "$took" -lt "$best" ] && best=$took
  done
  local verdict="met"
  if [ "$best" -gt $(( target * 1000 )) ]; then verdict="MISSED"; failed=1; fi
  printf '%-58s %7.2f s   target under %d s: %s\n' "$label" "$(echo "$best" | awk '{ print $1 / 1000 }')" \
    "$target" "$verdict"
}

echo "lbr salvage's scan (the best of $runs runs)"
row "salvage: 8 MiB of directory-like sectors" "$work/directory-like.lbr" 2
row "salvage: 8 MiB of planted squeezed headers" "$work/planted.lbr" 2
row "salvage: 1 GiB of zeros (a sparse file)" "$work/zeros.lbr" 2
[ "$failed" -eq 0 ] || die "a scan row missed its target"
