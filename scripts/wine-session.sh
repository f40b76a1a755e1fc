# Sourced by the test and demo scripts: a private Wine prefix in the build tree, a persistent
# wineserver for the length of the run and, when asked, a virtual display. Everything started
# here is stopped on exit.
#   wine_session_start BUILD_DIR [display]

wine_session_stop()
{
    if [ -n "${WINEPREFIX:-}" ]; then
        wineserver -k >/dev/null 2>&1 || true
    fi
    if [ -n "${PAGEBRIDGE_XVFB_PID:-}" ]; then
        kill "$PAGEBRIDGE_XVFB_PID" >/dev/null 2>&1 || true
        wait "$PAGEBRIDGE_XVFB_PID" 2>/dev/null || true
        PAGEBRIDGE_XVFB_PID=
    fi
}

wine_session_start()
{
    local build=$1 display=${2:-}
    export WINEPREFIX="$build/wineprefix"
    export WINEDEBUG="${WINEDEBUG:--all}"
    export WINEDLLOVERRIDES="mscoree=;mshtml="
    export WINEARCH=win32
    trap wine_session_stop EXIT

    if [ "$display" = display ]; then
        local number
        for number in $(seq 90 140); do
            [ -e "/tmp/.X$number-lock" ] || [ -e "/tmp/.X11-unix/X$number" ] || break
        done
        Xvfb ":$number" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
        PAGEBRIDGE_XVFB_PID=$!
        export DISPLAY=":$number"
        local tries
        for tries in $(seq 1 50); do
            [ -e "/tmp/.X11-unix/X$number" ] && break
            sleep 0.1
        done
    fi

    # A server left over from an earlier run would go away under us: start a persistent one.
    mkdir -p "$WINEPREFIX"
    wineserver -k >/dev/null 2>&1 || true
    wineserver -p
    # Booting starts Wine's own services now, away from our output: started later by a test,
    # they would inherit ctest's output pipe and keep it open after the test ended.
    # The desktop is kept open for the whole session: a desktop started later by a test would
    # hold that test's output open (tests/desktop_keeper.cpp says how). The keeper starts it
    # itself where the prefix exists; a new prefix must be made first, and the keeper attaches to
    # the desktop that making it started. The server ends the keeper with the session.
    local keeper="$build/bin/desktop_keeper.exe"
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        echo "Creating the Wine prefix $WINEPREFIX"
        wineboot -i </dev/null >/dev/null 2>&1
        [ -f "$keeper" ] && wine "$keeper" </dev/null >/dev/null 2>&1 &
    else
        [ -f "$keeper" ] && wine "$keeper" </dev/null >/dev/null 2>&1 &
        wineboot </dev/null >/dev/null 2>&1
    fi
    # Xvfb has no window manager: unmanaged windows spare every hidden window the two seconds
    # Wine waits for a manager's answer.
    wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f </dev/null >/dev/null 2>&1
}
