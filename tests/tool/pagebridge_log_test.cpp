// pagebridge-log.exe from the outside: each case starts the tool with a command line and checks its
// exit code, what it printed and what the registry holds afterwards, on a settings key of its own
// that is removed after it; every refused command must leave the key exactly as it was. Then the
// tool against a running reference host (reference_host --serve-log), which writes a line naming
// its level every 100 ms: a changed level shows in its next lines, temporary logging starts and
// ends, and tail -f follows the file across a rotation. Every wait is bounded.
#include <windows.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "abi_check.h"
#include "pagebridge/log.h"

using namespace pagebridge;

namespace
{

// --- processes -----------------------------------------------------------------------------

std::wstring ProgramFolder()
{
    // The cut keeps the trailing separator, so callers append a bare file name: C:\t\tests.exe
    // gives C:\t\. Without a separator find_last_of gives npos, npos + 1 wraps to 0, and the
    // folder is empty.
    wchar_t path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, length);
    return folder.substr(0, folder.find_last_of(L"\\/") + 1);
}

// GetTempPathW ends its path with a backslash, so callers append a name without adding a
// separator.
std::wstring TempFolderPath()
{
    wchar_t path[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, path);
    return path;
}

// Returns the bytes of the file as they are, without translating line ends. A file that cannot be
// opened reads as empty, which lets the polling helpers treat a file not yet made as one that
// holds nothing yet.
std::string ReadWhole(const std::wstring& path)
{
    std::string text;
    // The file is usually still open for writing in another process, so this open must share
    // writing. Sharing deletion as well lets the host rename its log during a rotation while a
    // poll happens to be reading it.
    const HANDLE file =
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
    {
        return text;
    }
    char buffer[8192];
    DWORD got = 0;
    // A successful read of 0 bytes is the end of the file. A program that is still writing may add
    // more afterwards, so the result is a snapshot.
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got != 0)
    {
        text.append(buffer, got);
    }
    CloseHandle(file);
    return text;
}

// Shared by the names of keys, folders and output files, so that two names made in this process
// differ even with the same stem.
int counter = 0;

// Joins the stem, the process id and the next count, so that neither a test program running at the
// same time nor an earlier call gets the same name. In process 4120 the second call, with the stem
// key, gives key-4120-2.
std::wstring UniqueName(const wchar_t* stem)
{
    wchar_t name[128];
    // _snwprintf writes no terminator when the text fills the count it is given. The limit of 127
    // leaves the last element free, and the line after it ends the string in that case.
    _snwprintf(name, 127, L"%ls-%lu-%d", stem, static_cast<unsigned long>(GetCurrentProcessId()), ++counter);
    name[127] = L'\0';
    return name;
}

