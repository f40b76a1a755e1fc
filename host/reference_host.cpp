// The reference host: a console program that loads pagebridge.dll from its own folder, plays the
// host of the plug-in and prints every request the plug-in makes and what the host answered:
// first the initialisation, then the module's identity, then its one command.
//
//   reference_host [--blocked] [--refuse-handler] [--no-command-service]
//                  [--item NAME] [--address URL] [--full-address URL] [--mode N]
//                  [--threshold N | --no-threshold] [--answer ok|cancel]
//                  [--log-level N] [--log-mode N] [--size-mb N] [--rotate N]
//                  [--serve-log SECONDS [--log-key PATH] [--log-file NAME]]
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host_dialogue.h"
#include "hub_demo.h"
#include "id_names.h"
#include "log_demo.h"
#include "log_serve.h"
#include "pagebridge/pagebridge.h"
#include "scripted_host.h"

using namespace pagebridge;

namespace
{

// The demo's page and answers, before the command line changes them.
scripted::HostBehaviour DemoBehaviour()
{
    // Fields not set here keep what HostBehaviour starts with, and ParseOptions may overwrite the
    // result before the plug-in is loaded.
    scripted::HostBehaviour behaviour;
    behaviour.setsCookies = true;
    behaviour.currentContext = 1;
    behaviour.address = L"https://example.org/index.html";
    behaviour.fullAddress = L"https://example.org/index.html?session=42&view=full";
    behaviour.threshold = 75;
    behaviour.requestTemplate = L"Please make this page available offline.";
    return behaviour;
}

// Must stay above host, which takes it as a constructor argument: objects in one source file are
// constructed in the order they are defined.
refhost::HostDialogue dialogue;
// Its services live as long as the program: the plug-in's counts never destroy them.
scripted::ScriptedHost host(dialogue, DemoBehaviour());
// A reference to the host's own settings, so what ParseOptions stores here needs no copying to
// take effect.
scripted::HostBehaviour& options = host.behaviour;
// A global because the hook procedure that reads it has no parameter for data of the caller's.
bool answerOk = true;
refhost::LogOptions logOptions;
refhost::ServeOptions serveOptions;

const char kUsage[] =
    "usage: reference_host [--blocked] [--refuse-handler] [--no-command-service]\n"
    "                      [--item NAME] [--address URL] [--full-address URL] [--mode N]\n"
    "                      [--threshold N | --no-threshold] [--answer ok|cancel]\n"
    "                      [--log-level N] [--log-mode N] [--size-mb N] [--rotate N]\n"
    "                      [--serve-log SECONDS [--log-key PATH] [--log-file NAME]]\n";

std::wstring Widen(const char* text)
{
    // Passing -1 makes the count include the terminator: "ab" gives 3, the string is filled with 3
    // characters and then cut to 2. If the conversion fails, length is 0, the one-character string
    // is cut to nothing and the result is empty.
    const int length = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    std::wstring wide(static_cast<size_t>(length > 0 ? length : 1), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text, -1, wide.data(), length);
    wide.resize(wide.size() - 1);
    return wide;
}

bool ParseOptions(int argc, char** argv)
{
    // An option that takes a value consumes the next argument with ++i, whatever it looks like. If
    // it stands last, hasValue is false, no branch matches and the usage text is printed.
    for (int i = 1; i < argc; ++i)
    {
        const std::string option = argv[i];
        const bool hasValue = i + 1 < argc;
        if (option == "--blocked")
        {
            options.blocked = true;
        }
        else if (option == "--refuse-handler")
        {
            options.refuseHandler = true;
        }
        else if (option == "--no-command-service")
        {
            options.commandPresent = false;
        }
        else if (option == "--no-threshold")
        {
            options.thresholdPresent = false;
        }
        else if (option == "--item" && hasValue)
        {
            options.itemName = Widen(argv[++i]);
        }
        else if (option == "--address" && hasValue)
        {
            options.address = Widen(argv[++i]);
        }
        else if (option == "--full-address" && hasValue)
        {
            options.fullAddress = Widen(argv[++i]);
        }
        else if (option == "--mode" && hasValue)
        {
            options.mode = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
        }
        else if (option == "--threshold" && hasValue)
        {
            options.threshold = std::strtoll(argv[++i], nullptr, 10);
        }
        else if ((option == "--log-level" || option == "--log-mode" || option == "--size-mb" ||
                  option == "--rotate") &&
                 hasValue)
        {
            const long value = std::strtol(argv[++i], nullptr, 10);
            // Picks the field so that one parse serves four options. A negative number is accepted
            // and means that the stored log setting is left alone.
            long& target = option == "--log-level"  ? logOptions.level
                           : option == "--log-mode" ? logOptions.mode
                           : option == "--size-mb"  ? logOptions.sizeMb
                                                    : logOptions.rotate;
            target = value;
        }
        else if (option == "--serve-log" && hasValue)
        {
            // Zero or more sends main down the serving path; a negative number leaves the ordinary
            // demo in place.
            serveOptions.seconds = std::strtol(argv[++i], nullptr, 10);
        }
        else if ((option == "--log-key" || option == "--log-file") && hasValue)
        {
            (option == "--log-key" ? serveOptions.key : serveOptions.file) = Widen(argv[++i]);
        }
        else if (option == "--answer" && hasValue)
        {
            const std::string answer = argv[++i];
            if (answer != "ok" && answer != "cancel")
            {
                std::fputs(kUsage, stderr);
                return false;
            }
            answerOk = answer == "ok";
        }
        else
        {
            std::fputs(kUsage, stderr);
            return false;
        }
    }
    return true;
}

std::wstring PluginPath()
{
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, length);
    // Cuts after the last separator and keeps it, so the name can be appended directly. A full
    // path makes LoadLibraryW take the copy beside the host instead of searching.
    folder.resize(folder.find_last_of(L"\\/") + 1);
    return folder + L"pagebridge.dll";
}

