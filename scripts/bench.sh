#!/usr/bin/env bash
# Installs what is missing, builds the benchmarks optimised (Release) and runs each under Wine:
#   build/bench-msvc  Microsoft ABI: the shipped pagebridge.dll, and logger_dll_bench and hub_bench,
#                     hosts that load it and measure its logger and its hub against their floors
#   build/bench       GNU: logger_bench (against spdlog), on the library's internals
# Arguments name the benchmarks to run (logger_dll_bench, logger_bench, hub_bench); none runs all.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
msvc="$root/build/bench-msvc"
gnu="$root/build/bench"

bash "$root/scripts/bootstrap.sh"
cmake -S "$root" -B "$msvc" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-i686-msvc.cmake" \
    -DPAGEBRIDGE_TESTS=OFF -DPAGEBRIDGE_HOST=OFF -DPAGEBRIDGE_BENCH=ON \
    -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$msvc" -j"$(nproc)" >/dev/null
cmake -S "$root" -B "$gnu" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-i686-mingw.cmake" \
    -DPAGEBRIDGE_TESTS=OFF -DPAGEBRIDGE_HOST=OFF -DPAGEBRIDGE_BENCH=ON \
    -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$gnu" -j"$(nproc)" >/dev/null

source "$root/scripts/wine-session.sh"
wine_session_start "$gnu"
status=0
for program in "$msvc"/bin/*_bench.exe "$gnu"/bin/*_bench.exe; do
    [ -f "$program" ] || continue
    name=$(basename "$program" .exe)
    if [ $# -gt 0 ] && [[ " $* " != *" $name "* ]]; then
        continue
    fi
    echo "== $name"
    # Each runs beside its own DLL, which LoadLibrary finds there first.
    (cd "$(dirname "$program")" && wine "$program") || status=1
done
exit $status
