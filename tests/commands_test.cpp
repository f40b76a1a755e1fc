// The module's command against the scripted host: the enabled state, the browser launched with
// its exact program and parameters, and the message box that leads to a request.
#include "core/commands.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "core/plugin_module.h"
#include "host_text.h"
#include "registry/registry_access.h"
#include "scoped_temp_folder.h"
#include "test_host.h"

using namespace pagebridge;
using pagebridge::testing::RemoveMatching;
using pagebridge::testing::UniqueName;
using scripted::HostBehaviour;
using testhost::Host;
using testhost::HostCalls;
using Arguments = std::vector<std::wstring>;

namespace
{

std::wstring TestFolder()
{
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, length);
    folder.resize(folder.find_last_of(L'\\') + 1);
    return folder;
}

// What one message box showed, read when it was about to be activated.
struct MessageBoxSeen
{
    std::wstring text;
    std::wstring caption;
    std::vector<int> buttons;  // the visible ones
};

// Answers every message box shown on this thread with one button, through a CBT hook.
class MessageBoxAnswerer
{
public:
    explicit MessageBoxAnswerer(int answer)
    {
        current = this;
        this->answer = answer;
        hook = SetWindowsHookExW(WH_CBT, Hook, nullptr, GetCurrentThreadId());
    }
    ~MessageBoxAnswerer()
    {
        UnhookWindowsHookEx(hook);
        current = nullptr;
    }

    std::vector<MessageBoxSeen> seen;

private:
    static LRESULT CALLBACK Hook(int code, WPARAM wParam, LPARAM lParam)
    {
        const HWND box = reinterpret_cast<HWND>(wParam);
        // Other windows of the thread may be activated too, and a box more than once: each box
        // is read and answered once.
        wchar_t className[64] = {};
        if (code == HCBT_ACTIVATE && current != nullptr && GetClassNameW(box, className, 64) != 0 &&
            std::wstring(className) == L"#32770" &&
            std::find(current->boxes.begin(), current->boxes.end(), box) == current->boxes.end())
        {
            current->boxes.push_back(box);
            MessageBoxSeen shown;
            wchar_t text[1024] = {};
            GetWindowTextW(box, text, 1024);
            shown.caption = text;
            GetDlgItemTextW(box, 0xFFFF, text, 1024);
            shown.text = text;
            for (const int button : {IDOK, IDCANCEL, IDABORT, IDRETRY, IDIGNORE, IDYES, IDNO})
            {
                const HWND control = GetDlgItem(box, button);
                if (control != nullptr && (GetWindowLongW(control, GWL_STYLE) & WS_VISIBLE) != 0)
                {
                    shown.buttons.push_back(button);
                }
            }
            current->seen.push_back(shown);
            EndDialog(box, current->answer);
        }
        return CallNextHookEx(nullptr, code, wParam, lParam);
    }

    static inline MessageBoxAnswerer* current = nullptr;
    std::vector<HWND> boxes;
    HHOOK hook = nullptr;
    int answer = IDOK;
};

// Each run of the stand-in browser reports to a log file in the test folder and an event, both
// named for the run.
constexpr wchar_t kRunPrefix[] = L"pagebridge-browser";
// The browser key as it was before the tests, copied here while they run (its absence kept as
// a saved key without it), so that after a run that ended early the next one still puts it back.
constexpr wchar_t kSavedBrowserKey[] = L"Software\\pagebridge-test\\commands-browser";
constexpr wchar_t kSavedBrowserCopy[] = L"Software\\pagebridge-test\\commands-browser\\command";

// One start of the command, and where its browser reports.
struct BrowserRun
{
    UniqueHandle done;
    std::wstring logPath;
};

class CommandsTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // A saved key here means that the run which saved it ended early: what it saved is the
        // browser key from before that run.
        RestoreBrowser();
        RemoveMatching(Folder(), std::wstring(kRunPrefix) + L"-*.log");
        UniqueHkey saved;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kSavedBrowserKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                  saved.put(), nullptr),
                  ERROR_SUCCESS);
        UniqueHkey browser;
        if (RegOpenKeyExW(HKEY_CLASSES_ROOT, BrowserCommandKey, 0, KEY_READ, browser.put()) == ERROR_SUCCESS)
        {
            ASSERT_EQ(CopyKey(browser.get(), HKEY_CURRENT_USER, kSavedBrowserCopy), ERROR_SUCCESS);
        }
        // Commands that start a browser outside RunBrowser still tell it where to report.
        NextRun();
        browserProgram = TestFolder() + L"fake_browser.exe";
    }

    static void TearDownTestSuite()
    {
        RestoreBrowser();
        RemoveMatching(Folder(), std::wstring(kRunPrefix) + L"-*.log");
    }

    void SetUp() override
    {
        Host().Reset();
        module = new PluginModule;
        module->AddRef();
        RegisterBrowser(L"\"" + browserProgram + L"\" \"%1\"");
    }

    void TearDown() override
    {
        EXPECT_EQ(module->Release(), 0);
        Host().Reset();
    }

    // Copies source, with its values and their types, into a new key at root\path.
    static LSTATUS CopyKey(HKEY source, HKEY root, const wchar_t* path)
    {
        UniqueHkey target;
        const LSTATUS created =
            RegCreateKeyExW(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, target.put(), nullptr);
        return created != ERROR_SUCCESS ? created : RegCopyTreeW(source, nullptr, target.get());
    }

    // Puts the browser key back as it was saved under kSavedBrowserKey (or removes the tests' own
    // when there was none) and forgets the saved one. Without a saved key there is nothing to do.
    static void RestoreBrowser()
    {
        UniqueHkey saved;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, kSavedBrowserKey, 0, KEY_READ, saved.put()) != ERROR_SUCCESS)
        {
            return;
        }
        RegDeleteTreeW(HKEY_CLASSES_ROOT, BrowserCommandKey);
        UniqueHkey copy;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, kSavedBrowserCopy, 0, KEY_READ, copy.put()) == ERROR_SUCCESS)
        {
            EXPECT_EQ(CopyKey(copy.get(), HKEY_CLASSES_ROOT, BrowserCommandKey), ERROR_SUCCESS);
        }
        copy.reset();
        saved.reset();
        RegDeleteTreeW(HKEY_CURRENT_USER, kSavedBrowserKey);
    }

    static void RegisterBrowser(const std::wstring& commandLine)
    {
        ASSERT_TRUE(RegistryAccess().WriteString(HKEY_CLASSES_ROOT, BrowserCommandKey, L"", commandLine));
    }

    static void UnregisterBrowser()
    {
        ASSERT_EQ(RegDeleteTreeW(HKEY_CLASSES_ROOT, BrowserCommandKey), ERROR_SUCCESS);
    }

    // Runs the command and returns the arguments the browser was started with (its program
    // first), or nothing when no browser reported within the time-out.
    Arguments RunBrowser(const HostBehaviour& behaviour, DWORD timeout = 20000)
    {
        Host().Reset(behaviour);
        BrowserRun run = NextRun();
        module->ExecuteCommand(0);
        return Await(run, timeout);
    }

    // Each run has a log and an event of its own: a browser of an earlier run that is still
    // finishing must not answer for this one. The browser learns them from the environment it
    // inherits when it starts.
    static BrowserRun NextRun()
    {
        const std::wstring name = UniqueName(kRunPrefix);
        BrowserRun run;
        run.logPath = TestFolder() + name + L".log";
        run.done.reset(CreateEventW(nullptr, TRUE, FALSE, name.c_str()));
        SetEnvironmentVariableW(L"PAGEBRIDGE_BROWSER_LOG", run.logPath.c_str());
        SetEnvironmentVariableW(L"PAGEBRIDGE_BROWSER_EVENT", name.c_str());
        return run;
    }

    // The arguments the run's browser reported, or nothing when it did not within the time-out.
    static Arguments Await(const BrowserRun& run, DWORD timeout)
    {
        if (WaitForSingleObject(run.done.get(), timeout) != WAIT_OBJECT_0)
        {
            return {};
        }
        Arguments lines = ReadBrowserLog(run.logPath);
        DeleteFileW(run.logPath.c_str());
        return lines;
    }

    static Arguments ReadBrowserLog(const std::wstring& logPath)
    {
        UniqueFileHandle file(
            CreateFileW(logPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
        if (!file)
        {
            return {};
        }
        std::wstring text(32768, L'\0');
        DWORD read = 0;
        ReadFile(file.get(), text.data(), static_cast<DWORD>(text.size() * sizeof(wchar_t)), &read, nullptr);
        text.resize(read / sizeof(wchar_t));
        Arguments lines;
        for (size_t start = 0, end; (end = text.find(L'\n', start)) != std::wstring::npos; start = end + 1)
        {
            lines.push_back(text.substr(start, end - start));
        }
        return lines;
    }

    // The test folder without its trailing separator.
    static std::wstring Folder()
    {
        const std::wstring folder = TestFolder();
        return folder.substr(0, folder.size() - 1);
    }

    PluginModule* module = nullptr;
    static inline std::wstring browserProgram;
};

struct StateCase
{
    const char* name;
    void (*change)(HostBehaviour&);
    BOOL enabled;
};

TEST_F(CommandsTest, QueryCommandStateFollowsBlockActivityExtensionAndThreshold)
{
    const StateCase cases[] = {
        {"defaults", [](HostBehaviour&) {}, TRUE},
        {"blocked", [](HostBehaviour& b) { b.blocked = true; }, FALSE},
        {"no control service counts as not blocked", [](HostBehaviour& b) { b.controlPresent = false; },
         TRUE},
        {"no command service", [](HostBehaviour& b) { b.commandPresent = false; }, FALSE},
        {"inactive", [](HostBehaviour& b) { b.active = 0; }, FALSE},
        {"active must be exactly 1", [](HostBehaviour& b) { b.active = 2; }, FALSE},
        {"no page", [](HostBehaviour& b) { b.pagePresent = false; }, FALSE},
        {"capital extension", [](HostBehaviour& b) { b.itemName = L"REPORT.HTML"; }, TRUE},
        {"unknown extension", [](HostBehaviour& b) { b.itemName = L"setup.exe"; }, FALSE},
        {"last separator counts", [](HostBehaviour& b) { b.itemName = L"page.html.exe"; }, FALSE},
        {"no separator: the whole name", [](HostBehaviour& b) { b.itemName = L"html"; }, TRUE},
        {"no separator, unknown name", [](HostBehaviour& b) { b.itemName = L"readme"; }, FALSE},
        {"trailing separator: empty extension", [](HostBehaviour& b) { b.itemName = L"page."; }, TRUE},
        {"non-ASCII capitals stay", [](HostBehaviour& b) { b.itemName = L"page.\u00c4HTM"; }, FALSE},
        {"threshold 49", [](HostBehaviour& b) { b.threshold = 49; }, FALSE},
        {"threshold negative", [](HostBehaviour& b) { b.threshold = INT64_MIN; }, FALSE},
        {"threshold above 32 bits", [](HostBehaviour& b) { b.threshold = INT64_C(0x100000000); }, TRUE},
        {"no threshold service passes", [](HostBehaviour& b) { b.thresholdPresent = false; }, TRUE},
        {"a name to the brim of its buffer is cut before its last character",
         [](HostBehaviour& b) { b.fillBuffers = true; }, TRUE},
        {"and its extension is the cut one",
         [](HostBehaviour& b) {
             b.fillBuffers = true;
             b.itemName = L"page.htmlx";
         },
         FALSE},
    };
    for (const StateCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        HostBehaviour behaviour;
        c.change(behaviour);
        Host().Reset(behaviour);
        EXPECT_EQ(module->QueryCommandState(0), c.enabled);
    }
}

TEST_F(CommandsTest, TheContextReachesThePageAndThresholdLookups)
{
    Host().Reset();
    ASSERT_TRUE(module->QueryCommandState(5));
    const auto calls = HostCalls().Take();
    for (const char* lookup :
         {"QueryContextService(PageService, 42)", "QueryContextService(ThresholdService, 42)",
          "GetItemName(256)", "IsBlocked(ModuleId)"})
    {
        EXPECT_NE(std::find(calls.begin(), calls.end(), lookup), calls.end()) << lookup;
    }

    // The given context, without the current context, activity or block.
    ASSERT_TRUE(module->QueryCommandStateFor(5, 7));
    const std::vector<std::string> expected = {
        "AcquireHostRoot", "QueryContextService(PageService, 7)",      "ReleaseHostRoot", "GetItemName(256)",
        "AcquireHostRoot", "QueryContextService(ThresholdService, 7)", "ReleaseHostRoot", "GetValue",
    };
    EXPECT_EQ(HostCalls().Take(), expected);
}

TEST_F(CommandsTest, IsCommandAvailableIgnoresTheItemName)
{
    const StateCase cases[] = {
        {"defaults", [](HostBehaviour&) {}, TRUE},
        {"any item name", [](HostBehaviour& b) { b.itemName = L"setup.exe"; }, TRUE},
        {"blocked is not consulted", [](HostBehaviour& b) { b.blocked = true; }, TRUE},
        {"inactive", [](HostBehaviour& b) { b.active = 2; }, FALSE},
        {"no command service", [](HostBehaviour& b) { b.commandPresent = false; }, FALSE},
        {"no page", [](HostBehaviour& b) { b.pagePresent = false; }, FALSE},
        {"threshold 49", [](HostBehaviour& b) { b.threshold = 49; }, FALSE},
        {"threshold 50", [](HostBehaviour& b) { b.threshold = 50; }, TRUE},
    };
    for (const StateCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        HostBehaviour behaviour;
        c.change(behaviour);
        Host().Reset(behaviour);
        EXPECT_EQ(module->IsCommandAvailable(0), c.enabled);
    }
}

TEST(ExtensionTest, OnlyAsciiCapitalsAreMadeSmall)
{
    const std::pair<const wchar_t*, const wchar_t*> cases[] = {
        {L"index.HTML", L"html"}, {L"a.b.Txt", L"txt"}, {L"noseparator", L"noseparator"},
        {L"ends.", L""},          {L"", L""},           {L"x.\u00c4Z\u00e9", L"\u00c4z\u00e9"},
    };
    for (const auto& [name, extension] : cases)
    {
        EXPECT_EQ(ExtensionOf(name), extension);
    }
}

TEST_F(CommandsTest, FindBrowserProgramQuotesThePathOfTheCommandLine)
{
    const std::pair<std::wstring, std::wstring> cases[] = {
        {L"\"C:\\Browser\\b.exe\" -osint -url \"%1\"", L"\"C:\\Browser\\b.exe\""},
        {L"\"C:\\Browser\\b.exe\"", L"\"C:\\Browser\\b.exe\""},
        // Unquoted command lines lose their first character all the same.
        {L"C:\\b.exe %1", L"\":\\b.exe %1\""},
        {L"\"", L"\"\""},
        {L"x", L"\"\""},
        {L"", L""},
    };
    for (const auto& [commandLine, program] : cases)
    {
        SCOPED_TRACE(::testing::Message() << "command line of " << commandLine.size() << " characters");
        RegisterBrowser(commandLine);
        EXPECT_EQ(FindBrowserProgram(), program);
    }
    UnregisterBrowser();
    EXPECT_EQ(FindBrowserProgram(), L"");
}

TEST_F(CommandsTest, BrowserGetsTheExactProgramAndParameters)
{
    struct Case
    {
        const char* name;
        uint32_t mode;
        std::wstring address;
        std::wstring fullAddress;
        Arguments parameters;
    };
    const Case cases[] = {
        {"mode 3: the quoted short address alone",
         3,
         L"http://example.test/a",
         L"http://example.test/a?full",
         {L"http://example.test/a"}},
        {"other modes: options and the full address",
         1,
         L"http://example.test/a",
         L"http://example.test/a?full=1&x=y z",
         {L"-new-window", L"-url", L"http://example.test/a?full=1&x=y z"}},
        {"a quotation mark cannot add arguments",
         3,
         L"http://example.test/\" --evil-flag \"x",
         L"",
         {L"http://example.test/%22 --evil-flag %22x"}},
        {"nor in the full address",
         0,
         L"",
         L"http://example.test/\" -remote \"cmd",
         {L"-new-window", L"-url", L"http://example.test/%22 -remote %22cmd"}},
        {"trailing backslashes keep the closing mark", 3, L"C:\\pages\\", L"", {L"C:\\pages\\"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        HostBehaviour behaviour;
        behaviour.mode = c.mode;
        behaviour.address = c.address;
        behaviour.fullAddress = c.fullAddress;
        Arguments expected = {browserProgram};
        expected.insert(expected.end(), c.parameters.begin(), c.parameters.end());
        EXPECT_EQ(RunBrowser(behaviour), expected);
    }
}

TEST_F(CommandsTest, AddressesThatReadAsSwitchesNeverReachTheBrowser)
{
    struct Case
    {
        const char* name;
        uint32_t mode;
        std::wstring address;
        std::wstring fullAddress;
        bool opens;
    };
    const Case cases[] = {
        {"a switch that names a program", 3, L"--utility-cmd-prefix=calc.exe", L"", false},
        {"a slash switch", 3, L"/c calc", L"", false},
        {"a dash alone", 3, L"-", L"", false},
        {"a slash alone", 3, L"/", L"", false},
        {"a switch after spaces", 3, L"   --no-sandbox", L"", false},
        {"a switch after a tab and a line break", 3, L"\t\r\n/c calc", L"", false},
        {"the full address of other modes", 1, L"http://example.test/a", L"--remote-debugging-port=9222",
         false},
        {"the full address after a space", 1, L"http://example.test/a", L" /c calc", false},
        {"a web address", 3, L"http://example.test/a-b/-c", L"", true},
        {"a file address", 3, L"file:///C:/pages/index.html", L"", true},
        {"a drive-letter path", 3, L"C:\\pages\\index.html", L"", true},
        {"a UNC path", 3, L"\\\\server\\share\\x", L"", true},
        {"a relative path with a dash inside", 3, L"pages/-x", L"", true},
        {"other modes pass the full address only", 1, L"/c calc", L"http://example.test/full", true},
        {"an empty address", 3, L"", L"", true},
    };
    std::vector<BrowserRun> refused;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        HostBehaviour behaviour;
        behaviour.mode = c.mode;
        behaviour.address = c.address;
        behaviour.fullAddress = c.fullAddress;
        if (c.opens)
        {
            Arguments expected = {browserProgram};
            if (c.mode != 3)
            {
                expected.insert(expected.end(), {L"-new-window", L"-url"});
            }
            expected.push_back(c.mode == 3 ? c.address : c.fullAddress);
            EXPECT_EQ(RunBrowser(behaviour), expected);
            continue;
        }
        // A page that cannot be opened: the command ends there, without a message box or a
        // request, as when the page itself is missing.
        Host().Reset(behaviour);
        MessageBoxAnswerer answerer(IDOK);
        BrowserRun run = NextRun();
        module->ExecuteCommand(0);
        EXPECT_EQ(OpenPageInBrowser(behaviour.currentContext), E_FAIL);
        EXPECT_TRUE(answerer.seen.empty());
        EXPECT_TRUE(Host().request.requests.empty());
        refused.push_back(std::move(run));
    }

    // ShellExecuteW creates the browser's process before it returns, so a browser started for a
    // refused address would have started before this one, and had at least as long to report.
    EXPECT_EQ(RunBrowser(HostBehaviour()), (Arguments{browserProgram, L"http://example.test/page"}));
    std::vector<HANDLE> events;
    for (const BrowserRun& run : refused)
    {
        events.push_back(run.done.get());
    }
    EXPECT_EQ(WaitForMultipleObjects(static_cast<DWORD>(events.size()), events.data(), FALSE, 1000),
              static_cast<DWORD>(WAIT_TIMEOUT));
}

TEST_F(CommandsTest, ABrowserPathLongerThanAPathCanBeIsNoBrowser)
{
    // The stand-in browser's own path made exactly as long as asked with ".\" steps (and one
    // doubled separator for an odd length), so that a path the shell accepts starts the browser.
    const auto lengthened = [](size_t length) {
        const std::wstring folder = TestFolder();
        const std::wstring name = L"fake_browser.exe";
        std::wstring padding((length - folder.size() - name.size()) % 2, L'\\');
        while (folder.size() + padding.size() + name.size() < length)
        {
            padding += L".\\";
        }
        return folder + padding + name;
    };
    struct Case
    {
        size_t length;
        bool closingMark;
        bool usable;
    };
    const Case cases[] = {
        {259, true, true}, {260, true, false}, {261, true, false}, {2000, true, false}, {2000, false, false},
    };
    const std::wstring request =
        L"PAGE REQUEST\r\nTemplate text\r\nAddress: \"http://example.test/page\"\r\n";
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message()
                     << c.length << " characters" << (c.closingMark ? "" : ", unclosed"));
        const std::wstring path = lengthened(c.length);
        ASSERT_EQ(path.size(), c.length);
        RegisterBrowser(L"\"" + path + (c.closingMark ? L"\" \"%1\"" : L""));
        if (c.usable)
        {
            EXPECT_EQ(FindBrowserProgram(), L"\"" + path + L"\"");
            const Arguments arguments = RunBrowser(HostBehaviour());
            ASSERT_EQ(arguments.size(), 2u);
            EXPECT_EQ(arguments[1], L"http://example.test/page");
            continue;
        }
        // No usable browser: the user is asked, and on OK the host gets the request.
        EXPECT_EQ(FindBrowserProgram(), L"");
        Host().Reset();
        EXPECT_EQ(OpenPageInBrowser(Host().behaviour.currentContext), E_FAIL);
        MessageBoxAnswerer answerer(IDOK);
        module->ExecuteCommand(0);
        EXPECT_EQ(answerer.seen.size(), 1u);
        EXPECT_EQ(Host().request.requests, std::vector<std::wstring>{request});
    }
}

