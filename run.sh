#!/usr/bin/env bash
# Installs what is missing, builds, and starts the emulator on its default vocabulary.
# Extra arguments go to the program (for example --home DIR).
set -euo pipefail
cd "$(dirname "$0")"
tools/install-deps.sh run
cmake -S . -B build -G Ninja -DLT_BUILD_TESTS=OFF -DLT_BUILD_BENCH=OFF >/dev/null
cmake --build build --target lumentalker
exec build/src/app/lumentalker "$@"
