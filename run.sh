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
desktop/install.sh "$root/run.sh"

exec build/app/tellurion ${args[@]+"${args[@]}"}
