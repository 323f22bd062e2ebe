#!/usr/bin/env bash
# What --text (-a) makes of real files, against the text rule's targets:
# bench/text_report over the corpus, with the members labelled binary by
# hand in bench/text_binaries.tsv; then over a library of members made
# here, one for each case the rule must convert and for binaries it must
# leave alone, so that every row of the report is seen to count
# something. Fails when a target is missed.
#
#   bash bench/text.sh BUILD_DIR  (BUILD_DIR holds lbr and text_report)
#
# bench/text_report --list (a line for every member) and --write DIR (every
# member as -a writes it) help reading the results by hand.
set -euo pipefail

build=$(cd "${1:-build-bench}" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
corpus="${LBR_CORPUS_DIR:-$root/../shared/corpus}"

status=0
echo
"$build/text_report" "$corpus" "$root/bench/text_binaries.tsv" || status=1

work=$(mktemp -d "${TMPDIR:-/tmp}/lbr-text-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/files" "$work/made"
cd "$work/files"

# Bytes of a given value to the end of the file's sector.
pad_to_sector() {
  local size
  size=$(stat -c %s "$1")
  head -c $(( (128 - size % 128) % 128 )) /dev/zero | tr '\0' "$2" >>"$1"
}
sectors_of() { head -c $(( $2 * 128 )) /dev/zero | tr '\0' "$3" >>"$1"; }

printf '* MENU.CMD\r\nSET TALK OFF\r\nDO WHILE T\r\n  ERASE\r\n  WAIT TO c\r\nENDDO\r\n\032' >MENU.CMD
pad_to_sector MENU.CMD '\032'
{ printf '\001\026\000\000\000\026\000\000\000\002\053\000\000\000\063\000\000\000'
  head -c 110 /dev/zero
  printf 'MOV AX,DS\r\n'; } >SAVE.CMD
printf 'Z8E debugger notes\r\nmore text\r\n\032' >Z8E.Z80
pad_to_sector Z8E.Z80 '\032'
sectors_of Z8E.Z80 2 '\032'
printf 'Printer set-up\r\nmore text\r\n' >PRINTSET.DOC
pad_to_sector PRINTSET.DOC '\0'
printf 'A file from a Macintosh\rwith lines ended by CR\r\rand a blank one\r' >MAC.TXT
printf 'Lines ended\r\r\nby CR CR LF\r\r\n\032' >CRCRLF.DOC
printf 'Total\r_____\r\nand more\r\n\032' >OVER.PRN
{ printf 'Thi\363 progra\355 reads a file.\r\n'
  for i in $(seq 1 20); do printf 'Line %d of a plain text.\r\n' "$i"; done
  printf '\032'; } >MAKSRL.MAC
printf 'Looks like text\r\n\032' >TOOL.COM
printf 'Looks like text\r\nbut for \000 one NUL\r\n\032' >ODD.DAT
"$build/lbr" add "$work/made/MADE.LBR" *
printf 'MADE.LBR: ODD.DAT\tlooks like text but for one NUL\n' >"$work/binaries.tsv"

echo
"$build/text_report" "$work/made" "$work/binaries.tsv" || status=1
exit $status
