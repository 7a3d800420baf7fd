#!/usr/bin/env bash
# The documents' kept sample pages are what the demo's page generator draws: its drawing is
# integer arithmetic, the same on every compiler, so the kept ABIC data decodes to its pages.
#   samples_match.sh ABIC SAMPLE_PAGE SAMPLES_DIR WORK_DIR
set -euo pipefail
abic="$1"
sample_page="$2"
samples="$3"
work="$4"
rm -rf "$work"
mkdir -p "$work"
"$sample_page" "$work"
"$abic" decode -q --width 1728 --height 2376 "$samples/page.abic" "$work/kept-page.pbm"
"$abic" decode -q --grey --width 512 --height 256 "$samples/ramp.abic" "$work/kept-ramp.pgm"
status=0
cmp "$work/page.pbm" "$work/kept-page.pbm" || status=1
cmp "$work/ramp.pgm" "$work/kept-ramp.pgm" || status=1
[ "$status" -eq 0 ] && rm -rf "$work"
exit "$status"