void ShowModule(PluginInterface* plugin)
{
    std::printf("\nThe module, read back through its PluginInterface (%p):\n", static_cast<void*>(plugin));
    std::printf("  GetModuleId        %s\n", scripted::IdText(plugin->GetModuleId()).c_str());
    std::printf("  GetModuleCode      %u\n", plugin->GetModuleCode(0));
    std::printf("  GetModuleInstance  %p\n", static_cast<void*>(plugin->GetModuleInstance(0)));
    std::printf("  GetModuleText1     %ls\n", plugin->GetModuleText1(0));
    std::printf("  GetModuleText2     %ls\n", plugin->GetModuleText2(0));
    std::printf("  GetModuleValue1    %d\n", plugin->GetModuleValue1(0));
    std::printf("  GetModuleValue2    %d\n", plugin->GetModuleValue2(0));
    void* queried = nullptr;
    const HRESULT found = plugin->QueryInterface(PluginInterfaceId, &queried);
    std::printf("  QueryInterface(PluginInterfaceId)  0x%08lx, %s\n", static_cast<unsigned long>(found),
                queried == plugin ? "the same interface" : "another pointer");
    // A successful query adds a count, which has to be given back here or the plug-in would
    // outlive the host's own Release.
    if (found == S_OK)
    {
        plugin->Release();
    }
    void* other = nullptr;
    std::printf("  QueryInterface(ModuleId)           0x%08lx (not an interface of the module)\n",
                static_cast<unsigned long>(plugin->QueryInterface(ModuleId, &other)));
}

