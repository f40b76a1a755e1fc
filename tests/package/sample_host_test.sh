#!/usr/bin/env bash
# The package as a host developer gets it: install the SDK tree, check that it holds exactly the
# files of a Windows SDK, make the ZIP and check it holds the same tree, then build the sample
# host and the sample provider module as the installed tree holds them, outside the project with
# find_package against that tree, in the Microsoft ABI, and run the host under Wine: it loads the
# DLL, initialises it and runs the command, which starts the demo browser registered for the
# run, then subscribes windows to the provider's events before and after loading the provider and
# checks that both receive what it posts and sends.
#   sample_host_test.sh SOURCE_DIR BUILD_DIR DEMO_BROWSER RUNTIME_LIBRARIES
set -euo pipefail
source_dir=$1 build=$2 browser=$3 runtime=$4
work=$build/package-test
rm -rf "$work"
mkdir -p "$work"
status=0

cmake --install "$build" --prefix "$work/sdk" >/dev/null
(cd "$work/sdk" && find . -type f | sed 's|^\./||' | sort) >"$work/installed.txt"
{
    printf '%s\n' bin/pagebridge.dll bin/pagebridge.pdb lib/pagebridge.lib README.md CHANGELOG.md \
        include/pagebridge/version.h lib/cmake/pagebridge/pagebridgeConfig.cmake \
        lib/cmake/pagebridge/pagebridgeConfigVersion.cmake lib/cmake/pagebridge/pagebridgeTargets.cmake
    (cd "$work/sdk" && ls lib/cmake/pagebridge/pagebridgeTargets-*.cmake)
    (cd "$source_dir/include" && find pagebridge -name '*.h' | sed 's|^|include/|')
    printf 'src/pagebridge/%s\n' topic.cpp lock.cpp
    printf 'docs/%s\n' object-model.md providers.md
    (cd "$source_dir" && find examples/host examples/provider -type f)
} | sort -u >"$work/expected.txt"
if ! diff -u "$work/expected.txt" "$work/installed.txt"; then
    echo "the installed tree differs from the SDK's"; status=1
fi

(cd "$build" && cpack --config CPackConfig.cmake -B "$work/zip" >/dev/null)
zip=$(ls "$work"/zip/pagebridge-*-win32.zip)
echo "package: $(basename "$zip")"
(cd "$work" && cmake -E tar tf "$zip" | grep -v '/$' | sed 's|^\./||' | sort) >"$work/zipped.txt"
if ! diff -u "$work/installed.txt" "$work/zipped.txt"; then
    echo "the ZIP differs from the installed tree"; status=1
fi

# The examples as the package holds them, each a project of its own.
for example in host provider; do
    cmake -S "$work/sdk/examples/$example" -B "$work/$example" \
        -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/toolchain-i686-msvc.cmake" \
        -DCMAKE_PREFIX_PATH="$work/sdk" -DPAGEBRIDGE_RUNTIME_LIBRARIES="$runtime" -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$work/$example" >/dev/null
done

# The demo browser answers for the system's browser during the run; what was registered before
# comes back afterwards.
key='HKCR\http\shell\open\command'
saved=$work/browser.reg
wine reg export "$key" "$(winepath -w "$saved")" /y >/dev/null 2>&1 || saved=
restore()
{
    wine reg delete "$key" /f >/dev/null 2>&1 || true
    if [ -n "$saved" ]; then
        wine reg import "$(winepath -w "$saved")" >/dev/null 2>&1 || true
    fi
}
trap restore EXIT
wine reg add "$key" /ve /d "\"$(winepath -w "$browser")\" \"%1\"" /f >/dev/null 2>&1

export PAGEBRIDGE_DEMO_BROWSER_LOG
PAGEBRIDGE_DEMO_BROWSER_LOG=$(winepath -w "$work/browser.txt")
provider=$(winepath -w "$work/provider/sample_provider.dll")
output=$(cd "$work/host" && timeout 60 wine sample_host.exe "$provider") ||
    { echo "$output"; echo "the sample host failed"; exit 1; }
echo "$output"
grep -q 'the browser was started' <<<"$output" || { echo "the command did not start the browser"; status=1; }
grep -q "the provider's events reached both windows" <<<"$output" ||
    { echo "the provider's events did not reach the host's windows"; status=1; }
grep -q "the host's services are intact" <<<"$output" || { echo "the host's global services were harmed"; status=1; }
grep -q 'argument 1: https://example.org/index.html' "$work/browser.txt" ||
    { echo "the browser did not get the page"; cat "$work/browser.txt"; status=1; }
[ "$status" -eq 0 ] && echo "the package installs, zips and serves a host built against it"
exit "$status"
