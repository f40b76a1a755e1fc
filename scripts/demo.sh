#!/usr/bin/env bash
# Installs what is missing, builds, and runs the reference host under Wine.
# Extra arguments go to the host, for instance: scripts/demo.sh --blocked
# --no-browser removes the demo browser from the demo's prefix, so the command asks the user and
# hands the host a request instead (answered as --answer ok|cancel says).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build/demo"

bash "$root/scripts/bootstrap.sh"
cmake -S "$root" -B "$build" -DPAGEBRIDGE_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target reference_host demo_browser pagebridge_log_tool >/dev/null

source "$root/scripts/wine-session.sh"
wine_session_start "$build" display

browser=yes
host_arguments=()
for argument in "$@"; do
    if [ "$argument" = --no-browser ]; then
        browser=no
    else
        host_arguments+=("$argument")
    fi
done

# The demo's browser is the one the system registers for web addresses, in this prefix only.
key='HKCR\http\shell\open\command'
if [ "$browser" = yes ]; then
    program=$(winepath -w "$build/bin/demo_browser.exe" 2>/dev/null)
    wine reg add "$key" /ve /d "\"$program\" \"%1\"" /f >/dev/null 2>&1
    echo "Registered the demo browser: \"$program\" \"%1\""
else
    wine reg delete "$key" /f >/dev/null 2>&1 || true
    echo "No browser registered (--no-browser)"
fi

wine "$build/bin/reference_host.exe" "${host_arguments[@]}"

# The log's settings as the host left them, and its file and archives, read by the log tool as a
# support engineer would on a user's machine.
echo
echo "pagebridge-log show, on the reference host's settings:"
wine "$build/bin/pagebridge-log.exe" show --key 'HKCU\Software\pagebridge\ReferenceHost' \
    --host "$(winepath -w "$build/bin/reference_host.exe" 2>/dev/null)"
