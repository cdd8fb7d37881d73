#!/usr/bin/env bash
# Starts the program on a virtual X display with the sample log on its
# command line, keeps a picture of the screen once the map shows, and checks
# that the map's lot colour is on it.
#
#   tests/app/xvfb_screenshot.sh BUILD_DIR OUT.png
#
# Needs xvfb-run, xwd and python3. Exit status 0 when the picture shows the
# map, 1 otherwise.
set -euo pipefail
build=$1
out=$2
root="$(cd "$(dirname "$0")/../.." && pwd)"
program="$build/app/tellurion"
log="$root/resources/samples/logs/synthetic-sowing.gbd"
mkdir -p "$(dirname "$out")"
work=$(mktemp -d /tmp/tlr-shot-XXXXXX)
trap 'rm -rf "$work"' EXIT
chmod 700 "$work"

# Run on the display that xvfb-run gives: the program in the background, a
# dump of the screen every second once it is up, stop when the map's lot
# colour (yellow) fills a good part of it or after 60 s.
cat >"$work/inner.sh" <<'INNER'
#!/usr/bin/env bash
set -u
program=$1 log=$2 work=$3 out=$4 root=$5
XDG_RUNTIME_DIR="$work" QT_QPA_PLATFORM=xcb "$program" "$log" >"$work/program.log" 2>&1 &
pid=$!
status=1
for _ in $(seq 1 60); do
  sleep 1
  kill -0 "$pid" 2>/dev/null || break
  xwd -root -silent >"$work/screen.xwd" || continue
  yellow=$(python3 "$root/tests/tools/xwd_to_png.py" "$work/screen.xwd" "$out" --count FFFF00 | awk '{print $2}')
  if [ "${yellow:-0}" -gt 20000 ]; then status=0; break; fi
done
kill "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
exit $status
INNER
chmod +x "$work/inner.sh"
if xvfb-run -a -s "-screen 0 1100x800x24" "$work/inner.sh" "$program" "$log" "$work" "$out" "$root"; then
  echo "screenshot: $out"
else
  echo "the map did not show within 60 s (last picture: $out)" >&2
  cat "$work/program.log" >&2 || true
  exit 1
fi
