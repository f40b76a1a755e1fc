#!/usr/bin/env bash
# pagebridge-log.exe is built from the log's settings store and path rules, not from the DLL:
# it imports system DLLs only, and the logger (whose closing line it would carry) is not in it.
#   check_tool_image.sh OBJDUMP EXE
set -euo pipefail
objdump=$1 exe=$2
status=0
imports=$("$objdump" -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p')
echo "imports: $(echo $imports)"
if grep -qi '^pagebridge' <<<"$imports"; then
    echo "pagebridge-log.exe imports from the DLL"
    status=1
fi
if strings -el "$exe" | grep -q '==== log closed ===='; then
    echo "pagebridge-log.exe carries the logger"
    status=1
fi
exit $status
