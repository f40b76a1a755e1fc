# Sourced by the scripts that run a host whose command starts the browser: the system's browser
# key, what was registered before a run saved and put back when the run ends.
#   browser_key_save FOLDER        keeps what is registered now in FOLDER/browser.reg
#   browser_key_register PROGRAM   registers PROGRAM (a Unix path) as the browser
#   browser_key_clear              registers no browser
#   browser_key_restore            puts back what browser_key_save kept
browser_key='HKCR\http\shell\open\command'
browser_key_saved=

browser_key_save()
{
    browser_key_saved=$1/browser.reg
    wine reg export "$browser_key" "$(winepath -w "$browser_key_saved")" /y >/dev/null 2>&1 || browser_key_saved=
}

browser_key_register()
{
    wine reg add "$browser_key" /ve /d "\"$(winepath -w "$1")\" \"%1\"" /f >/dev/null 2>&1
}

browser_key_clear()
{
    wine reg delete "$browser_key" /f >/dev/null 2>&1 || true
}

browser_key_restore()
{
    browser_key_clear
    if [ -n "$browser_key_saved" ]; then
        wine reg import "$(winepath -w "$browser_key_saved")" >/dev/null 2>&1 || true
    fi
}
