#!/usr/bin/env bash
# Runs a GoogleTest executable through the runner given and passes only when it exits with status
# 0 and has printed its closing summary. Wine ends some crashes with status 0 (a stack overflow
# met while it handles an access violation, for instance): the summary is what shows that the
# executable ran to its end. The output passes through a line at a time as it comes, so that a
# test that hangs until the time-out still shows where it stopped.
#   wine-gtest.sh RUNNER [RUNNER ARGUMENTS...] EXECUTABLE [ARGUMENTS...]
set -u
"$@" | {
    summary=3
    while IFS= read -r line || [ -n "$line" ]; do
        printf '%s\n' "$line"
        case $line in
            "[  PASSED  ] "[0-9]*) summary=0 ;;
        esac
    done
    exit "$summary"
}
statuses=("${PIPESTATUS[@]}")
if [ "${statuses[0]}" -ne 0 ]; then
    exit "${statuses[0]}"
fi
if [ "${statuses[1]}" -ne 0 ]; then
    echo "wine-gtest.sh: the test executable exited with status 0 before its summary: it did not run to its end"
    exit 1
fi
