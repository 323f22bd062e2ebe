#!/bin/sh
# The main job, end to end, on the example files the project ships: make a
# library, list it, extract it into a fresh folder and compare, delete a
# member, reorganize, and list again; then lbr lists, tests and extracts
# the same library. The slot answers come on standard input (see the
# Makefile's demo target).
set -e
build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
pamu="$build/pamu"
lbr="$build/lbr"
work=$(mktemp -d "${TMPDIR:-/tmp}/lbrdemo-XXXXXX")
trap 'rm -rf "$work"' EXIT
cp "$here"/files/* "$work"/
cd "$work"

show() {
  echo
  echo "\$ $*"
  "$@"
}

show "$pamu" -u EXAMPLE HELLO.C README.TXT SORT.ASM FOX.DOC
echo
show "$pamu" -l EXAMPLE
mkdir out
cd out
show "$pamu" -a "$work/EXAMPLE"
for f in HELLO.C README.TXT SORT.ASM FOX.DOC; do
  cmp "$f" "../$f"
done
echo "(all four extracted files match the originals)"
cd ..
show "$pamu" -d EXAMPLE FOX.DOC
echo
show "$pamu" -r EXAMPLE
echo
show "$pamu" -l EXAMPLE
echo
echo "The same library through lbr:"
show "$lbr" list -l EXAMPLE.LBR
echo
show "$lbr" test EXAMPLE.LBR
mkdir lbr-out
echo
show "$lbr" extract -C lbr-out EXAMPLE.LBR
for f in HELLO.C README.TXT SORT.ASM; do
  cmp "lbr-out/$f" "$f"
done
echo "(the three members extracted by lbr match the originals)"
cp EXAMPLE.LBR "$build/EXAMPLE.LBR"
echo
echo "(the example library is kept as $build/EXAMPLE.LBR)"