// A host that writes a buffer to its last character without a terminator: every text the plug-in
// reads is cut before that character, never read past it.
TEST_F(CommandsTest, EveryHostBufferFilledToTheBrimIsCutBeforeItsLastCharacter)
{
    using scripted::BrimText;
    HostBehaviour brim;
    brim.fillBuffers = true;
    {
        SCOPED_TRACE("the address, mode 3");
        brim.mode = 3;
        EXPECT_EQ(RunBrowser(brim), (Arguments{browserProgram, BrimText(brim.address, 256)}));
    }
    {
        SCOPED_TRACE("the full address, other modes");
        brim.mode = 1;
        EXPECT_EQ(RunBrowser(brim),
                  (Arguments{browserProgram, L"-new-window", L"-url", BrimText(brim.fullAddress, 4096)}));
    }
    UnregisterBrowser();
    for (const uint32_t mode : {3u, 1u})
    {
        SCOPED_TRACE(::testing::Message() << "the address and the request template, mode " << mode);
        brim.mode = mode;
        Host().Reset(brim);
        MessageBoxAnswerer answerer(IDOK);
        module->ExecuteCommand(0);
        const std::wstring options = mode == 3 ? L"" : L"-url -page ";
        const std::wstring suffix = mode == 3 ? L"" : AddressSuffix;
        EXPECT_EQ(Host().request.requests,
                  std::vector<std::wstring>{L"PAGE REQUEST\r\n" + BrimText(brim.requestTemplate, 4096) +
                                            L"\r\nAddress: " + options + L"\"" + BrimText(brim.address, 256) +
                                            suffix + L"\"\r\n"});
    }
}

