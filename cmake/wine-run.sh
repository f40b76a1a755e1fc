#!/usr/bin/env bash
# Runs a Windows executable under Wine in the build tree's private prefix.
# WINEPREFIX and DISPLAY come from the test script; the defaults keep a lone run working.
set -u
: "${WINEPREFIX:=${PAGEBRIDGE_WINEPREFIX:-$PWD/wineprefix}}"
: "${WINEDEBUG:=-all}"
export WINEPREFIX WINEDEBUG
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree=;mshtml=;winedbg.exe=d}"
exec wine "$@"
