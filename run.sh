#!/usr/bin/env bash
# Installs what is missing, builds the program (Release) into build/ and starts it
# with the files given on the command line.
set -euo pipefail
cd "$(dirname "$0")"
source cmake/deps.sh
tellurion_install_deps "${TELLURION_BUILD_DEPS[@]}"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DTELLURION_TESTS=OFF >/dev/null
cmake --build build --target tellurion
exec build/app/tellurion "$@"