// A program started with its output going to files, which never fill up as a pipe would.
class Child
{
public:
    // Makes both output files, then starts the program with them as its standard output and error.
    // A failed start leaves process null, which Started reports and Wait answers with -1; the
    // files are removed by the destructor either way.
    Child(const std::wstring& program, const std::wstring& arguments)
    {
        const std::wstring stem = TempFolderPath() + UniqueName(L"pagebridge-log-test");
        outPath = stem + L".out";
        errPath = stem + L".err";
        // The handles must be inheritable, and CreateProcessW must be called with inheritance on,
        // for the program to write through them.
        SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
        // Out and Err open the files while these handles are still open, so reading must be
        // shared. Sharing deletion lets the destructor's DeleteFileW succeed even if another
        // process has inherited a handle and still holds it.
        const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
        out = CreateFileW(outPath.c_str(), GENERIC_WRITE, share, &inherit, CREATE_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
        err = CreateFileW(errPath.c_str(), GENERIC_WRITE, share, &inherit, CREATE_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = out;
        startup.hStdError = err;
        // The program is quoted because its folder may contain spaces; unquoted, the part after a
        // space would reach the program as an argument. CreateProcessW may write into the command
        // line, so it is a local string passed through data() and not a constant.
        std::wstring commandLine = L"\"" + program + L"\" " + arguments;
        PROCESS_INFORMATION started = {};
        if (CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                           &startup, &started))
        {
            process = started.hProcess;
            // The thread handle has no use here. The process handle is kept for waiting, for the
            // exit code and for ending the program.
            CloseHandle(started.hThread);
        }
    }
    // Ends the program first if it still runs, as a host that serves or a tail -f does when its
    // case is over. Only then are the files closed and deleted, so that nothing is still writing
    // to them.
    ~Child()
    {
        if (process != nullptr)
        {
            if (WaitForSingleObject(process, 0) != WAIT_OBJECT_0)
            {
                TerminateProcess(process, 99);
                // TerminateProcess only starts the ending. The wait lets the program's own handles
                // close before the files, and the folders and keys of the case, are removed.
                WaitForSingleObject(process, 10000);
            }
            CloseHandle(process);
        }
        CloseHandle(out);
        CloseHandle(err);
        DeleteFileW(outPath.c_str());
        DeleteFileW(errPath.c_str());
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool Started() const { return process != nullptr; }
    // The exit code, or -1 when the program did not end within the limit (it is ended then).
    int Wait(DWORD milliseconds)
    {
        // A limit of 0 asks without waiting, which is how a case checks that a program still runs.
        // A program that was never started gives -1 too, so a case that needs to tell the two
        // apart asks Started first.
        if (process == nullptr || WaitForSingleObject(process, milliseconds) != WAIT_OBJECT_0)
        {
            return -1;
        }
        DWORD code = 0;
        GetExitCodeProcess(process, &code);
        return static_cast<int>(code);
    }
    // May be called while the program runs and then gives what has reached the file so far; the
    // polling cases rely on that.
    std::string Out() const { return ReadWhole(outPath); }
    std::string Err() const { return ReadWhole(errPath); }

private:
    HANDLE process = nullptr;
    HANDLE out = INVALID_HANDLE_VALUE;
    HANDLE err = INVALID_HANDLE_VALUE;
    std::wstring outPath;
    std::wstring errPath;
};

// What one finished run of the tool left. The exit code stays -1 when the tool did not start or
// did not end in time, so a comparison with any of the expected codes, 0 to 4, fails.
struct ToolRun
{
    int exitCode = -1;
    std::string out;
    std::string err;
};

// The tool beside this program, or the one PAGEBRIDGE_LOG_TOOL names: the package test runs these
// cases against the copy its ZIP ships.
std::wstring ToolPath()
{
    wchar_t path[MAX_PATH] = {};
    // The result is 0 for a variable that is unset or empty, and the size needed when the buffer
    // is too small. The check below therefore takes a path only if it arrived whole, and otherwise
    // the tool beside this program is used.
    const DWORD length = GetEnvironmentVariableW(L"PAGEBRIDGE_LOG_TOOL", path, MAX_PATH);
    if (length != 0 && length < MAX_PATH)
    {
        return std::wstring(path, length);
    }
    return ProgramFolder() + L"pagebridge-log.exe";
}

// Worked out once, before main runs, so that all cases test the same copy of the tool.
const std::wstring kTool = ToolPath();

// Starts the tool, waits up to 30 seconds and only then reads its output, so that the text of a
// finished tool is complete. The text is copied into the result because the files go with child at
// the end of this function. A failed start is reported here and returns the empty result.
ToolRun RunTool(const std::wstring& arguments)
{
    Child child(kTool, arguments);
    ToolRun run;
    if (!ABI_CHECK(child.Started()))
    {
        return run;
    }
    run.exitCode = child.Wait(30000);
    run.out = child.Out();
    run.err = child.Err();
    return run;
}

// Polls until ready says yes, for at most milliseconds. True when it did.
template <class Ready>
bool WaitUntil(DWORD milliseconds, Ready ready)
{
    // The condition is asked before the clock is looked at, so it is asked at least once even with
    // a limit of 0, and once more after the last sleep. A change that comes during that sleep
    // still counts. The limit covers the pauses only: a condition that itself takes long can
    // exceed it.
    const ULONGLONG end = GetTickCount64() + milliseconds;
    for (;;)
    {
        if (ready())
        {
            return true;
        }
        if (GetTickCount64() >= end)
        {
            return false;
        }
        Sleep(20);
    }
}

// For printed messages only: a character from 0x80 upwards becomes a question mark, so the result
// cannot be turned back into the original text.
std::string Narrow(const std::wstring& text)
{
    std::string narrow;
    for (const wchar_t c : text)
    {
        narrow += c < 0x80 ? static_cast<char>(c) : '?';
    }
    return narrow;
}

// --- registry and files --------------------------------------------------------------------

struct StoredValue
{
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
    // Compares the type as well as the bytes. A REG_SZ holding 3 and a REG_DWORD of 3 are
    // therefore different, and comparing two Values maps checks names, types and data together.
    bool operator==(const StoredValue&) const = default;
};
using Values = std::map<std::wstring, StoredValue>;

// Builds the four bytes as they lie in memory, which is the form RegSetValueExW takes and
// RegEnumValueW gives back, so stored and read values compare equal.
StoredValue Dword(DWORD value)
{
    StoredValue stored{REG_DWORD, std::vector<BYTE>(4)};
    std::memcpy(stored.data.data(), &value, 4);
    return stored;
}

// The terminator is part of the data: a text of 2 characters becomes 3 wide characters, 6 bytes.
// The comparison with what the tool stores depends on it, and so do the places that read the data
// back as a null-terminated string.
StoredValue Text(const std::wstring& text)
{
    const BYTE* bytes = reinterpret_cast<const BYTE*>(text.c_str());
    return StoredValue{REG_SZ, std::vector<BYTE>(bytes, bytes + (text.size() + 1) * sizeof(wchar_t))};
}

// The largest 64-bit number has 20 digits, so 24 characters hold any value with its terminator.
std::string Decimal(uint64_t value)
{
    char digits[24];
    _snprintf(digits, sizeof digits, "%llu", static_cast<unsigned long long>(value));
    digits[sizeof digits - 1] = '\0';
    return digits;
}

// Lists the values for a failure message, sorted by name because the map is. A missing key and a
// key without values both print as (none), since Read gives an empty map for both.
std::string Describe(const Values& values)
{
    std::string text;
    for (const auto& [name, value] : values)
    {
        text += "  " + Narrow(name) + " type " + Decimal(value.type);
        if (value.type == REG_DWORD && value.data.size() == 4)
        {
            DWORD number = 0;
            std::memcpy(&number, value.data.data(), 4);
            text += " = " + Decimal(number);
        }
        else if (value.type == REG_SZ)
        {
            text += " = " + Narrow(reinterpret_cast<const wchar_t*>(value.data.data()));
        }
        text += "\n";
    }
    return text.empty() ? "  (none)\n" : text;
}

// The parent of the keys of all runs. It may be in use by another run at the same time, so it must
// not be deleted with its whole tree.
constexpr wchar_t kKeyPrefix[] = L"Software\\pagebridge\\LogToolTest";

// This run's keys lie below a key of its process id, so that runs at the same time (the package
// test runs these cases too) never remove each other's.
std::wstring RunKeyPath()
{
    wchar_t name[32];
    _snwprintf(name, 31, L"\\run-%lu", static_cast<unsigned long>(GetCurrentProcessId()));
    name[31] = L'\0';
    return std::wstring(kKeyPrefix) + name;
}

// A settings key of one case's own, below HKCU, gone with everything in it when the case ends.
class TestKey
{
public:
    // Only chooses the name and creates nothing, so a case that needs a missing key can use the
    // object as it is. Create or Store makes the key.
    TestKey() : hostPath(RunKeyPath() + L"\\" + UniqueName(L"key")) {}
    // The whole tree: a faulty command may have made keys below it.
    ~TestKey() { RegDeleteTreeW(HKEY_CURRENT_USER, hostPath.c_str()); }
    TestKey(const TestKey&) = delete;
    TestKey& operator=(const TestKey&) = delete;

    // The tool and the host are given the key above this one and find the settings in the sub-key
    // themselves. The tests read and write the sub-key directly, so that they check the registry
    // and not the tool's own view of it.
    std::wstring SettingsPath() const { return hostPath + L"\\" + kSettingsSubkey; }
    // The form that --key takes, with the root in front. HostPath gives the same key without the
    // root, for the reference host's --log-key and for commands that spell the root themselves.
    std::wstring Argument() const { return L"HKCU\\" + hostPath; }
    const std::wstring& HostPath() const { return hostPath; }

    bool Create() const
    {
        HKEY key = nullptr;
        // Makes the missing keys on the way down as well, and succeeds by opening the key when it
        // is already there. Calling it twice therefore changes nothing.
        if (RegCreateKeyExW(HKEY_CURRENT_USER, SettingsPath().c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &key, nullptr) != ERROR_SUCCESS)
        {
            return false;
        }
        RegCloseKey(key);
        return true;
    }
    // Makes the key if needed and writes the given values over those of the same name. Values with
    // other names stay, so this is no reset; the cases call it on a fresh key. With an empty map
    // it leaves a key that exists and holds nothing.
    void Store(const Values& values) const
    {
        Create();
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, SettingsPath().c_str(), 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS)
        {
            return;
        }
        for (const auto& [name, value] : values)
        {
            RegSetValueExW(key, name.c_str(), 0, value.type, value.data.data(),
                           static_cast<DWORD>(value.data.size()));
        }
        RegCloseKey(key);
    }
    // Tells a missing key from an empty one, which Read cannot do because it returns an empty map
    // for both.
    bool Exists() const
    {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, SettingsPath().c_str(), 0, KEY_QUERY_VALUE, &key) !=
            ERROR_SUCCESS)
        {
            return false;
        }
        RegCloseKey(key);
        return true;
    }
    // Takes a snapshot of the settings key, which two calls around a command turn into a check
    // that nothing changed. A key that cannot be opened gives an empty map.
    Values Read() const
    {
        Values values;
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, SettingsPath().c_str(), 0, KEY_QUERY_VALUE, &key) !=
            ERROR_SUCCESS)
        {
            return values;
        }
        // The name length and the data size are both input and output: each call replaces the room
        // available with the size found. They are declared inside the loop so that each value is
        // offered the whole buffers again; otherwise a long name after a short one would end the
        // listing.
        for (DWORD index = 0;; ++index)
        {
            wchar_t name[256];
            DWORD nameLength = 256;
            BYTE data[2048];
            DWORD size = sizeof data;
            DWORD type = 0;
            // Any result but success ends the loop, the end of the list as well as a value that
            // does not fit. Test values must therefore stay within 255 characters of name and 2048
            // bytes of data, or the map would lack them and what follows.
            if (RegEnumValueW(key, index, name, &nameLength, nullptr, &type, data, &size) != ERROR_SUCCESS)
            {
                break;
            }
            values[name] = StoredValue{type, std::vector<BYTE>(data, data + size)};
        }
        RegCloseKey(key);
        return values;
    }
    // A value of another type counts as missing too. Callers pass a fallback that fails their
    // check when the value has to be there, such as 99 where 3 is expected, and 0 where an absent
    // value is as good as a stored 0.
    DWORD ReadDword(const wchar_t* name, DWORD missing) const
    {
        const Values values = Read();
        const auto found = values.find(name);
        if (found == values.end() || found->second.type != REG_DWORD)
        {
            return missing;
        }
        DWORD value = 0;
        std::memcpy(&value, found->second.data.data(), 4);
        return value;
    }

