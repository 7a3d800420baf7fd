#!/usr/bin/env bash
# Encodes every file that make_files.sh made, and the small files of the same kinds kept in
# fixtures/ (made by the same producers, for machines that lack them), and checks what the tool says and writes: a page of
# black and white only in any container encodes to the code string of the same page as PBM and is
# said to be coded as it is; a grey or colour page is said to be reduced, on standard error and
# in --json.
#   tests/producers/check_files.sh ABIC SAMPLE_PAGE_TOOL WORK_DIR
set -uo pipefail
abic="$1"
sample_page="$2"
work="$3"
here="$(cd "$(dirname "$0")" && pwd)"
rm -rf "$work"
bash "$here/make_files.sh" "$work/made" "$sample_page" || exit 1
cp -r "$here/fixtures" "$work/kept"
passed=0
failed=0
fail() {
  echo "FAIL $1: $2"
  failed=$((failed + 1))
}
# Checks the cases of one folder: cases.txt, page.pbm and, for ghostscript's files, gs-page.pbm.
check_folder() {
  cd "$1" || exit 1
  "$abic" encode -q page.pbm page.abic || exit 1
  [ -f gs-page.pbm ] && { "$abic" encode -q gs-page.pbm gs-page.abic || exit 1; }
  while read -r name expect; do
    [ -n "$name" ] || continue
    json=$("$abic" encode --json "$name" "$name.abic" 2>"$name.err")
    status=$?
    if [ "$status" != 0 ]; then
      fail "$name" "exit status $status: $(cat "$name.err")"
      continue
    fi
    case "$expect" in
      same | same-gs)
        ref=page.abic
        [ "$expect" = same-gs ] && ref=gs-page.abic
        if ! cmp -s "$name.abic" "$ref"; then
          fail "$name" "its code string differs from the same page as PBM ($(head -c 300 "$name.err"))"
        elif ! grep -q '"reduced": false' <<<"$json" || ! grep -q '"kind": "bi-level"' <<<"$json"; then
          fail "$name" "the JSON line says otherwise: $json"
        else
          passed=$((passed + 1))
        fi
        ;;
      as:*)
        ref="${expect#as:}"
        "$abic" encode -q "$ref" "$ref.abic" || exit 1
        if ! cmp -s "$name.abic" "$ref.abic"; then
          fail "$name" "its code string differs from $ref ($(head -c 300 "$name.err"))"
        elif ! grep -q 'notice: TIFF Orientation' "$name.err"; then
          fail "$name" "no notice of the orientation: $(cat "$name.err")"
        else
          passed=$((passed + 1))
        fi
        ;;
      reduced)
        if ! grep -q '"reduced": true' <<<"$json"; then
          fail "$name" "no reduction in the JSON line: $json"
        elif ! grep -q 'notice: .*reduced to 16 grey levels' "$name.err"; then
          fail "$name" "no notice of the reduction: $(cat "$name.err")"
        else
          passed=$((passed + 1))
        fi
        ;;
    esac
  done <cases.txt
}
check_folder "$work/made"
check_folder "$work/kept"
skipped=$(wc -l <"$work/made/skipped.txt")
[ "$skipped" -gt 0 ] && echo "producers not installed: $(tr '\n' ' ' <"$work/made/skipped.txt")"
echo "$passed passed, $failed failed, $skipped skipped"
[ "$failed" -eq 0 ]
