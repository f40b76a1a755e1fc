#!/usr/bin/env bash
# Every public header compiles on its own and after every other one, in the ways the SDK's users
# compile it: clang at C++17 and C++20 with strict warnings as errors, and clang-cl at /W4
# /permissive- /WX with and without exceptions (/EHsc). Below C++17 each header stops with the
# SDK's own message first. A host's own global functions and types named like the exports do not
# collide with the SDK's. The Topic helper's sources, which provider modules compile themselves,
# compile at C++17 both ways, with exceptions and without.
#   check_headers.sh COMPILER TARGET "TOOLCHAIN FLAGS" INCLUDE_DIR BUILD_INCLUDE_DIR SOURCE...
# PAGEBRIDGE_HEADERS_ONLY, an extended regular expression, keeps the compilations whose label
# matches it (for instance 'lock.h' or 'cl mode'), to try one change quickly.
# PAGEBRIDGE_HEADERS_STAMP names a file that records the inputs of the last full pass (this script,
# its arguments, the compiler's version and every header and source it compiles): while they stay
# the same, a run passes at once, as a build skips what is up to date.
set -u
compiler=$1 target=$2 toolchain_flags=$3 include=$4 build_include=$5
shift 5
sources=("$@")

stamp=${PAGEBRIDGE_HEADERS_STAMP:-}
[ -n "${PAGEBRIDGE_HEADERS_ONLY:-}" ] && stamp=
if [ -n "$stamp" ]; then
    inputs=$({
        cat "${BASH_SOURCE[0]}"
        printf '%s\n' "$@" "$compiler" "$target" "$toolchain_flags"
        "$compiler" --version
        cat "$include"/pagebridge/*.h "$build_include"/pagebridge/*.h "${sources[@]}"
    } 2>&1 | sha256sum | cut -d' ' -f1)
    if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$inputs" ]; then
        echo "the headers, sources and compiler are those of the last full pass: nothing to compile"
        exit 0
    fi
    rm -f "$stamp"
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The toolchain's flags as each driver spells them; code generation flags are left out.
gnu_flags=() cl_flags=()
read -r -a tokens <<<"$toolchain_flags"
for ((i = 0; i < ${#tokens[@]}; i++)); do
    token=${tokens[i]}
    case $token in
    # clang-cl's own system paths would put the compiler's C headers before libc++'s.
    -nostdinc) gnu_flags+=(-nostdinc) cl_flags+=(/clang:-nostdinc) ;;
    -isystem) gnu_flags+=(-isystem "${tokens[i + 1]}") cl_flags+=(/clang:-isystem"${tokens[i + 1]}"); i=$((i + 1)) ;;
    -include) gnu_flags+=(-include "${tokens[i + 1]}") cl_flags+=(/FI"${tokens[i + 1]}"); i=$((i + 1)) ;;
    -D*) gnu_flags+=("$token") cl_flags+=("$token") ;;
    esac
done
strict=(-Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wold-style-cast -Werror)
gnu=("$compiler" --target="$target" "${gnu_flags[@]}" -I"$include" -I"$build_include" -fsyntax-only "${strict[@]}")
# clang-cl would read an absolute path as an option (/work... as /w): each unit goes after /Tp.
cl=("$compiler" --driver-mode=cl --target="$target" "${cl_flags[@]}" -I"$include" -I"$build_include" /Zs /W4
    /permissive- /WX)
lean=(-DUNICODE -D_UNICODE -DWIN32_LEAN_AND_MEAN -DNOMINMAX -DSTRICT)
# The macro sets hosts commonly compile with, each header alone under each: none (above), then
# these, the last being the pairs' set.
macro_sets=("-DUNICODE -D_UNICODE" "-DWIN32_LEAN_AND_MEAN" "-DNOMINMAX -D_WIN32_WINNT=0x0A00" "${lean[*]}")

headers=()
for header in "$include"/pagebridge/*.h "$build_include"/pagebridge/*.h; do
    headers+=("pagebridge/$(basename "$header")")
done

# One job a line: a label, then the command; the unit compiled is named by the label.
jobs=$work/jobs
: >"$jobs"
unit()
{
    local name=$1
    shift
    printf '#include "%s"\n' "$@" >"$work/$name.cpp"
}
add()
{
    local label=$1
    shift
    printf '%s\t%s\n' "$label" "$*" >>"$jobs"
}
n=0
for first in "${headers[@]}"; do
    n=$((n + 1))
    unit "alone$n" "$first"
    add "$first at C++17" "${gnu[*]} -std=c++17 $work/alone$n.cpp"
    add "$first at C++20" "${gnu[*]} -std=c++20 $work/alone$n.cpp"
    for macros in "${macro_sets[@]}"; do
        add "$first at C++17 with $macros" "${gnu[*]} -std=c++17 $macros $work/alone$n.cpp"
    done
    add "$first in cl mode, /EHsc" "${cl[*]} /std:c++17 /EHsc /Tp$work/alone$n.cpp"
    add "$first in cl mode, no exceptions" "${cl[*]} /std:c++17 /Tp$work/alone$n.cpp"
    m=0
    for second in "${headers[@]}"; do
        m=$((m + 1))
        [ "$first" = "$second" ] && continue
        unit "pair${n}_$m" "$first" "$second"
        add "$first, $second at C++17" "${gnu[*]} -std=c++17 ${lean[*]} $work/pair${n}_$m.cpp"
        # The other order is compiled at C++17 above; each unordered pair once more here.
        if [ "$n" -lt "$m" ]; then
            add "$first, $second at C++20" "${gnu[*]} -std=c++20 ${lean[*]} $work/pair${n}_$m.cpp"
            add "$first, $second in cl mode" "${cl[*]} /std:c++17 /EHsc ${lean[*]} /Tp$work/pair${n}_$m.cpp"
        fi
    done
done

# A host that declares functions and types of its own under the exports' names, with C++ linkage
# and types of its own.
cat >"$work/own_names.cpp" <<'EOF'
#include <windows.h>
long InitializePlugin();
struct AcquireEventHubFunction
{
    int unused;
};
typedef long GetLoggerFunction;
#include "pagebridge/pagebridge.h"
int AcquireEventHub(const char* name);
long ReleaseEventHub(pagebridge::EventHub* hub);
static_assert(sizeof(AcquireEventHubFunction) == sizeof(int), "the host's own type");
static_assert(sizeof(pagebridge::AcquireEventHubFunction) == sizeof(void*), "the SDK's type");
EOF
add "a host's own names beside the exports" "${gnu[*]} -std=c++17 $work/own_names.cpp"
add "a host's own names beside the exports, cl mode" "${cl[*]} /std:c++17 /EHsc /Tp$work/own_names.cpp"

for source in "${sources[@]}"; do
    name=$(basename "$source")
    add "$name at C++17" "${gnu[*]} -std=c++17 $source"
    add "$name at C++17 without exceptions" "${gnu[*]} -std=c++17 -fno-exceptions $source"
    add "$name in cl mode, /EHsc" "${cl[*]} /std:c++17 /EHsc /Tp$source"
    add "$name in cl mode, no exceptions" "${cl[*]} /std:c++17 /Tp$source"
done

if [ -n "${PAGEBRIDGE_HEADERS_ONLY:-}" ]; then
    awk -F'\t' -v only="$PAGEBRIDGE_HEADERS_ONLY" '$1 ~ only' "$jobs" >"$jobs.kept"
    mv "$jobs.kept" "$jobs"
fi

run_job()
{
    local label=${1%%$'\t'*} command=${1#*$'\t'}
    if ! output=$(eval "$command" 2>&1); then
        printf 'FAILED: %s\n%s\n' "$label" "$output"
        return 1
    fi
}
export -f run_job

status=0
failures=$(tr '\n' '\0' <"$jobs" | xargs -0 -P"$(nproc)" -I{} bash -c 'run_job "$1"' _ {}) || status=1
total=$(wc -l <"$jobs")
if [ -n "$failures" ]; then
    echo "$failures"
fi

# Below C++17 each header stops with the SDK's own message first, before anything of C++17 fails.
below=0
for header in "${headers[@]}"; do
    [[ -n "${PAGEBRIDGE_HEADERS_ONLY:-}" && ! "$header at C++14" =~ ${PAGEBRIDGE_HEADERS_ONLY} ]] && continue
    printf '#include "%s"\n' "$header" >"$work/old.cpp"
    output=$("${gnu[@]}" -std=c++14 "$work/old.cpp" 2>&1)
    if ! grep -m1 'error' <<<"$output" | grep -q "needs C++17 or later"; then
        printf 'FAILED: %s at C++14 does not stop with the one message\n%s\n' "$header" "$output" | head -20
        below=$((below + 1))
        status=1
    fi
done

echo "$total compilations of ${#headers[@]} headers and ${#sources[@]} sources, $(grep -c '^FAILED' <<<"$failures") failed; $below headers accepted C++14"
if [ "$status" -eq 0 ] && [ -n "$stamp" ]; then
    echo "$inputs" >"$stamp"
fi
exit "$status"