private:
    std::wstring hostPath;
};

// A folder of one case's own below the temporary folder, removed with what is in it.
class TestFolder
{
public:
    TestFolder() : path(TempFolderPath() + UniqueName(L"pagebridge-log-folder"))
    {
        CreateDirectoryW(path.c_str(), nullptr);
    }
    // Deletes the files directly in the folder and then the folder, which RemoveDirectoryW does
    // only when it is empty. The search also returns the entries . and .., for which DeleteFileW
    // simply fails. Programs writing here must have ended before, so objects that run them are
    // declared after the folder.
    ~TestFolder()
    {
        WIN32_FIND_DATAW found;
        const HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &found);
        if (find != INVALID_HANDLE_VALUE)
        {
            do
            {
                DeleteFileW((path + L"\\" + found.cFileName).c_str());
            } while (FindNextFileW(find, &found));
            FindClose(find);
        }
        RemoveDirectoryW(path.c_str());
    }
    TestFolder(const TestFolder&) = delete;
    TestFolder& operator=(const TestFolder&) = delete;

    const std::wstring& Path() const { return path; }
    std::wstring File(const wchar_t* name) const { return path + L"\\" + name; }

private:
    std::wstring path;
};

// Replaces the file and writes the bytes as given, so the \r\n in a test's text reaches the disk
// unchanged.
void WriteFileText(const std::wstring& path, const std::string& text)
{
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
}

// Works on its own copy of the text and returns it. The search goes on behind the inserted text,
// so a replacement that contains the searched text is not replaced again and the loop ends. The
// searched text must not be empty, since it would be found at every position without end.
std::wstring Replace(std::wstring text, const std::wstring& from, const std::wstring& to)
{
    for (size_t at = text.find(from); at != std::wstring::npos; at = text.find(from, at + to.size()))
    {
        text.replace(at, from.size(), to);
    }
    return text;
}

// A null fragment means that the case expects nothing in particular of that stream, so it passes
// whatever was printed.
bool Contains(const std::string& text, const char* fragment)
{
    return fragment == nullptr || text.find(fragment) != std::string::npos;
}

// --- the table of commands -----------------------------------------------------------------

enum class Before
{
    kNoKey,   // the settings key does not exist
    kStored,  // it holds the case's values
};

enum class After
{
    kUnchanged,  // exactly what it held before (a refusal, or a command that only reads)
    kValues,     // exactly the case's expected values
    kNoKey,      // still no key
};

// One row of the table: the state before, the command line, and what must hold after it. The
// stored values count only with kStored and the expected ones only with kValues. kStored with no
// values means a key that exists but is empty, which the tool must tell from a missing one.
struct CommandCase
{
    const char* name;
    Before before;
    Values stored;
    // {key} is the case's key as --key takes it, {folder} a folder of its own.
    const wchar_t* arguments;
    int exitCode;
    const char* out;  // a fragment of stdout, or null
    const char* err;  // a fragment of stderr, or null
    After after;
    Values expected;
};

const std::wstring kDay = L"86400";