TEST_F(CommandsTest, ExecuteCommandRunsWhileInactiveButNotWithoutTheCommandService)
{
    HostBehaviour inactive;
    inactive.active = 2;
    EXPECT_EQ(RunBrowser(inactive), (Arguments{browserProgram, L"http://example.test/page"}));

    // No command service: no context, so nothing is looked up or started.
    HostBehaviour noCommands;
    noCommands.commandPresent = false;
    EXPECT_EQ(RunBrowser(noCommands, 1000), Arguments{});
    const auto calls = HostCalls().Take();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "QueryContextService(PageService, 42)"), 0);
}

TEST_F(CommandsTest, WithoutABrowserOkAndOnlyOkHandsTheRequestToTheHost)
{
    UnregisterBrowser();
    struct Case
    {
        const char* name;
        int answer;
        uint32_t mode;
        std::wstring address;
        std::vector<std::wstring> requests;
    };
    const Case cases[] = {
        {"OK, mode 3",
         IDOK,
         3,
         L"http://example.test/page",
         {L"PAGE REQUEST\r\nTemplate text\r\nAddress: \"http://example.test/page\"\r\n"}},
        {"OK, other mode",
         IDOK,
         2,
         L"http://example.test/page",
         {L"PAGE REQUEST\r\nTemplate text\r\nAddress: -url -page "
          L"\"http://example.test/page?view=full\"\r\n"}},
        {"OK, a quotation mark in the address",
         IDOK,
         3,
         L"http://x/\" -evil \"",
         {L"PAGE REQUEST\r\nTemplate text\r\nAddress: \"http://x/%22 -evil %22\"\r\n"}},
        // The request is no command line: its backslashes are carried as they are.
        {"OK, a trailing backslash",
         IDOK,
         3,
         L"C:\\pages\\",
         {L"PAGE REQUEST\r\nTemplate text\r\nAddress: \"C:\\pages\\\"\r\n"}},
        {"OK, a UNC path with trailing backslashes",
         IDOK,
         3,
         L"\\\\server\\share\\\\",
         {L"PAGE REQUEST\r\nTemplate text\r\nAddress: \"\\\\server\\share\\\\\"\r\n"}},
        {"OK, backslashes before quotation marks",
         IDOK,
         3,
         L"C:\\pages\\\"x\\\"",
         {L"PAGE REQUEST\r\nTemplate text\r\nAddress: \"C:\\pages\\%22x\\%22\"\r\n"}},
        {"OK, other mode, a trailing backslash before the suffix",
         IDOK,
         2,
         L"C:\\pages\\",
         {L"PAGE REQUEST\r\nTemplate text\r\nAddress: -url -page \"C:\\pages\\?view=full\"\r\n"}},
        {"OK, an address that reads as a switch still goes to the host",
         IDOK,
         3,
         L"/c calc",
         {L"PAGE REQUEST\r\nTemplate text\r\nAddress: \"/c calc\"\r\n"}},
        {"Cancel", IDCANCEL, 3, L"http://example.test/page", {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        HostBehaviour behaviour;
        behaviour.mode = c.mode;
        behaviour.address = c.address;
        Host().Reset(behaviour);
        MessageBoxAnswerer answerer(c.answer);
        module->ExecuteCommand(0);
        ASSERT_EQ(answerer.seen.size(), 1u);
        EXPECT_EQ(answerer.seen[0].text, NoBrowserPrompt);
        EXPECT_EQ(answerer.seen[0].caption, PromptCaption);
        EXPECT_EQ(answerer.seen[0].buttons, (std::vector<int>{IDOK, IDCANCEL}));
        EXPECT_EQ(Host().request.requests, c.requests);
    }
}

TEST_F(CommandsTest, MissingServicesStopTheCommandQuietly)
{
    UnregisterBrowser();
    {
        // No page: no message box at all.
        HostBehaviour noPage;
        noPage.pagePresent = false;
        Host().Reset(noPage);
        MessageBoxAnswerer answerer(IDOK);
        module->ExecuteCommandFor(0, 9);
        EXPECT_TRUE(answerer.seen.empty());
    }
    HostBehaviour noText;
    noText.textPresent = false;
    HostBehaviour noRequest;
    noRequest.requestPresent = false;
    for (const HostBehaviour& behaviour : {noText, noRequest})
    {
        Host().Reset(behaviour);
        MessageBoxAnswerer answerer(IDOK);
        module->ExecuteCommandFor(0, 9);
        EXPECT_EQ(answerer.seen.size(), 1u);
        EXPECT_TRUE(Host().request.requests.empty());
        EXPECT_EQ(SendPageRequest(9), E_FAIL);
    }
    Host().Reset();
    EXPECT_EQ(OpenPageInBrowser(9), E_FAIL);  // no browser registered

    // A registered command line of one quotation mark names no program: the launch fails without
    // a message box.
    RegisterBrowser(L"\"");
    Host().Reset();
    MessageBoxAnswerer answerer(IDOK);
    module->ExecuteCommandFor(0, 9);
    EXPECT_TRUE(answerer.seen.empty());
    EXPECT_TRUE(Host().request.requests.empty());
}

}  // namespace
