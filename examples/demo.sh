#!/bin/sh
# The main job, end to end, on the example files the project ships: make a
# library, list it, extract it into a fresh folder and compare, delete a
# member, reorganize, and list again. The slot answers come on standard
# input (see the Makefile's demo target).
set -e
build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
pamu="$build/pamu"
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
cp EXAMPLE.LBR "$build/EXAMPLE.LBR"
echo
echo "(the example library is kept as $build/EXAMPLE.LBR)"