// Each row runs on a fresh key, so rows can be added or moved without affecting others. A row with
// kValues lists the whole key afterwards, not just what changes: setting the level to 4 on a key
// with level 0 and mode 2 expects level 4 and mode 2, which also proves that the mode was kept. A
// value left out must be gone, as the start time is after temporary on. Refusals start from level
// 2 where the key exists, so that a stray write would show.
const CommandCase kCommandCases[] = {
    // The help, overall and per command.
    {"--help prints the overview",
     Before::kNoKey,
     {},
     L"--help",
     0,
     "usage: pagebridge-log COMMAND",
     nullptr,
     After::kNoKey,
     {}},
    {"no command prints the overview and fails",
     Before::kNoKey,
     {},
     L"",
     1,
     "usage: pagebridge-log COMMAND",
     nullptr,
     After::kNoKey,
     {}},
    {"help set prints set's help",
     Before::kNoKey,
     {},
     L"help set",
     0,
     "usage: pagebridge-log set",
     nullptr,
     After::kNoKey,
     {}},
    {"show --help",
     Before::kNoKey,
     {},
     L"show --help",
     0,
     "usage: pagebridge-log show",
     nullptr,
     After::kNoKey,
     {}},
    {"set --help names every setting",
     Before::kNoKey,
     {},
     L"set --help",
     0,
     "folder PATH",
     nullptr,
     After::kNoKey,
     {}},
    {"reset --help",
     Before::kNoKey,
     {},
     L"reset --help",
     0,
     "usage: pagebridge-log reset",
     nullptr,
     After::kNoKey,
     {}},
    {"temporary --help",
     Before::kNoKey,
     {},
     L"temporary --help",
     0,
     "usage: pagebridge-log temporary",
     nullptr,
     After::kNoKey,
     {}},
    {"path --help says what is assumed without --host",
     Before::kNoKey,
     {},
     L"path --help",
     0,
     "current directory",
     nullptr,
     After::kNoKey,
     {}},
    {"set --help says when a running host moves to a new folder",
     Before::kNoKey,
     {},
     L"set --help",
     0,
     "next opens its file",
     nullptr,
     After::kNoKey,
     {}},
    {"every command's help gives the exit codes",
     Before::kNoKey,
     {},
     L"tail --help",
     0,
     "2 no settings key (tail: no file)",
     nullptr,
     After::kNoKey,
     {}},
    {"tail --help",
     Before::kNoKey,
     {},
     L"tail --help",
     0,
     "usage: pagebridge-log tail",
     nullptr,
     After::kNoKey,
     {}},

    // A wrong command line: exit code 1, and nothing written.
    {"an unknown command",
     Before::kStored,
     {{kLevelValue, Dword(2)}},
     L"frob --key {key}",
     1,
     nullptr,
     "unknown command frob",
     After::kUnchanged,
     {}},
    {"an unknown option",
     Before::kStored,
     {{kLevelValue, Dword(2)}},
     L"set --key {key} level 3 --frob",
     1,
     nullptr,
     "unknown option --frob",
     After::kUnchanged,
     {}},
    {"an option of another command",
     Before::kStored,
     {{kLevelValue, Dword(2)}},
     L"set --key {key} -f level 3",
     1,
     nullptr,
     "-f is not an option of set",
     After::kUnchanged,
     {}},
    {"no --key",
     Before::kStored,
     {{kLevelValue, Dword(2)}},
     L"set level 3",
     1,
     nullptr,
     "--key",
     After::kUnchanged,
     {}},
    {"--key with an unknown root",
     Before::kNoKey,
     {},
     L"show --key HKXX\\Software\\x",
     1,
     nullptr,
     "starts with HKCU or HKLM",
     After::kNoKey,
     {}},
    {"--key with no path",
     Before::kNoKey,
     {},
     L"show --key HKCU",
     1,
     nullptr,
     "path below the root",
     After::kNoKey,
     {}},
    {"--key without its value",
     Before::kNoKey,
     {},
     L"show --key",
     1,
     nullptr,
     "--key needs a value",
     After::kNoKey,
     {}},
    {"set with no setting",
     Before::kStored,
     {{kLevelValue, Dword(2)}},
     L"set --key {key}",
     1,
     nullptr,
     "no setting",
     After::kUnchanged,
     {}},
    {"set with a setting but no value",
     Before::kStored,
     {{kLevelValue, Dword(2)}},
     L"set --key {key} mode 1 level",
     1,
     nullptr,
     "level needs a value",
     After::kUnchanged,
     {}},
    {"set with an unknown setting",
     Before::kStored,
     {{kLevelValue, Dword(2)}},
     L"set --key {key} level 3 colour 3",
     1,
     nullptr,
     "unknown setting colour",
     After::kUnchanged,
     {}},
    {"set with a setting twice",
     Before::kStored,
     {{kLevelValue, Dword(2)}},
     L"set --key {key} level 3 level 4",
     1,
     nullptr,
     "level is given twice",
     After::kUnchanged,
     {}},
    {"temporary with neither on nor off",
     Before::kStored,
     {{kLevelValue, Dword(2)}},
     L"temporary --key {key} maybe",
     1,
     nullptr,
     "on or off",
     After::kUnchanged,
     {}},
    {"tail -n without a number",
     Before::kStored,
     {{kLevelValue, Dword(2)}},
     L"tail --key {key} --file x.log -n many",
     1,
     nullptr,
     "-n",
     After::kUnchanged,
     {}},

    // Values out of range: exit code 3, and nothing written, not even the valid ones before them.
    {"a level above 5",
     Before::kStored,
     {{kLevelValue, Dword(2)}},
     L"set --key {key} level 6",
     3,
     nullptr,
     "level 6",
     After::kUnchanged,
     {}},
    {"a negative level",
     Before::kStored,
     {{kLevelValue, Dword(2)}},
     L"set --key {key} level -1",
     3,
     nullptr,
     "level -1",
     After::kUnchanged,
     {}},
    {"a level name it does not know",
     Before::kStored,
     {{kLevelValue, Dword(2)}},
     L"set --key {key} level loud",
     3,
     nullptr,
     "level loud",
     After::kUnchanged,
     {}},
    {"a valid level before a mode above 3",
     Before::kStored,
     {{kLevelValue, Dword(2)}},
     L"set --key {key} level 3 mode 4",
     3,
     nullptr,
     "mode 4",
     After::kUnchanged,
     {}},
    {"a size above 4096",
     Before::kStored,
     {{kLevelValue, Dword(2)}},
     L"set --key {key} size 4097",
     3,
     nullptr,
     "size 4097",
     After::kUnchanged,
     {}},
    {"a size that is no number",
     Before::kStored,
     {{kLevelValue, Dword(2)}},
     L"set --key {key} size 5MB",
     3,
     nullptr,
     "size 5MB",
     After::kUnchanged,
     {}},
    {"a rotation beyond the largest",
     Before::kStored,
     {{kLevelValue, Dword(2)}},
     L"set --key {key} rotate 4294967296",
     3,
     nullptr,
     "rotate 4294967296",
     After::kUnchanged,
     {}},
    {"a folder without a backslash",
     Before::kStored,
     {{kLevelValue, Dword(2)}},
     L"set --key {key} folder logs",
     3,
     nullptr,
     "folder logs",
     After::kUnchanged,
     {}},
    {"an empty folder",
     Before::kStored,
     {{kLevelValue, Dword(2)}},
     L"set --key {key} level 1 folder \"\"",
     3,
     nullptr,
     "folder",
     After::kUnchanged,
     {}},
    {"a folder relative to the current directory",
     Before::kStored,
     {{kLevelValue, Dword(2)}},
     L"set --key {key} level 1 folder logs\\today",
     3,
     nullptr,
     "folder logs\\today: the folder is a full path",
     After::kUnchanged,
     {}},

    // A missing settings key: exit code 2, and no key made.
    {"show without the key",
     Before::kNoKey,
     {},
     L"show --key {key}",
     2,
     nullptr,
     "no settings key",
     After::kNoKey,
     {}},
    {"set without the key",
     Before::kNoKey,
     {},
     L"set --key {key} level 3",
     2,
     nullptr,
     "--create",
     After::kNoKey,
     {}},
    {"reset without the key",
     Before::kNoKey,
     {},
     L"reset --key {key}",
     2,
     nullptr,
     "no settings key",
     After::kNoKey,
     {}},
    {"temporary on without the key",
     Before::kNoKey,
     {},
     L"temporary --key {key} on",
     2,
     nullptr,
     "no settings key",
     After::kNoKey,
     {}},
    {"temporary off without the key",
     Before::kNoKey,
     {},
     L"temporary --key {key} off",
     2,
     nullptr,
     "no settings key",
     After::kNoKey,
     {}},
    {"path without the key",
     Before::kNoKey,
     {},
     L"path --key {key} --file x.log",
     2,
     nullptr,
     "no settings key",
     After::kNoKey,
     {}},
    {"a key given with its Logging sub-key",
     Before::kStored,
     {{kLevelValue, Dword(2)}},
     L"show --key {key}\\Logging",
     2,
     nullptr,
     "without \\Logging",
     After::kUnchanged,
     {}},

    // Writes.
    {"set level by number",
     Before::kStored,
     {{kLevelValue, Dword(0)}, {kModeValue, Dword(2)}},
     L"set --key {key} level 4",
     0,
     "Level = 4",
     nullptr,
     After::kValues,
     {{kLevelValue, Dword(4)}, {kModeValue, Dword(2)}}},
    {"set every setting at once, by name",
     Before::kStored,
     {},
     L"set --key {key} level most mode debugger size 5 rotate 3 folder {folder}\\logs",
     0,
     nullptr,
     nullptr,
     After::kValues,
     {{kLevelValue, Dword(5)},
      {kModeValue, Dword(1)},
      {kSizeValue, Dword(5)},
      {kRotationValue, Dword(3)},
      {kFolderValue, Text(L"{folder}\\logs")}}},
    {"set names in any case, the long root",
     Before::kStored,
     {},
     L"set --key HKEY_CURRENT_USER\\{path} Level Messages MODE File",
     0,
     nullptr,
     nullptr,
     After::kValues,
     {{kLevelValue, Dword(3)}, {kModeValue, Dword(2)}}},
    {"set the edges of the ranges",
     Before::kStored,
     {},
     L"set --key {key} level 0 mode 0 size 4096 rotate 0",
     0,
     nullptr,
     nullptr,
     After::kValues,
     {{kLevelValue, Dword(0)},
      {kModeValue, Dword(0)},
      {kSizeValue, Dword(4096)},
      {kRotationValue, Dword(0)}}},
    {"set replaces a value of another type",
     Before::kStored,
     {{kLevelValue, Text(L"3")}},
     L"set --key {key} level 2",
     0,
     nullptr,
     nullptr,
     After::kValues,
     {{kLevelValue, Dword(2)}}},
    {"set --create makes a missing key",
     Before::kNoKey,
     {},
     L"set --key {key} --create level 3",
     0,
     nullptr,
     nullptr,
     After::kValues,
     {{kLevelValue, Dword(3)}}},
    {"reset removes the log's values and keeps others",
     Before::kStored,
     {{kLevelValue, Dword(5)},
      {kModeValue, Dword(1)},
      {kRotationValue, Dword(4)},
      {kSizeValue, Dword(9)},
      {kTemporaryValue, Dword(1)},
      {kStartValue, Dword(12345)},
      {kFolderValue, Text(L"C:\\logs")},
      {L"NotTheLogs", Dword(7)}},
     L"reset --key {key}",
     0,
     nullptr,
     nullptr,
     After::kValues,
     {{L"NotTheLogs", Dword(7)}}},
    {"temporary on stores level 3 and the flag",
     Before::kStored,
     {{kLevelValue, Dword(0)}, {kModeValue, Dword(2)}},
     L"temporary --key {key} on",
     0,
     nullptr,
     nullptr,
     After::kValues,
     {{kLevelValue, Dword(3)}, {kModeValue, Dword(2)}, {kTemporaryValue, Dword(1)}}},
    {"temporary on says when its folder cannot be made, and keeps the Folder there was",
     Before::kStored,
     {{kLevelValue, Dword(0)}, {kFolderValue, Text(L"{folder}")}},
     L"temporary --key {key} on --folder bad*name",
     0,
     "bad*name could not be made",
     nullptr,
     After::kValues,
     {{kLevelValue, Dword(3)}, {kFolderValue, Text(L"{folder}")}, {kTemporaryValue, Dword(1)}}},
    {"temporary on restarts a day that ran",
     Before::kStored,
     {{kLevelValue, Dword(0)}, {kTemporaryValue, Dword(0)}, {kStartValue, Dword(1000)}},
     L"temporary --key {key} on",
     0,
     nullptr,
     nullptr,
     After::kValues,
     {{kLevelValue, Dword(3)}, {kTemporaryValue, Dword(1)}}},
    {"temporary off ends it as the day's end does",
     Before::kStored,
     {{kLevelValue, Dword(3)},
      {kModeValue, Dword(2)},
      {kTemporaryValue, Dword(1)},
      {kStartValue, Dword(1000)}},
     L"temporary --key {key} off",
     0,
     nullptr,
     nullptr,
     After::kValues,
     {{kLevelValue, Dword(0)}, {kModeValue, Dword(2)}}},

    // Reading: show and path write nothing.
    {"show reads out-of-range values as the log does",
     Before::kStored,
     {{kLevelValue, Dword(7)}, {kModeValue, Dword(9)}},
     L"show --key {key}",
     0,
     "above 5 reads as 0",
     nullptr,
     After::kUnchanged,
     {}},
    {"show names the mode's reading",
     Before::kStored,
     {{kLevelValue, Dword(7)}, {kModeValue, Dword(9)}},
     L"show --key {key}",
     0,
     "above 3 reads as 3",
     nullptr,
     After::kUnchanged,
     {}},
    {"show names a value of another type",
     Before::kStored,
     {{kModeValue, Text(L"2")}},
     L"show --key {key}",
     0,
     "not a REG_DWORD",
     nullptr,
     After::kUnchanged,
     {}},
    {"show gives the defaults of missing values",
     Before::kStored,
     {},
     L"show --key {key}",
     0,
     "missing",
     nullptr,
     After::kUnchanged,
     {}},
    {"show tells a size that keeps the largest limit",
     Before::kStored,
     {{kSizeValue, Dword(5000)}},
     L"show --key {key}",
     0,
     "largest",
     nullptr,
     After::kUnchanged,
     {}},
    {"show tells temporary logging off",
     Before::kStored,
     {{kLevelValue, Dword(3)}},
     L"show --key {key}",
     0,
     "Temporary logging: off",
     nullptr,
     After::kUnchanged,
     {}},
    {"show tells temporary logging asked for",
     Before::kStored,
     {{kLevelValue, Dword(3)}, {kTemporaryValue, Dword(1)}},
     L"show --key {key}",
     0,
     "asked for",
     nullptr,
     After::kUnchanged,
     {}},
    {"show tells temporary logging whose day ended",
     Before::kStored,
     {{kLevelValue, Dword(3)}, {kTemporaryValue, Dword(1)}, {kStartValue, Dword(1000)}},
     L"show --key {key}",
     0,
     "ended",
     nullptr,
     After::kUnchanged,
     {}},
    {"show names the file in the folder",
     Before::kStored,
     {{kFolderValue, Text(L"{folder}")}},
     L"show --key {key} --file case.log",
     0,
     "case.log",
     nullptr,
     After::kUnchanged,
     {}},
    {"show warns of a folder that is no full path",
     Before::kStored,
     {{kFolderValue, Text(L"logs\\today")}},
     L"show --key {key}",
     0,
     "No full path",
     nullptr,
     After::kUnchanged,
     {}},
    {"path adds the separator to the folder",
     Before::kStored,
     {{kFolderValue, Text(L"{folder}")}},
     L"path --key {key} --file case.log",
     0,
     "\\case.log",
     nullptr,
     After::kUnchanged,
     {}},
    {"path takes the name from --host",
     Before::kStored,
     {{kFolderValue, Text(L"{folder}\\")}},
     L"path --key {key} --host C:\\apps\\myhost.exe",
     0,
     "\\myhost.log",
     nullptr,
     After::kUnchanged,
     {}},
    {"path without a folder uses the host's",
     Before::kStored,
     {},
     L"path --key {key} --host C:\\apps\\myhost.exe --file my.log",
     0,
     "C:\\apps\\my.log",
     nullptr,
     After::kUnchanged,
     {}},
    {"path reads a host given with forward slashes",
     Before::kStored,
     {},
     L"path --key {key} --host C:/apps/myhost.exe",
     0,
     "C:\\apps\\myhost.log",
     nullptr,
     After::kUnchanged,
     {}},
    {"path makes a relative host's file a full path",
     Before::kStored,
     {},
     L"path --key {key} --host apps\\myhost.exe",
     0,
     ":\\",
     nullptr,
     After::kUnchanged,
     {}},
    {"path without a file name is refused",
     Before::kStored,
     {},
     L"path --key {key}",
     1,
     nullptr,
     "--file",
     After::kUnchanged,
     {}},
    {"tail without the file",
     Before::kStored,
     {{kFolderValue, Text(L"{folder}")}},
     L"tail --key {key} --file absent.log",
     2,
     nullptr,
     "absent.log",
     After::kUnchanged,
     {}},
    {"tail says a missing file is missing",
     Before::kStored,
     {{kFolderValue, Text(L"{folder}")}},
     L"tail --key {key} --file absent.log",
     2,
     nullptr,
     "no file",
     After::kUnchanged,
     {}},
};

