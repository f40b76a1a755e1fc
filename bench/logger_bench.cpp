// The logger's costs against spdlog and against the floor of the system calls it makes, all
// measured in this run.
//   LogMessage below level 3 against spdlog's disabled call.
//   A line to the file at level 3, mode 2, against spdlog with a flush on every line and against
//   raw WriteFile of the same bytes, with 1 and 8 threads.
//   Mode 3 against OutputDebugStringW plus WriteFile of the same line.
#include <windows.h>

#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include <string>
#include <thread>
#include <vector>

#include "bench.h"
#include "log/log_message.h"
#include "log/logger.h"
#include "pagebridge/exports.h"
#include "registry/registry_access.h"

using namespace pagebridge;

namespace
{

std::wstring Temp(const wchar_t* name)
{
    wchar_t folder[MAX_PATH];
    GetTempPathW(MAX_PATH, folder);
    return std::wstring(folder) + name;
}

std::string Narrow(const std::wstring& text)
{
    return std::string(text.begin(), text.end());
}

// Runs body(count) on the given number of threads at once; the cost per call over all threads.
double PerCall(int threads, long count, const std::function<void(long)>& body)
{
    return bench::NanosecondsPerCall(
               [&](long perThread) {
                   std::vector<std::thread> running;
                   for (int t = 0; t < threads; ++t)
                   {
                       running.emplace_back([&] { body(perThread); });
                   }
                   for (std::thread& thread : running)
                   {
                       thread.join();
                   }
               },
               count, 3) /
           threads;
}

}  // namespace

int main()
{
    const wchar_t kKey[] = L"Software\\pagebridge-bench";
    const std::wstring settings = std::wstring(kKey) + L"\\" + kSettingsSubkey;
    const std::wstring folder = Temp(L"pagebridge-bench");
    RegistryAccess registry;
    registry.WriteDword(HKEY_CURRENT_USER, settings.c_str(), kLevelValue, LogLevel::kMessages - 1);
    registry.WriteDword(HKEY_CURRENT_USER, settings.c_str(), kModeValue, LogMode::kFile);
    registry.WriteDword(HKEY_CURRENT_USER, settings.c_str(), kRotationValue, 0);
    registry.WriteString(HKEY_CURRENT_USER, settings.c_str(), kFolderValue, folder);

    LogInterface* logger = nullptr;
    if (GetLogger(&logger) != S_OK ||
        logger->Init(L"bench.log", HKEY_CURRENT_USER, kKey, FALSE, nullptr, FALSE) != S_OK)
    {
        std::printf("the logger did not start\n");
        return 1;
    }
    LogMessage(L"warm up %d", 0);  // the first call obtains the process logger

    auto spdlogFile = spdlog::basic_logger_mt("bench", Narrow(folder + L"\\spdlog.log"), true);
    spdlogFile->set_level(spdlog::level::info);

    // Below the level.
    const double quiet = bench::NanosecondsPerCall(
        [](long n) {
            for (long i = 0; i < n; ++i)
            {
                LogMessage(L"quiet %ld", i);
            }
        },
        2000000);
    const double spdlogQuiet = bench::NanosecondsPerCall(
        [&](long n) {
            for (long i = 0; i < n; ++i)
            {
                spdlogFile->debug("quiet {}", i);
            }
        },
        2000000);
    bench::Report("LogMessage below level 3", quiet, "spdlog disabled call", spdlogQuiet, 2.0);

    // One line to the file per call.
    logger->SetLevel(LogLevel::kMessages);
    spdlogFile->flush_on(spdlog::level::trace);
    const std::string line =
        "20.12.2026 03:00:00.000 [   42] a line of the benchmark 12345 with some text\r\n";
    const HANDLE raw = CreateFileW((folder + L"\\raw.log").c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                   CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    for (const int threads : {1, 8})
    {
        const long count = threads == 1 ? 40000 : 5000;
        const double ours = PerCall(threads, count, [](long n) {
            for (long i = 0; i < n; ++i)
            {
                LogMessage(L"a line of the benchmark %5ld with some text", i);
            }
        });
        const double theirs = PerCall(threads, count, [&](long n) {
            for (long i = 0; i < n; ++i)
            {
                spdlogFile->info("a line of the benchmark {:5} with some text", i);
            }
        });
        const double floor = PerCall(threads, count, [&](long n) {
            DWORD written = 0;
            for (long i = 0; i < n; ++i)
            {
                WriteFile(raw, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
            }
        });
        char what[64];
        std::snprintf(what, sizeof what, "file line, mode 2, %d thread%s", threads, threads == 1 ? "" : "s");
        bench::Report(what, ours, "spdlog, flush every line", theirs, 0.5);
        bench::Report(what, ours, "raw WriteFile", floor, 1.5);
    }

    // Both outputs.
    registry.WriteDword(HKEY_CURRENT_USER, settings.c_str(), kLevelValue, LogLevel::kMessages);
    registry.WriteDword(HKEY_CURRENT_USER, settings.c_str(), kModeValue, LogMode::kBoth);
    logger->ApplySettings();
    const std::wstring wideLine(line.begin(), line.end());
    const double bothFloor = bench::NanosecondsPerCall(
        [&](long n) {
            DWORD written = 0;
            for (long i = 0; i < n; ++i)
            {
                OutputDebugStringW(wideLine.c_str());
                WriteFile(raw, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
            }
        },
        2000, 3);
    const double both = bench::NanosecondsPerCall(
        [](long n) {
            for (long i = 0; i < n; ++i)
            {
                LogMessage(L"a line of the benchmark %5ld with some text", i);
            }
        },
        2000, 3);
    bench::Report("debugger and file line, mode 3", both, "OutputDebugStringW + WriteFile", bothFloor, 1.1);

    CloseHandle(raw);
    logger->SetLevel(LogLevel::kOff);
    ReleaseLogger(logger);
    spdlog::shutdown();
    RegDeleteTreeW(HKEY_CURRENT_USER, kKey);
    return 0;
}
