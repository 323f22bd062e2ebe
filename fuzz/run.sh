#!/bin/sh
# Runs the fuzzers side by side for a set time:
#   sh fuzz/run.sh BUILD_DIR SECONDS [WORKERS]
# Each target runs SECONDS on WORKERS processes, all targets at once, so a
# run takes SECONDS however many there are (FUZZ_TARGETS, a list of names,
# runs only those).
# - lbr_fuzz, the commands on whole libraries. Seeds: fuzz/seeds, the
#   inputs it once found (fuzz/regressions) and the real libraries in
#   $LBR_CORPUS_DIR (by default ../shared/corpus), read in place.
# - squeeze_fuzz, crunch1_fuzz, crunch2_fuzz, crlzh_fuzz, header_fuzz, the
#   decoders. Seeds: made by decode_seeds from every member of the corpus
#   into BUILD_DIR/decode-seeds, and the inputs they once found
#   (fuzz/decode-regressions/NAME).
# - encode_fuzz, the encoders, each input compressed each way and decoded
#   again. Seeds: made by decode_seeds too, every member's bytes as a file
#   holds them, into BUILD_DIR/decode-seeds/encode.
# - scan_fuzz, the search of damaged files for what they hold. Seeds:
#   fuzz/scan-seeds, and every library of the corpus with its first sector
#   zeroed, made into BUILD_DIR/scan-seeds.
# New inputs go to BUILD_DIR/fuzz-corpus (lbr_fuzz) and
# BUILD_DIR/fuzz-corpus-NAME, findings to BUILD_DIR/fuzz-findings (named
# after their target), what each printed to BUILD_DIR/fuzz-logs/TARGET.log.
# The status is not 0 when anything was found.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
seconds=$2
workers=${3:-1}
targets=${FUZZ_TARGETS:-"lbr_fuzz squeeze_fuzz crunch1_fuzz crunch2_fuzz crlzh_fuzz header_fuzz encode_fuzz scan_fuzz"}
corpus="${LBR_CORPUS_DIR:-$root/../shared/corpus}"
mkdir -p "$build/fuzz-findings" "$build/fuzz-logs"
# The commands flush the libraries they write to stable storage; a folder
# in memory keeps that from setting the pace.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then
  export TMPDIR=/dev/shm
fi
fork=""
[ "$workers" -gt 1 ] && fork="-fork=$workers"

case " $targets " in
  *" squeeze_fuzz "* | *" crunch1_fuzz "* | *" crunch2_fuzz "* | *" crlzh_fuzz "* | *" header_fuzz "* | *" encode_fuzz "*)
    if [ ! -d "$corpus/compressed" ]; then
      echo "fuzz: the decoders' seeds come from the corpus, and $corpus/compressed is missing" >&2
      exit 1
    fi
    rm -rf "$build/decode-seeds"
    "$build/decode_seeds" "$build/decode-seeds" "$corpus" "$corpus/compressed"
    ;;
esac

case " $targets " in
  *" scan_fuzz "*)
    if [ ! -d "$corpus/compressed" ]; then
      echo "fuzz: the scan's seeds come from the corpus, and $corpus/compressed is missing" >&2
      exit 1
    fi
    rm -rf "$build/scan-seeds"
    mkdir -p "$build/scan-seeds"
    for lib in "$corpus"/*.LBR "$corpus"/compressed/*.LBR; do
      out="$build/scan-seeds/$(basename "$lib")"
      cp "$lib" "$out"
      chmod u+w "$out"
      dd if=/dev/zero of="$out" bs=128 count=1 conv=notrunc status=none
    done
    ;;
esac

# start TARGET: runs it in the background; its process id goes to pids.
pids=""
start() {
  t=$1
  case $t in
    lbr_fuzz)
      dirs="$build/fuzz-corpus $root/fuzz/seeds $root/fuzz/regressions"
      [ -d "$corpus" ] && dirs="$dirs $(cd "$corpus" && pwd)"
      options="-timeout=60 -rss_limit_mb=4096" ;;
    encode_fuzz)
      mkdir -p "$build/fuzz-corpus-encode"
      dirs="$build/fuzz-corpus-encode $build/decode-seeds/encode"
      # An encoding of 64 KB takes milliseconds; longer seeds are read cut
      # short.
      options="-timeout=20 -rss_limit_mb=2048 -max_len=65536" ;;
    scan_fuzz)
      mkdir -p "$build/fuzz-corpus-scan"
      dirs="$build/fuzz-corpus-scan $root/fuzz/scan-seeds $build/scan-seeds"
      options="-timeout=20 -rss_limit_mb=2048 -max_len=65536" ;;
    *_fuzz)
      name=${t%_fuzz}
      mkdir -p "$build/fuzz-corpus-$name"
      dirs="$build/fuzz-corpus-$name $build/decode-seeds/$name"
      found="$root/fuzz/decode-regressions/$name"
      [ -d "$found" ] && dirs="$dirs $found"
      # A decoding takes milliseconds. Seeds longer than 32 KB (the
      # longest has some 80) are read cut short, to keep the runs quick.
      options="-timeout=20 -rss_limit_mb=2048 -max_len=32768" ;;
  esac
  mkdir -p "$build/fuzz-corpus"
  # shellcheck disable=SC2086
  "$build/$t" $fork -max_total_time="$seconds" $options -print_final_stats=1 \
    -artifact_prefix="$build/fuzz-findings/$t-" $dirs >"$build/fuzz-logs/$t.log" 2>&1 &
  pids="$pids $t:$!"
}

for t in $targets; do
  [ -x "$build/$t" ] || { echo "fuzz: $build/$t is not built" >&2; exit 1; }
  start "$t"
done
echo "fuzz: $targets running for $seconds s, logs in $build/fuzz-logs"

failed=""
for entry in $pids; do
  t=${entry%%:*}
  if wait "${entry#*:}"; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/fuzz-logs/$t.log" | tail -n 1)
    echo "fuzz: $t: no finding in ${runs:-?} runs"
  else
    failed="$failed $t"
    echo "fuzz: $t found something; the end of its log:" >&2
    tail -n 40 "$build/fuzz-logs/$t.log" >&2
  fi
done
if [ -n "$failed" ]; then
  echo "fuzz: findings from$failed in $build/fuzz-findings" >&2
  exit 1
fi
