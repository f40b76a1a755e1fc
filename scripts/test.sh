#!/usr/bin/env bash
# Installs what is missing, builds with the test hardening on and runs every test under Wine:
# the conformance suite against the shipped (Microsoft-ABI) DLL and the unit tests of the GNU
# build, which the same build makes in build/test/unit.
# Extra arguments go to ctest, for instance: scripts/test.sh -R plugin_test
# The tests run in parallel, as many at a time as the machine has cores; PAGEBRIDGE_TEST_JOBS or
# a -j of the extra arguments says otherwise. PAGEBRIDGE_TEST_TIMEOUT (seconds, 60 by default)
# is how long one GoogleTest test may run before its program's watchdog fails it.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="${PAGEBRIDGE_BUILD_DIR:-$root/build/test}"

bash "$root/scripts/bootstrap.sh"
cmake -S "$root" -B "$build" -DPAGEBRIDGE_TESTS=ON -DPAGEBRIDGE_HARDENED=ON >/dev/null
cmake --build "$build" -j"$(nproc)"

source "$root/scripts/wine-session.sh"
wine_session_start "$build" display
ctest --test-dir "$build" --output-on-failure -j"${PAGEBRIDGE_TEST_JOBS:-$(nproc)}" "$@"