// Fills in the placeholders, prepares the key, runs the tool once and compares exit code, output
// and registry with the row. The key is removed when the function returns, whatever the outcome.
void RunCommandCase(const CommandCase& entry, const TestFolder& folder)
{
    TestKey key;
    // In process 4120, {key} could become
    // HKCU\Software\pagebridge\LogToolTest\run-4120\key-4120-2. {path} becomes the same without
    // HKCU\, so that a row can write the long name of the root in front of it.
    auto substitute = [&](const std::wstring& text) {
        return Replace(Replace(Replace(text, L"{key}", key.Argument()), L"{folder}", folder.Path()),
                       L"{path}", key.HostPath());
    };
    // Texts among the values can hold placeholders as well. They are built again with Text because
    // the byte count changes with the length: {folder} takes 18 bytes with its terminator, the
    // path put in its place needs its own count. Other types are copied as they are.
    auto substituteValues = [&](const Values& values) {
        Values result;
        for (const auto& [name, value] : values)
        {
            result[name] = value.type == REG_SZ
                               ? Text(substitute(reinterpret_cast<const wchar_t*>(value.data.data())))
                               : value;
        }
        return result;
    };
    if (entry.before == Before::kStored)
    {
        key.Create();
        key.Store(substituteValues(entry.stored));
    }
    // Read back from the registry and not taken from the row, so that an unchanged key is shown by
    // two reads made in the same way.
    const Values before = key.Read();
    const ToolRun run = RunTool(substitute(entry.arguments));
    // The results are joined with &=, which does not stop at the first failure, so one run of a
    // row reports all the checks that fail.
    bool ok = ABI_CHECK_EQ(run.exitCode, entry.exitCode);
    ok &= ABI_CHECK(Contains(run.out, entry.out));
    ok &= ABI_CHECK(Contains(run.err, entry.err));
    switch (entry.after)
    {
        case After::kUnchanged:
            // Both parts are needed: when the key started empty, a command that deleted it would
            // still leave two equal empty maps.
            ok &= ABI_CHECK(key.Exists() && key.Read() == before);
            break;
        case After::kValues:
            // The maps must match entirely, so a value that should have been removed fails the row
            // just as a missing or wrong one does.
            ok &= ABI_CHECK(key.Read() == substituteValues(entry.expected));
            break;
        case After::kNoKey:
            ok &= ABI_CHECK(!key.Exists());
            break;
    }
    if (!ok)
    {
        // Prints the command with its placeholders filled in, and reads the key once more to show
        // what the command really left there.
        std::printf(
            "    in \"%s\": pagebridge-log %ls\n    exit %d\n    stdout: %s\n    stderr: %s\n"
            "    the key holds:\n%s",
            entry.name, substitute(entry.arguments).c_str(), run.exitCode, run.out.c_str(), run.err.c_str(),
            Describe(key.Read()).c_str());
    }
}

