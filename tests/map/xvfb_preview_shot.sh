#!/usr/bin/env bash
# Takes a picture of the print preview window on a virtual X display (the
# map tests' picture case, run on the xcb platform) for people to look at.
#
#   tests/map/xvfb_preview_shot.sh BUILD_DIR OUT_DIR
#
# Needs xvfb-run. Leaves OUT_DIR/print-preview.png.
set -euo pipefail
build=$1
out=$2
mkdir -p "$out"
work=$(mktemp -d /tmp/tlr-preview-XXXXXX)
trap 'rm -rf "$work"' EXIT
chmod 700 "$work"
# The X platform's D-Bus client keeps a buffer to the end; that is not ours.
printf 'leak:libdbus-1.so\n' >"$work/lsan.supp"
LSAN_OPTIONS="suppressions=$work/lsan.supp" XDG_RUNTIME_DIR="$work" QT_QPA_PLATFORM=xcb TELLURION_SHOT_DIR="$out" \
  xvfb-run -a -s "-screen 0 1280x900x24" \
  "$build/tests/map_tests" --gtest_filter='PreviewForm.PictureOfTheMaximisedWindow'
echo "screenshot: $out/print-preview.png"