// The host answers the plug-in's message box as --answer says, after printing what it shows.
LRESULT CALLBACK AnswerMessageBox(int code, WPARAM wParam, LPARAM lParam)
{
    wchar_t className[64] = {};
    const HWND box = reinterpret_cast<HWND>(wParam);
    // The code is tested first because wParam is read as a window handle for this notification. By
    // activation the box has its caption and controls, so their text can be read; "#32770" is the
    // system's class name for dialogs.
    if (code == HCBT_ACTIVATE && GetClassNameW(box, className, 64) != 0 &&
        std::wcscmp(className, L"#32770") == 0 && GetPropW(box, L"pagebridge.answered") == nullptr)
    {
        // A window can be activated more than once; the mark lets a box be printed and answered a
        // single time.
        SetPropW(box, L"pagebridge.answered", box);
        wchar_t caption[256] = {};
        wchar_t text[1024] = {};
        GetWindowTextW(box, caption, 256);
        GetDlgItemTextW(box, 0xFFFF, text, 1024);
        std::printf("  message box \"%ls\": %ls\n  [OK] [Cancel] -> the user answers %s\n", caption, text,
                    answerOk ? "OK" : "Cancel");
        std::fflush(stdout);
        // Closes the box as if the button had been pressed, so the message box call returns this
        // value.
        EndDialog(box, answerOk ? IDOK : IDCANCEL);
    }
    // Passed on in every case: a nonzero result of this procedure's own would stop the activation.
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

// The demo browser signals this event once it has shown what it was asked to open.
constexpr wchar_t kBrowserDoneEvent[] = L"pagebridge-demo-browser-done";

void ShowCommand(PluginInterface* plugin)
{
    std::printf("\nAsking whether the command is enabled (QueryCommandState):\n");
    std::fflush(stdout);
    const BOOL enabled = plugin->QueryCommandState(0);
    std::printf("QueryCommandState: %s\n", enabled ? "TRUE, enabled" : "FALSE, disabled");

    std::printf("\nAsking whether it is available (IsCommandAvailable):\n");
    std::fflush(stdout);
    std::printf("IsCommandAvailable: %s\n", plugin->IsCommandAvailable(0) ? "TRUE" : "FALSE");

    std::printf("\nRunning the command (ExecuteCommand):\n");
    std::fflush(stdout);
    wchar_t logPath[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, logPath);
    wcsncat(logPath, L"pagebridge-demo-browser.txt", MAX_PATH - wcslen(logPath) - 1);
    // Removes a report left by an earlier run, which would otherwise be printed as this one's.
    DeleteFileW(logPath);
    // Has to be set before ExecuteCommand, as a child process gets its copy of the environment
    // when it starts.
    SetEnvironmentVariableW(L"PAGEBRIDGE_DEMO_BROWSER_LOG", logPath);
    // Created before the command runs, so that the browser can find it by name. A signal given
    // before the wait below begins is kept by the event.
    const HANDLE browserDone = CreateEventW(nullptr, TRUE, FALSE, kBrowserDoneEvent);
    // Covers this thread alone, so a box shown from another thread would not be answered. It is
    // installed just around the command, because it would act on any dialog of this thread.
    const HHOOK hook = SetWindowsHookExW(WH_CBT, AnswerMessageBox, nullptr, GetCurrentThreadId());
    plugin->ExecuteCommand(0);
    UnhookWindowsHookEx(hook);
    // A browser runs on its own; give it a moment to say what it was asked.
    if (browserDone != nullptr)
    {
        // The report is read only after the signal, when the browser has finished with it. If
        // nothing signals, this costs the full five seconds.
        if (WaitForSingleObject(browserDone, 5000) == WAIT_OBJECT_0)
        {
            if (FILE* log = _wfopen(logPath, L"r"))
            {
                char line[8192];
                while (std::fgets(line, sizeof line, log) != nullptr)
                {
                    std::fputs(line, stdout);
                }
                std::fclose(log);
            }
            DeleteFileW(logPath);
        }
        else
        {
            std::printf("  no browser reported within 5 seconds\n");
        }
        CloseHandle(browserDone);
    }
}

}  // namespace

// Defines the accessor declared in the scripted namespace: it returns the program's one host by
// reference, so the caller has nothing to release.
scripted::ScriptedHost& scripted::ProcessHost()
{
    return host;
}

// Exit codes: 2 for bad arguments, 1 when loading, the export lookup or the initialisation fails,
// 0 otherwise; in serving mode the code comes from ServeLog.
int main(int argc, char** argv)
{
    if (!ParseOptions(argc, argv))
    {
        return 2;
    }
    const std::wstring path = PluginPath();
    std::printf("pagebridge reference host\nLoading %ls\n", path.c_str());
    const HMODULE library = LoadLibraryW(path.c_str());
    if (library == nullptr)
    {
        std::printf("LoadLibrary failed: error %lu\n", GetLastError());
        return 1;
    }
    // Serving replaces the whole demo: InitializePlugin is not called, and neither the plug-in's
    // command nor the hub is exercised.
    if (serveOptions.seconds >= 0)
    {
        return refhost::ServeLog(library, serveOptions);
    }
    const auto initialize = FindExport<InitializePluginFunction>(library, kInitializePluginName);
    if (initialize == nullptr)
    {
        std::printf("pagebridge.dll does not export %s\n", kInitializePluginName);
        return 1;
    }
    std::printf("Module handle %p\n\nCalling InitializePlugin:\n", static_cast<void*>(library));
    std::fflush(stdout);
    // A failure is only remembered: the log and hub demos still run, and the result decides the
    // exit code at the end.
    const HRESULT result = initialize();
    std::printf("InitializePlugin returned 0x%08lx (%s)\n", static_cast<unsigned long>(result),
                result == S_OK ? "S_OK" : "E_FAIL");

    if (PluginInterface* plugin = host.command.FirstPlugin())
    {
        ShowModule(plugin);
        ShowCommand(plugin);
    }
    else
    {
        std::printf("\nNo module was registered with the host.\n");
    }

    refhost::RunLogDemo(library, logOptions);
    refhost::RunHubDemo(library);

    std::printf("\nGiving back what the host holds.\n");
    // Comes last, while pagebridge.dll is still loaded, because giving back a count may run code
    // in that module.
    host.ReleaseHeld();
    std::printf("Done.\n");
    return result == S_OK ? 0 : 1;
}