void CommandsAsATable()
{
    // One folder serves all rows, unlike the key. A row must therefore not leave a file in it on
    // which another row's result depends, such as absent.log, which two tail rows expect to be
    // missing.
    TestFolder folder;
    for (const CommandCase& entry : kCommandCases)
    {
        abitest::runningCase = entry.name;
        RunCommandCase(entry, folder);
    }
}

// A key the user may read but not write: set is refused with code 4 and writes nothing.
void ARefusedAccessIsItsOwnExitCode()
{
    TestKey key;
    key.Store({{kLevelValue, Dword(2)}});
    HKEY settings = nullptr;
    // This handle is opened before the access is cut down and kept until the end. Registry access
    // is checked when a key is opened, so its right to change the descriptor stays good for
    // undoing the change.
    if (!ABI_CHECK_EQ(
            RegOpenKeyExW(HKEY_CURRENT_USER, key.SettingsPath().c_str(), 0, WRITE_DAC | KEY_READ, &settings),
            ERROR_SUCCESS))
    {
        return;
    }
    // Everyone may read and change the descriptor (so the test can undo it), nobody may set a value.
    SECURITY_DESCRIPTOR descriptor;
    InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION);
    // Room for one entry is enough: 8 bytes of list header, 8 of entry header and mask, and 12 for
    // an identifier with one sub-authority make 28.
    BYTE aclBuffer[256];
    ACL* acl = reinterpret_cast<ACL*>(aclBuffer);
    InitializeAcl(acl, sizeof aclBuffer, ACL_REVISION);
    SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
    PSID everyone = nullptr;
    AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone);
    // An access list refuses what it does not grant. With this as its single entry, KEY_READ still
    // lets the tool and Read look at the values, while KEY_SET_VALUE is refused to everyone.
    AddAccessAllowedAce(acl, ACL_REVISION, KEY_READ | WRITE_DAC | DELETE, everyone);
    SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE);
    RegSetKeySecurity(settings, DACL_SECURITY_INFORMATION, &descriptor);
    HKEY probe = nullptr;
    // Asks for the very right that setting a value needs, to learn whether the list takes effect
    // here before judging the tool by it.
    const LONG probed =
        RegOpenKeyExW(HKEY_CURRENT_USER, key.SettingsPath().c_str(), 0, KEY_SET_VALUE, &probe);
    if (probed == ERROR_SUCCESS)
    {
        // This system does not hold keys to their access lists: nothing to refuse.
        RegCloseKey(probe);
        std::printf("  (the registry here grants what the access list denies; the case is skipped)\n");
    }
    else
    {
        // The key stays readable, so the snapshot can be taken after the access was cut. It serves
        // both commands below, since neither may change anything.
        const Values before = key.Read();
        const ToolRun run = RunTool(L"set --key " + key.Argument() + L" level 3");
        ABI_CHECK_EQ(run.exitCode, 4);
        ABI_CHECK(Contains(run.err, "no access"));
        ABI_CHECK(key.Read() == before);
        // This command stores more than one value, a level and a flag, so it is checked
        // separately: neither may be written when access is refused.
        const ToolRun temporary = RunTool(L"temporary --key " + key.Argument() + L" on");
        ABI_CHECK_EQ(temporary.exitCode, 4);
        ABI_CHECK(key.Read() == before);
    }
    // Back to the inherited access, so the key can go.
    SetSecurityDescriptorDacl(&descriptor, FALSE, nullptr, FALSE);
    RegSetKeySecurity(settings, DACL_SECURITY_INFORMATION, &descriptor);
    RegCloseKey(settings);
    FreeSid(everyone);
}

