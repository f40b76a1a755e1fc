#!/usr/bin/env bash
# Formats every C++ source of the project in place with the pinned clang-format (the version the
# formatting test checks with): formatting differs between versions, so only this one is used.
#   scripts/format.sh [FILE...]    every tracked source when no file is given
set -euo pipefail
cd "$(dirname "$0")/.."
formatter=clang-format-19
if ! command -v "$formatter" >/dev/null; then
    echo "$formatter is missing: run scripts/bootstrap.sh" >&2
    exit 1
fi
if [ $# -gt 0 ]; then
    "$formatter" -i "$@"
else
    git ls-files -z '*.cpp' '*.h' | xargs -0 "$formatter" -i
fi
