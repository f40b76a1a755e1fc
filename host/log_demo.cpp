/*
 * Runs the library's logger through one full round and prints the files it leaves. The settings
 * are written to the registry and the files of earlier runs deleted before Init, so that the log
 * starts from them. Four threads then write through the one shared logger, a short byte sample is
 * dumped, and the logger is switched off and released. Only after that are the log file and its
 * archives read back line by line.
 */
#include "log_demo.h"

#include <cstdio>
#include <string>
#include <vector>

#include "pagebridge/pagebridge.h"

using namespace pagebridge;

namespace refhost
{
namespace
{

constexpr wchar_t kSettingsKey[] = L"Software\\pagebridge\\ReferenceHost";
constexpr wchar_t kLogName[] = L"reference_host.log";

void WriteSetting(const wchar_t* name, long value)
{
    // A negative value means no change: whatever an earlier run stored under this name stays in
    // the registry.
    if (value < 0)
    {
        return;
    }
    const std::wstring key = std::wstring(kSettingsKey) + L"\\" + kSettingsSubkey;
    HKEY settings = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &settings,
                        nullptr) == ERROR_SUCCESS)
    {
        const DWORD data = static_cast<DWORD>(value);
        RegSetValueExW(settings, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data), sizeof data);
        RegCloseKey(settings);
        std::printf("  HKCU\\%ls\\%ls  %ls = %ld\n", kSettingsKey, kSettingsSubkey, name, value);
    }
}

// The log file and its archives beside it.
std::vector<std::wstring> LogFiles(const std::wstring& path)
{
    const std::wstring folder = path.substr(0, path.find_last_of(L'\\') + 1);
    // For "C:\logs\reference_host.log" the folder is the first 8 characters and the last dot is at
    // index 22, so the stem is the 14 characters "reference_host" and the search below is for
    // "reference_host*.bak" in that folder.
    const std::wstring stem = path.substr(folder.size(), path.find_last_of(L'.') - folder.size());
    std::vector<std::wstring> files;
    if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES)
    {
        files.push_back(path);
    }
    WIN32_FIND_DATAW found;
    const HANDLE find = FindFirstFileW((folder + stem + L"*.bak").c_str(), &found);
    if (find != INVALID_HANDLE_VALUE)
    {
        do
        {
            // cFileName is a bare name, so the folder has to be put in front.
            files.push_back(folder + found.cFileName);
        } while (FindNextFileW(find, &found));
        FindClose(find);
    }
    return files;
}

std::vector<std::string> ReadLines(const std::wstring& path)
{
    std::vector<std::string> lines;
    if (FILE* file = _wfopen(path.c_str(), L"rb"))
    {
        char line[8192];
        // A line of more than 8191 bytes comes back in pieces, and each piece then counts as a
        // line. The file is opened in binary mode, so carriage returns arrive too and are stripped
        // here.
        while (std::fgets(line, sizeof line, file) != nullptr)
        {
            std::string text(line);
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            {
                text.pop_back();
            }
            lines.push_back(text);
        }
        std::fclose(file);
    }
    return lines;
}

// Long files show their head and tail.
void PrintFile(const std::wstring& path)
{
    const std::vector<std::string> lines = ReadLines(path);
    std::printf("\n--- %ls (%zu lines)\n", path.c_str(), lines.size());
    constexpr size_t kShown = 14;
    for (size_t i = 0; i < lines.size(); ++i)
    {
        // With 40 lines, 0 to 13 are printed, the gap is announced as 40 - 28 = 12 lines, and i
        // jumps to 26, which this same pass prints. Up to 28 lines are shown whole.
        if (lines.size() > 2 * kShown && i == kShown)
        {
            std::printf("    ... %zu lines ...\n", lines.size() - 2 * kShown);
            i = lines.size() - kShown;
        }
        std::printf("    %s\n", lines[i].c_str());
    }
}

// One of the demo's writer threads.
struct Writer
{
    // Borrowed: RunLogDemo waits for the threads before it releases the logger.
    LogInterface* log;
    int number;

    static DWORD WINAPI Run(void* context)
    {
        const Writer& writer = *static_cast<Writer*>(context);
        for (int i = 1; i <= 3000; ++i)
        {
            writer.log->LogFormat(L"thread %d, line %d: the reference host logs through the plug-in",
                                  writer.number, i);
        }
        return 0;
    }
};

}  // namespace

void RunLogDemo(HMODULE library, const LogOptions& options)
{
    const auto getLogger = FindExport<GetLoggerFunction>(library, kGetLoggerName);
    const auto releaseLogger = FindExport<ReleaseLoggerFunction>(library, kReleaseLoggerName);
    if (getLogger == nullptr || releaseLogger == nullptr)
    {
        std::printf("\npagebridge.dll exports no logger.\n");
        return;
    }
    std::printf("\nThe log. Settings written before it starts:\n");
    WriteSetting(kLevelValue, options.level);
    WriteSetting(kModeValue, options.mode);
    WriteSetting(kSizeValue, options.sizeMb);
    WriteSetting(kRotationValue, options.rotate);

    LogInterface* log = nullptr;
    if (getLogger(&log) != S_OK)
    {
        std::printf("GetLogger failed\n");
        return;
    }
    // A fresh file for the demo, so each setting's effect shows alone.
    wchar_t executable[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, executable, MAX_PATH);
    std::wstring expected(executable);
    // Init has not run yet, so the path is put together from the executable's folder instead of
    // being asked from the log.
    expected.resize(expected.find_last_of(L'\\') + 1);
    for (const std::wstring& old : LogFiles(expected + kLogName))
    {
        DeleteFileW(old.c_str());
    }

    const HRESULT initialised = log->Init(kLogName, HKEY_CURRENT_USER, kSettingsKey, TRUE, library, FALSE);
    wchar_t logPath[MAX_PATH] = {};
    log->GetLogPath(logPath, MAX_PATH);
    std::printf("Init(\"%ls\", HKCU, \"%ls\", watch) returned 0x%08lx; level %d; file %ls\n", kLogName,
                kSettingsKey, static_cast<unsigned long>(initialised), log->GetLevel(), logPath);

    // Enough lines from four threads to cross a one-megabyte limit once.
    Writer writers[4];
    HANDLE threads[4] = {};
    for (int t = 0; t < 4; ++t)
    {
        writers[t] = Writer{log, t + 1};
        threads[t] = CreateThread(nullptr, 0, &Writer::Run, &writers[t], 0, nullptr);
    }
    // The threads read the writers array on this stack and the shared logger, so nothing below may
    // run until all four have ended.
    WaitForMultipleObjects(4, threads, TRUE, INFINITE);
    for (HANDLE thread : threads)
    {
        CloseHandle(thread);
    }
    unsigned char sample[20];
    for (int i = 0; i < 20; ++i)
    {
        sample[i] = static_cast<unsigned char>('A' + i);
    }
    log->HexDump(sample, sizeof sample);
    const std::wstring path = logPath;
    // Level 0 closes the file with its closing text.
    log->SetLevel(LogLevel::kOff);
    // The last use of log; the path was copied out beforehand for the reading below.
    releaseLogger(log);

    for (const std::wstring& file : LogFiles(path))
    {
        PrintFile(file);
    }
}

}  // namespace refhost
