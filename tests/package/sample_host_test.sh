#!/usr/bin/env bash
# The package as a host or module developer gets it: install the SDK tree and check that it holds
# exactly the files of the SDK, make the ZIP and check it holds the same tree, unpack the ZIP into
# a folder outside the project, check that every path its README and documentation name is there,
# then build programs against the unpacked tree with nothing but its own toolchain, runtime and
# CMake package, and run them under Wine:
#   - the sample host and the sample provider module (from the ZIP's examples/): the host loads the
#     DLL, initialises it and runs the command, which starts the demo browser registered for the
#     run, then subscribes windows to the provider's events before and after loading the provider
#     and checks that both receive what it posts and sends, and that its global services survive;
#   - a host that uses COM through C++ interfaces, and eight threads racing a function static
#     (tests/package/cross_host/), configured once with a wrong runtime list and again with the
#     right one, which the second configure must honour;
#   - the sample provider again, configured with flags of its own on the command line, which must
#     go after the toolchain's and not replace them.
#   sample_host_test.sh SOURCE_DIR BUILD_DIR DEMO_BROWSER
set -euo pipefail
source_dir=$1 build=$2 browser=$3
source "$source_dir/tests/browser_key.sh"
work=$build/package-test
rm -rf "$work"
mkdir -p "$work"
status=0
fail()
{
    echo "$*"
    status=1
}

cmake --install "$build" --prefix "$work/sdk" >/dev/null
(cd "$work/sdk" && find . -type f | sed 's|^\./||' | sort) >"$work/installed.txt"
{
    printf '%s\n' bin/pagebridge.dll bin/pagebridge.pdb bin/pagebridge-log.exe lib/pagebridge.lib README.md CHANGELOG.md LICENSE \
        include/pagebridge/version.h lib/cmake/pagebridge/pagebridgeConfig.cmake \
        lib/cmake/pagebridge/pagebridgeConfigVersion.cmake lib/cmake/pagebridge/pagebridgeTargets.cmake \
        cross/toolchain-i686-msvc.cmake cross/wine-run.sh cross/msvc-abi/prelude.h \
        cross/msvc-abi/libcxx/__config_site cross/msvc-abi/mingw/_mingw.h cross/lib/pagebridge_runtime.lib
    printf 'cross/lib/%s.lib\n' msvcrt kernel32 user32 gdi32 advapi32 shell32 ole32 oleaut32 version
    (cd "$work/sdk" && ls lib/cmake/pagebridge/pagebridgeTargets-*.cmake)
    (cd "$source_dir/include" && find pagebridge -name '*.h' | sed 's|^|include/|')
    printf 'src/pagebridge/%s\n' topic.cpp lock.cpp
    (cd "$source_dir" && find docs examples -type f)
} | sort -u >"$work/expected.txt"
diff -u "$work/expected.txt" "$work/installed.txt" || fail "the installed tree differs from the SDK's"

(cd "$build" && cpack --config CPackConfig.cmake -B "$work/zip" >/dev/null)
zip=$(ls "$work"/zip/pagebridge-*-win32.zip)
echo "package: $(basename "$zip")"
(cd "$work" && cmake -E tar tf "$zip" | grep -v '/$' | sed 's|^\./||' | sort) >"$work/zipped.txt"
diff -u "$work/installed.txt" "$work/zipped.txt" || fail "the ZIP differs from the installed tree"

# Outside the project and its build tree, as a user unpacks it.
outside=$(mktemp -d "${TMPDIR:-/tmp}/pagebridge-package.XXXXXX")
trap 'rm -rf "$outside"' EXIT
package=$outside/package
mkdir -p "$package"
(cd "$package" && cmake -E tar xf "$zip")

