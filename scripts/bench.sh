#!/usr/bin/env bash
# Installs what is missing, builds optimised benchmarks and runs each under Wine.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build/bench"

bash "$root/scripts/bootstrap.sh"
cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-i686-mingw.cmake" \
    -DPAGEBRIDGE_TESTS=OFF -DPAGEBRIDGE_HOST=OFF -DPAGEBRIDGE_BENCH=ON \
    -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null

source "$root/scripts/wine-session.sh"
wine_session_start "$build"
for program in "$build"/bench/*.exe "$build"/bin/*_bench.exe; do
    [ -f "$program" ] || continue
    echo "== $(basename "$program")"
    (cd "$(dirname "$program")" && wine "$program" "$@")
done
