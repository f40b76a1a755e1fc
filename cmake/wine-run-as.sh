#!/usr/bin/env bash
# Runs a Windows executable under Wine as the given Windows version (winxp, win7, win10, ...).
# Wine takes the version an executable sees from its AppDefaults key when the process starts, so
# the key is written first and removed afterwards.
#   wine-run-as.sh VERSION EXECUTABLE [ARGUMENTS...]
set -u
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
version=$1
shift
key="HKCU\\Software\\Wine\\AppDefaults\\$(basename "$1")"
"$here/wine-run.sh" reg add "$key" /v Version /t REG_SZ /d "$version" /f >/dev/null || exit 1
"$here/wine-run.sh" "$@"
status=$?
"$here/wine-run.sh" reg delete "$key" /f >/dev/null 2>&1
exit "$status"
