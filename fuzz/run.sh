#!/bin/sh
# Runs the fuzzer for a set time: sh fuzz/run.sh BUILD_DIR SECONDS [WORKERS]
# Seeds: fuzz/seeds, the inputs it once found (fuzz/regressions) and the
# real libraries in ../shared/corpus, read in place. New inputs go to
# BUILD_DIR/fuzz-corpus, findings to BUILD_DIR/fuzz-findings. The status is
# not 0 when anything was found.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
seconds=$2
workers=${3:-1}
mkdir -p "$build/fuzz-corpus" "$build/fuzz-findings"
seeds="$root/fuzz/seeds $root/fuzz/regressions"
[ -d "$root/../shared/corpus" ] && seeds="$seeds $(cd "$root/../shared/corpus" && pwd)"
# The commands flush the libraries they write to stable storage; a folder
# in memory keeps that from setting the pace.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then
  export TMPDIR=/dev/shm
fi
fork=""
[ "$workers" -gt 1 ] && fork="-fork=$workers"
# shellcheck disable=SC2086
exec "$build/lbr_fuzz" $fork -max_total_time="$seconds" -timeout=60 \
  -rss_limit_mb=4096 -print_final_stats=1 \
  -artifact_prefix="$build/fuzz-findings/" "$build/fuzz-corpus" $seeds
