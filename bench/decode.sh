#!/usr/bin/env bash
# The decoders' part of `make bench`: MB/s of decoded output for each
# method on the corpus members, beside uncompress (Debian: ncompress) and
# gzip -d on the same decoded bytes.
#
#   bash bench/decode.sh BUILD_DIR      (BUILD_DIR holds decode_bench)
#
# BENCH_ROUNDS (default 5): rounds of each figure, the median printed.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-build-bench}" && pwd)
corpus="${LBR_CORPUS_DIR:-$root/../shared/corpus}"

die() { echo "bench: $*" >&2; exit 1; }
for tool in compress uncompress gzip; do
  command -v "$tool" >/dev/null 2>&1 ||
    die "$tool is missing (Debian packages ncompress and gzip)"
done
[ -d "$corpus/compressed" ] || die "the corpus is missing: $corpus/compressed"
[ -x "$build/decode_bench" ] || die "$build/decode_bench is not built"

work=$(mktemp -d "${TMPDIR:-/tmp}/lbr-decode-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
"$build/decode_bench" "$corpus" "$work" "${BENCH_ROUNDS:-5}"