// The temporary folder below the shared documents: temporary on stores it as Folder.
void TemporaryOnWithAFolderStoresItBelowTheSharedDocuments()
{
    TestKey key;
    key.Store({{kLevelValue, Dword(0)}});
    // The folder is made in a place shared by the whole system, outside this case's own folder, so
    // its name must be unique there.
    const std::wstring name = UniqueName(L"pagebridge-log-temporary");
    const ToolRun run = RunTool(L"temporary --key " + key.Argument() + L" on --folder " + name);
    ABI_CHECK_EQ(run.exitCode, 0);
    const Values values = key.Read();
    const auto folder = values.find(kFolderValue);
    // The check also guards the block: without a stored text there would be nothing to read
    // through the iterator.
    if (ABI_CHECK(folder != values.end() && folder->second.type == REG_SZ))
    {
        const std::wstring stored = reinterpret_cast<const wchar_t*>(folder->second.data.data());
        // Looks for the name only, because the path of the shared documents in front of it differs
        // between systems.
        ABI_CHECK(stored.find(name) != std::wstring::npos);
        // Neither TestKey nor a TestFolder knows this folder, so it is removed here, through the
        // path the tool stored. That works while the folder is empty.
        RemoveDirectoryW(stored.c_str());
    }
    ABI_CHECK_EQ(key.ReadDword(kLevelValue, 99), 3u);
    ABI_CHECK_EQ(key.ReadDword(kTemporaryValue, 99), 1u);
}

// tail -n: the last lines of the file, all of a short one, none with -n 0.
void TailPrintsTheLastLines()
{
    TestKey key;
    TestFolder folder;
    // The folder is stored without a trailing separator, and the tool finds the file through this
    // value and the name given with --file.
    key.Store({{kFolderValue, Text(folder.Path())}});
    WriteFileText(folder.File(L"tail.log"), "one\r\ntwo\r\nthree\r\nfour\r\nfive\r\n");
    struct Expected
    {
        const wchar_t* lines;
        const char* out;
    };
    // The file has five lines. Asking for 2 gives four and five, asking for 9 gives all five
    // because there are no more, and 0 gives nothing with exit code 0. Without -n all five come,
    // so the default must be at least 5.
    const Expected cases[] = {
        {L"-n 2", "four\r\nfive\r\n"},
        {L"-n 9", "one\r\ntwo\r\nthree\r\nfour\r\nfive\r\n"},
        {L"-n 0", ""},
        {L"", "one\r\ntwo\r\nthree\r\nfour\r\nfive\r\n"},
    };
    for (const Expected& expected : cases)
    {
        const ToolRun run = RunTool(L"tail --key " + key.Argument() + L" --file tail.log " + expected.lines);
        ABI_CHECK_EQ(run.exitCode, 0);
        // The whole output must match byte by byte, so a line end that was doubled or translated,
        // or any added heading, fails the case.
        if (!ABI_CHECK(run.out == expected.out))
        {
            std::printf("    tail %ls printed [%s]\n", expected.lines, run.out.c_str());
        }
    }
}

// --- against a running host ------------------------------------------------------------------

const std::wstring kHost = ProgramFolder() + L"reference_host.exe";
// The reference host writes this file in the case's folder. A rotation turns it into serve.bak,
// the name the rotation case looks for.
constexpr wchar_t kServeName[] = L"serve.log";

// A reference host that serves its log for a bounded time, with its settings in key and its file
// in folder; ended when the case ends.
struct ServingHost
{
    // The settings are stored before the host starts, so the first ones it reads are those of the
    // case. The folder of the case is added to them, replacing any folder given. Declare the key
    // and the folder before this object: locals are destroyed in reverse order, so the host then
    // ends before its key and files are removed.
    ServingHost(const TestKey& key, const TestFolder& folder, const Values& settings)
    {
        Values all = settings;
        all[kFolderValue] = Text(folder.Path());
        key.Store(all);
        host = std::make_unique<Child>(
            kHost, L"--serve-log 60 --log-key \"" + key.HostPath() + L"\" --log-file " + kServeName);
    }
    // Held by pointer because Child can be neither copied nor assigned and has to start in the
    // constructor's body, after the settings are stored.
    std::unique_ptr<Child> host;
};

// Goes on one character after each find, so overlapping finds count too: aa occurs twice in aaa.
// The fragment must not be empty.
size_t Count(const std::string& text, const char* fragment)
{
    size_t count = 0;
    for (size_t at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1))
    {
        ++count;
    }
    return count;
}

// The lines of the file that name level; false when none came within the limit.
bool LineAppears(const std::wstring& path, const char* fragment, DWORD milliseconds)
{
    // Reads the whole file anew for each try, and a file not yet made counts as not there yet. A
    // line from before the change would match as well, so the fragment has to be one that the file
    // cannot hold earlier, such as level 5 for a host started at level 3.
    return WaitUntil(milliseconds, [&] { return ReadWhole(path).find(fragment) != std::string::npos; });
}

constexpr DWORD kStartLimit = 20000;   // a host's start under a loaded Wine
constexpr DWORD kChangeLimit = 10000;  // a change reaching the host's next lines

// Follows one host through three states: level 3 from its start, level 5 after the first command,
// and off after the second. Each step waits for the line that proves the step before it took
// effect.
void SetLevelChangesTheHostsNextLines()
{
    TestKey key;
    TestFolder folder;
    // With rotation 0 the host reopens the same file, so the lines and closing lines of all levels
    // collect in one place and can be counted there.
    ServingHost serving(key, folder,
                        {{kLevelValue, Dword(3)}, {kModeValue, Dword(2)}, {kRotationValue, Dword(0)}});
    const std::wstring file = folder.File(kServeName);
    // The second check runs only if the host started, so a host that is missing fails at once
    // instead of after the full start limit.
    if (!ABI_CHECK(serving.host->Started()) || !ABI_CHECK(LineAppears(file, ", level 3", kStartLimit)))
    {
        std::printf("    host: %s\n", serving.host->Out().c_str());
        return;
    }
    const ULONGLONG start = GetTickCount64();
    ABI_CHECK_EQ(RunTool(L"set --key " + key.Argument() + L" level 5").exitCode, 0);
    ABI_CHECK(LineAppears(file, ", level 5", kChangeLimit));
    std::printf("  level 5 showed in the host's lines %llu ms after set started\n", GetTickCount64() - start);
    // And down to off: the file is closed with its closing line, and no line follows it. The
    // file was reopened in place for level 5, so it holds a closing line already.
    const size_t closingsBefore = Count(ReadWhole(file), "==== log closed ====");
    // The closing line left by the change to level 5 would satisfy a plain search at once.
    // Comparing the counts waits for a new one: if there was 1 before, only the second ends the
    // wait.
    ABI_CHECK_EQ(RunTool(L"set --key " + key.Argument() + L" level off").exitCode, 0);
    ABI_CHECK(WaitUntil(kChangeLimit,
                        [&] { return Count(ReadWhole(file), "==== log closed ====") > closingsBefore; }));
    const std::string closed = ReadWhole(file);
    // The last closing line is the one written for off. An earlier one is followed by the lines of
    // level 5, so searching from there would find some.
    const size_t closing = closed.rfind("==== log closed ====");
    if (!ABI_CHECK(closing != std::string::npos && closed.find("serve line", closing) == std::string::npos))
    {
        // Prints at most the last 1500 characters. The comparison comes first because the sizes
        // are unsigned: 200 - 1500 would wrap to a huge position, where substr throws.
        std::printf("    the file ends:\n%s\n",
                    closed.substr(closed.size() > 1500 ? closed.size() - 1500 : 0).c_str());
    }
    // show reads what the host applies.
    const ToolRun show = RunTool(L"show --key " + key.Argument() + L" --file serve.log");
    ABI_CHECK(Contains(show.out, "0 (off)"));
    ABI_CHECK(Contains(show.out, "serve.log"));
}