# Every path the README and the documentation name: links relative to their file, names in
# backticks and the first word of lines in code blocks relative to the package (or the file).
names_in()
{
    grep -oE '\]\([^)#[:space:]]+' "$1" | sed 's/^](//; s|^|link:|' || true
    grep -oE '`[^`]+`' "$1" | tr -d '`' || true
    awk '/^```/ { inside = !inside; next } inside && NF { print $1 }' "$1"
}
looks_like_path()
{
    [[ $1 =~ ^[A-Za-z0-9_.*-]+(/[A-Za-z0-9_.*-]+)*/?$ ]] || return 1
    [[ $1 == */* || $1 =~ \.md$ || $1 == LICENSE ]]
}
exists_in()
{
    local base=$1 path=$2 match
    for match in "$base"/$path; do
        [ -e "$match" ] && return 0
    done
    return 1
}
for document in "$package"/README.md "$package"/docs/*.md; do
    named_by=${document#"$package"/}
    folder=$(dirname "$document")
    while read -r name; do
        if [[ $name == link:* ]]; then
            name=${name#link:}
            [[ $name == *://* ]] && continue
            exists_in "$folder" "$name" && continue
            resolved=$(realpath -m --relative-to="$package" "$folder/$name")
        else
            looks_like_path "$name" || continue
            exists_in "$package" "$name" || exists_in "$folder" "$name" && continue
            resolved=$name
        fi
        fail "$named_by names $name ($resolved), which the package lacks"
    done < <(names_in "$document")
done

# A build from the unpacked package alone: its toolchain, its runtime, its CMake package.
toolchain=$package/cross/toolchain-i686-msvc.cmake
configure()
{
    local source=$1 binary=$2
    shift 2
    cmake -S "$source" -B "$binary" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_PREFIX_PATH="$package" \
        -DCMAKE_BUILD_TYPE=Release "$@" >"$binary.configure.log" 2>&1 ||
        { cat "$binary.configure.log"; return 1; }
}
build_from_package()
{
    local source=$1 binary=$2
    shift 2
    configure "$source" "$binary" "$@" && cmake --build "$binary" >"$binary.build.log" 2>&1 ||
        { cat "$binary.build.log" 2>/dev/null; fail "$(basename "$binary") does not build from the package"; return 1; }
}
# A program that prints "N passed, N failed" and must fail none.
run_checks()
{
    local folder=$1 program=$2 output
    output=$(cd "$folder" && timeout 60 wine "$program" 2>&1) || true
    echo "$program: $output"
    grep -qE '^[1-9][0-9]* passed, 0 failed' <<<"$output" || fail "$program failed"
}

# The log tool as the package ships it: its help, and show on a settings key of this run's own.
tool_key="HKCU\\Software\\pagebridge\\PackageTest\\$$"
wine reg add "$tool_key\\Logging" /v Level /t REG_DWORD /d 7 /f >/dev/null 2>&1
tool_help=$(cd "$package/bin" && timeout 60 wine pagebridge-log.exe --help 2>&1) || fail "pagebridge-log --help failed"
grep -q 'usage: pagebridge-log COMMAND' <<<"$tool_help" || fail "pagebridge-log --help printed no usage"
tool_show=$(cd "$package/bin" && timeout 60 wine pagebridge-log.exe show --key "$tool_key" --file package.log 2>&1) ||
    fail "pagebridge-log show failed: $tool_show"
wine reg delete "$tool_key" /f >/dev/null 2>&1 || true
echo "pagebridge-log show: $tool_show"
grep -q 'above 5 reads as 0' <<<"$tool_show" || fail "pagebridge-log show did not read the level as the log does"
# Every case of the tool's own test, the running reference host's among them, against the ZIP's copy.
if [ -f "$build/bin/pagebridge_log_test.exe" ]; then
    tool_path=$(winepath -w "$package/bin/pagebridge-log.exe" 2>/dev/null)
    output=$(cd "$build/bin" && PAGEBRIDGE_LOG_TOOL="$tool_path" timeout 120 wine pagebridge_log_test.exe 2>&1) || true
    echo "pagebridge_log_test with the package's tool: $(tail -n 1 <<<"$output")"
    grep -qE '^[1-9][0-9]* passed, 0 failed' <<<"$output" || { echo "$output"; fail "pagebridge_log_test failed with the package's tool"; }
fi

builds=$outside/builds
mkdir -p "$builds"
if build_from_package "$package/examples/host" "$builds/host" &&
    build_from_package "$package/examples/provider" "$builds/provider"; then
    # The demo browser answers for the system's browser during the run; what was registered
    # before comes back afterwards.
    browser_key_save "$work"
    browser_key_register "$browser"
    export PAGEBRIDGE_DEMO_BROWSER_LOG
    PAGEBRIDGE_DEMO_BROWSER_LOG=$(winepath -w "$work/browser.txt")
    host_status=0
    provider=$(winepath -w "$builds/provider/sample_provider.dll")
    output=$(cd "$builds/host" && timeout 60 wine sample_host.exe "$provider") || host_status=1
    browser_key_restore
    echo "$output"
    if [ "$host_status" -ne 0 ]; then
        fail "the sample host failed"
    else
        grep -q 'the browser was started' <<<"$output" || fail "the command did not start the browser"
        grep -q "the provider's events reached both windows" <<<"$output" ||
            fail "the provider's events did not reach the host's windows"
        grep -q "the host's services are intact" <<<"$output" || fail "the host's global services were harmed"
        grep -q 'argument 1: https://example.org/index.html' "$work/browser.txt" ||
            { cat "$work/browser.txt"; fail "the browser did not get the page"; }
    fi
fi

# Flags given on the command line go after the toolchain's own, which they would otherwise replace.
if build_from_package "$package/examples/provider" "$builds/provider-flags" -DCMAKE_CXX_FLAGS="-Wall -Werror" \
    -DCMAKE_SHARED_LINKER_FLAGS="-Wl,/opt:ref"; then
    grep -q '^CMAKE_CXX_FLAGS:STRING=-nostdinc .*prelude\.h.* -Wall -Werror$' "$builds/provider-flags/CMakeCache.txt" ||
        fail "the command line's CMAKE_CXX_FLAGS did not follow the toolchain's own"
fi

# The first configure names a runtime that does not exist; the second names the package's own,
# and the link follows the second.
runtime="$package/cross/lib/pagebridge_runtime.lib"
for library in "$package"/cross/lib/*.lib; do
    [ "$library" = "$package/cross/lib/pagebridge_runtime.lib" ] || runtime="$runtime;$library"
done
if configure "$source_dir/tests/package/cross_host" "$builds/cross_host" \
    -DPAGEBRIDGE_RUNTIME_LIBRARIES="$outside/no-such-runtime.lib" &&
    build_from_package "$source_dir/tests/package/cross_host" "$builds/cross_host" \
        -DPAGEBRIDGE_RUNTIME_LIBRARIES="$runtime"; then
    run_checks "$builds/cross_host" com_host.exe
    run_checks "$builds/cross_host" function_static_race.exe
else
    fail "the cross host did not build after a re-configure with the package's runtime"
fi

[ "$status" -eq 0 ] && echo "the package installs, zips and builds and serves hosts from itself alone"
exit "$status"
