#!/usr/bin/env bash
# Installs what is missing, builds the program (Release) into build/ and starts it
# with the files given on the command line. The desktop entry and the file types
# of ".gbd" and ".bsm" are installed for the user (no root needed).
set -euo pipefail
# The names are made absolute before the folder changes.
args=()
for a in "$@"; do
  case "$a" in
    /*) args+=("$a") ;;
    *) args+=("$PWD/$a") ;;
  esac
done
cd "$(dirname "$0")"
root="$PWD"
source cmake/deps.sh
tellurion_install_deps "${TELLURION_BUILD_DEPS[@]}"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DTELLURION_TESTS=OFF >/dev/null
cmake --build build --target tellurion

# Desktop integration for this user: the entry starts this script.
data="${XDG_DATA_HOME:-$HOME/.local/share}"
mkdir -p "$data/applications" "$data/mime/packages"
quoted=${root//\\/\\\\\\\\}
quoted=${quoted//\"/\\\\\"}
sed "s|^Exec=tellurion|Exec=\"$quoted/run.sh\"|" desktop/tellurion.desktop > "$data/applications/tellurion.desktop"
cp desktop/tellurion-mime.xml "$data/mime/packages/tellurion.xml"
if command -v update-mime-database >/dev/null; then update-mime-database "$data/mime" >/dev/null 2>&1 || true; fi
if command -v update-desktop-database >/dev/null; then update-desktop-database "$data/applications" >/dev/null 2>&1 || true; fi

exec build/app/tellurion ${args[@]+"${args[@]}"}
