#!/usr/bin/env bash
# The reference host's dialogue with the plug-in, as scripts/demo.sh shows it: the scripted host
# double built in the platform's ABI, printing through the reference host. Runs the reference host
# once per case, with the demo browser registered or without a browser, and compares what it
# printed from InitializePlugin to the end of the command (the browser's own lines left out,
# addresses masked) with the case's file in reference_host_dialogue/.
#   reference_host_dialogue.sh REFERENCE_HOST DEMO_BROWSER EXPECTED_DIR
set -euo pipefail
host=$1 browser=$2 expected=$3
bin=$(dirname "$host")
work=$(mktemp -d "${TMPDIR:-/tmp}/pagebridge-dialogue.XXXXXX")
status=0

# The browser key is the system's: what was registered before the run is put back after it. The
# reference host leaves its log settings and files behind, which go with the run.
source "$(dirname "${BASH_SOURCE[0]}")/browser_key.sh"
browser_key_save "$work"
restore()
{
    browser_key_restore
    wine reg delete 'HKCU\Software\pagebridge\ReferenceHost' /f >/dev/null 2>&1 || true
    rm -f "$bin"/reference_host.log "$bin"/reference_host-*.bak
    rm -rf "$work"
}
trap restore EXIT

dialogue()
{
    tr -d '\r' | sed -n '/^Calling InitializePlugin:/,/^The log\. Settings/p' | sed '$d' |
        grep -v '^  demo browser: \|^  no browser reported' | sed -E 's/\b[0-9A-F]{8}\b/XXXXXXXX/g'
}

while read -r name browser_registered arguments; do
    if [ "$browser_registered" = yes ]; then
        browser_key_register "$browser"
    else
        browser_key_clear
    fi
    # shellcheck disable=SC2086 # the case's arguments are words
    (cd "$bin" && timeout 120 wine "$host" $arguments </dev/null 2>&1) | dialogue >"$work/$name.txt" || true
    if ! diff -u "$expected/$name.txt" "$work/$name.txt"; then
        echo "case $name ($arguments): the dialogue differs"
        status=1
    fi
done <<'CASES'
default yes
blocked yes --blocked
refuse_handler yes --refuse-handler
no_command_service yes --no-command-service
no_threshold yes --no-threshold
mode_1_threshold_20 yes --mode 1 --threshold 20
no_browser_ok no --answer ok
no_browser_cancel_mode_2 no --answer cancel --mode 2
CASES

[ "$status" = 0 ] && echo "every case's dialogue is the expected one"
exit "$status"
