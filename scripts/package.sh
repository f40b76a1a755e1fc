#!/usr/bin/env bash
# Installs what is missing, builds the DLL and packs the SDK tree as
# build/package/package/pagebridge-<version>-win32.zip.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build/package"

bash "$root/scripts/bootstrap.sh"
cmake -S "$root" -B "$build" -DPAGEBRIDGE_TESTS=OFF -DPAGEBRIDGE_HOST=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null
(cd "$build" && cpack --config CPackConfig.cmake)
