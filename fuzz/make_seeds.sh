#!/bin/sh
# Writes the fuzzer's seeds into fuzz/seeds: libraries made by our own
# pamu, some raw, some behind the input header that fuzz_harness.h
# describes. Run once from the project root after a build:
#   sh fuzz/make_seeds.sh build/pamu
set -eu
pamu=$(realpath "$1")
out=$(realpath fuzz/seeds)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
export TZ=UTC

# header A F G O, then the names (length byte and bytes), then an empty
# payload
header() {
  printf 'LBZ1'
  printf "\\$(printf %03o "$1")\\$(printf %03o "$2")\\$(printf %03o "$3")\\$(printf %03o "$4")"
  shift 4
  for name in "$@"; do
    printf "\\$(printf %03o ${#name})%s" "$name"
  done
  printf '\000\000\000'
}

: > EMPTY.TXT
printf 'x' > ONE.TXT
head -c 300 /dev/zero | tr '\000' 'a' > THREE.TXT
head -c 128 /dev/zero | tr '\000' 'b' > SECTOR.BIN
printf '3\n' | "$pamu" -u small EMPTY.TXT ONE.TXT >/dev/null
printf '8\n' | "$pamu" -u mixed ONE.TXT THREE.TXT SECTOR.BIN EMPTY.TXT >/dev/null
"$pamu" -d mixed THREE.TXT >/dev/null
"$pamu" -u mixed ONE.TXT >/dev/null
printf '255\n' | "$pamu" -u wide SECTOR.BIN THREE.TXT >/dev/null

cp SMALL.LBR "$out/raw-small.lbr"
cp MIXED.LBR "$out/raw-mixed.lbr"
{ header 3 0 8 0; cat MIXED.LBR; } > "$out/names-from-directory"
{ header 4 21 18 0 ONE.TXT NEW.C; cat SMALL.LBR; } > "$out/update-and-add"
{ header 5 128 241 0 A.TXT B.TXT '*.TXT'; } > "$out/create-missing"
{ header 0 127 1 0 SECTOR.BIN; cat WIDE.LBR; } > "$out/wide-answer-zero"
{ header 1 0 6 0 THREE.TXT; cat MIXED.LBR; } > "$out/pemi-too-few-slots"
# a file larger than the WorkBuffer: 60000 bytes of "ab"
{ printf 'LBZ1\003\000\021\000\007BIG.DAT\140\352\002ab'; cat SMALL.LBR; } > "$out/add-large-file"
# only reorganize, then list, on a library whose directory is full
printf '3\n' | "$pamu" -u full EMPTY.TXT ONE.TXT THREE.TXT >/dev/null
{ header 7 0 0 63; cat FULL.LBR; } > "$out/reorganize-only"