void TemporaryOnStartsAndOffEndsTheHostsTemporaryLogging()
{
    TestKey key;
    TestFolder folder;
    // Logging starts switched off, so that any line of level 3 must come from the temporary
    // logging.
    ServingHost serving(key, folder,
                        {{kLevelValue, Dword(0)}, {kModeValue, Dword(2)}, {kRotationValue, Dword(0)}});
    const std::wstring file = folder.File(kServeName);
    // At level 0 no line appears in the log to show that the host is ready, so this waits for the
    // message on its standard output instead.
    if (!ABI_CHECK(serving.host->Started()) ||
        !ABI_CHECK(WaitUntil(kStartLimit, [&] { return Contains(serving.host->Out(), "serving the log"); })))
    {
        return;
    }
    ABI_CHECK_EQ(RunTool(L"temporary --key " + key.Argument() + L" on").exitCode, 0);
    ABI_CHECK(LineAppears(file, ", level 3", kChangeLimit));
    // The host starts the day and stores its start.
    ABI_CHECK(WaitUntil(kChangeLimit, [&] { return key.ReadDword(kStartValue, 0) != 0; }));
    // Asked only after the start time was seen in the key. Before that the host has not begun the
    // day, and show would say that temporary logging is asked for, not that it runs.
    const ToolRun running = RunTool(L"show --key " + key.Argument());
    if (!ABI_CHECK(Contains(running.out, "Temporary logging: runs")))
    {
        std::printf("    show printed:\n%s\n", running.out.c_str());
    }
    ABI_CHECK_EQ(RunTool(L"temporary --key " + key.Argument() + L" off").exitCode, 0);
    // Waits until the host itself has closed its file, which shows that it noticed the command and
    // not merely that the registry changed.
    ABI_CHECK(LineAppears(file, "==== log closed ====", kChangeLimit));
    // The flag and the start time may be absent or 0, so their fallback is 0. The level must
    // really be stored as 0, so a missing one is read as 99 and fails.
    ABI_CHECK_EQ(key.ReadDword(kTemporaryValue, 0), 0u);
    ABI_CHECK_EQ(key.ReadDword(kStartValue, 0), 0u);
    ABI_CHECK_EQ(key.ReadDword(kLevelValue, 99), 0u);
    const ToolRun ended = RunTool(L"show --key " + key.Argument());
    if (!ABI_CHECK(Contains(ended.out, "Temporary logging: off")))
    {
        std::printf("    show printed:\n%s\n", ended.out.c_str());
    }
}

void TailFollowsTheHostsFileAcrossARotation()
{
    TestKey key;
    TestFolder folder;
    // Rotation is on here, unlike in the other cases with a host, so a changed level moves the old
    // file aside and starts a new one.
    ServingHost serving(key, folder,
                        {{kLevelValue, Dword(3)}, {kModeValue, Dword(2)}, {kRotationValue, Dword(1)}});
    const std::wstring file = folder.File(kServeName);
    if (!ABI_CHECK(serving.host->Started()) || !ABI_CHECK(LineAppears(file, ", level 3", kStartLimit)))
    {
        return;
    }
    // Started while the host writes, and declared after it, so it is ended first. One line of the
    // past is enough, since the case is about what comes after.
    Child tail(kTool, L"tail -f -n 1 --key " + key.Argument() + L" --file serve.log");
    // The level is changed only once tail has printed a line of the old file. Otherwise tail might
    // start after the rotation and open the new file, and the case would never cross from one to
    // the other.
    if (!ABI_CHECK(tail.Started()) ||
        !ABI_CHECK(WaitUntil(kChangeLimit, [&] { return Contains(tail.Out(), ", level 3"); })))
    {
        return;
    }
    // A new level reopens the file: the old one becomes serve.bak, a new serve.log starts.
    ABI_CHECK_EQ(RunTool(L"set --key " + key.Argument() + L" level 4").exitCode, 0);
    const bool followed = WaitUntil(kChangeLimit, [&] { return Contains(tail.Out(), ", level 4"); });
    ABI_CHECK(followed);
    // The checks below look at one copy, because tail keeps printing and a second read could
    // differ.
    const std::string out = tail.Out();
    ABI_CHECK(GetFileAttributesW(folder.File(L"serve.bak").c_str()) != INVALID_FILE_ATTRIBUTES);
    // In order: the old file's lines, its closing line, the new file's lines.
    const size_t closing = out.find("==== log closed ====");
    // The first level 3 must stand before the first closing line and the first level 4 after it.
    // This shows that tail finished the old file, including its closing line, before it turned to
    // the new one.
    ABI_CHECK(closing != std::string::npos && out.find(", level 3") < closing &&
              out.find(", level 4") > closing);
    ABI_CHECK_EQ(tail.Wait(0), -1);  // still following
    if (!followed)
    {
        std::printf("    tail printed:\n%s\n", out.c_str());
    }
}

}  // namespace

int main()
{
    // What an earlier run of this process id left behind when it was ended (ids come again).
    RegDeleteTreeW(HKEY_CURRENT_USER, RunKeyPath().c_str());
    static const abitest::Case cases[] = {
        {"the commands, as a table: exit code, output, the key afterwards", CommandsAsATable},
        {"a key that refuses writing: exit code 4, nothing written", ARefusedAccessIsItsOwnExitCode},
        {"temporary on --folder: the folder below the shared documents",
         TemporaryOnWithAFolderStoresItBelowTheSharedDocuments},
        {"tail -n: the last lines of the file", TailPrintsTheLastLines},
        {"a running host: set level shows in its next lines", SetLevelChangesTheHostsNextLines},
        {"a running host: temporary on starts and off ends its temporary logging",
         TemporaryOnStartsAndOffEndsTheHostsTemporaryLogging},
        {"a running host: tail -f follows its file across a rotation",
         TailFollowsTheHostsFileAcrossARotation},
    };
    // The result is kept instead of returned at once, so that the keys are cleaned up after failed
    // cases too.
    const int result = abitest::RunCases(cases, 280000);
    // Empty keys only: another run may still have its own below them.
    RegDeleteKeyW(HKEY_CURRENT_USER, RunKeyPath().c_str());
    // RegDeleteKeyW refuses a key that still has sub-keys, so this run's key has to go first.
    // While another run has its key here, this call fails and the parent stays for it.
    RegDeleteKeyW(HKEY_CURRENT_USER, kKeyPrefix);
    return result;
}
