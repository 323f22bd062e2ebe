#!/bin/sh
# The main job on the bundled example library.
set -e
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
pamu="$(cd "$build" && pwd)/pamu"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
echo "\$ pamu -l EXAMPLE"
"$pamu" -l "$here/EXAMPLE.LBR" || true
