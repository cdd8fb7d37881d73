#!/usr/bin/env bash
# Installs the desktop entry and the file types of ".gbd" and ".bsm" for the
# current user (no root): the entry starts LAUNCHER with the chosen files.
#   desktop/install.sh LAUNCHER
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
launcher="$1"
data="${XDG_DATA_HOME:-$HOME/.local/share}"
mkdir -p "$data/applications" "$data/mime/packages"

# The launcher's path as one quoted argument of the Exec key: inside the
# quotes \ " ` $ are escaped, % is doubled, and the key's own string rules
# double every backslash again.
q=${launcher//\\/\\\\}
q=${q//\"/\\\"}
q=${q//\`/\\\`}
q=${q//\$/\\\$}
q=${q//%/%%}
q=${q//\\/\\\\}
while IFS= read -r line; do
  if [[ $line == Exec=* ]]; then
    printf 'Exec="%s" %%F\n' "$q"
  else
    printf '%s\n' "$line"
  fi
done < "$here/tellurion.desktop" > "$data/applications/tellurion.desktop"
cp "$here/tellurion-mime.xml" "$data/mime/packages/tellurion.xml"
if command -v update-mime-database >/dev/null; then update-mime-database "$data/mime" >/dev/null 2>&1 || true; fi
if command -v update-desktop-database >/dev/null; then update-desktop-database "$data/applications" >/dev/null 2>&1 || true; fi
