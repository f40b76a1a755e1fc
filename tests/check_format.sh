#!/usr/bin/env bash
# Every C++ source of the project is formatted as .clang-format says, by the pinned clang-format-19
# (versions format differently); the run fails otherwise.
#   check_format.sh SOURCE_DIR
set -u
cd "$1" || exit 1
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    files=$(git ls-files '*.cpp' '*.h')
else
    files=$(find include src host tests bench examples -name '*.cpp' -o -name '*.h')
fi
# shellcheck disable=SC2086
if ! clang-format-19 --dry-run --Werror $files; then
    echo "unformatted: run scripts/format.sh (or clang-format-19 -i on the files above)"
    exit 1
fi
echo "$(wc -w <<<"$files") files formatted"
