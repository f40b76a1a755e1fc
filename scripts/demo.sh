#!/usr/bin/env bash
# Installs what is missing, builds, and runs the reference host under Wine.
# Extra arguments go to the host, for instance: scripts/demo.sh --blocked
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build/demo"

bash "$root/scripts/bootstrap.sh"
cmake -S "$root" -B "$build" -DPAGEBRIDGE_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target reference_host

source "$root/scripts/wine-session.sh"
wine_session_start "$build" display
wine "$build/bin/reference_host.exe" "$@"
