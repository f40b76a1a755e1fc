// The logger's costs against spdlog's, on the GNU build of the same sources (spdlog needs a
// compiled C++ library, which only this build has), each pair measured by turns in this run.
//   LogMessage below level 3 against spdlog's disabled call.
//   A line to the file at level 3, mode 2, against spdlog with a flush on every line, with 1 and
//   8 threads.
// The floors of the system calls, and mode 3, are measured on the shipped DLL by
// logger_dll_bench.
#include <windows.h>

#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include <functional>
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

// Runs body(perThread) on the given number of threads at once; the cost per call over all of them.
double PerCallOnThreads(int threads, long perThread, const std::function<void(long)>& body)
{
    const double start = bench::NowNanoseconds();
    std::vector<std::thread> running;
    for (int t = 0; t < threads; ++t)
    {
        running.emplace_back([&] { body(perThread); });
    }
    for (std::thread& thread : running)
    {
        thread.join();
    }
    return (bench::NowNanoseconds() - start) / (static_cast<double>(perThread) * threads);
}

constexpr int kRounds = 15;  // odd, so that the median is a round of its own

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
    {
        auto quiet = [](long n) {
            for (long i = 0; i < n; ++i)
            {
                LogMessage(L"quiet %ld", i);
            }
        };
        auto spdlogQuiet = [&](long n) {
            for (long i = 0; i < n; ++i)
            {
                spdlogFile->debug("quiet {}", i);
            }
        };
        const long count = bench::CountFor(spdlogQuiet, 30);
        const auto times = bench::ByTurns(
            kRounds, [&] { return bench::TimePerCall(spdlogQuiet, count); },
            [&] { return bench::TimePerCall(quiet, count); });
        bench::Report("LogMessage below level 3", bench::Compare(times[1], times[0]), "spdlog disabled call",
                      1.5);
    }

    // One line to the file per call. The level goes through the registry, as the logger re-reads
    // it there once a minute.
    registry.WriteDword(HKEY_CURRENT_USER, settings.c_str(), kLevelValue, LogLevel::kMessages);
    logger->ApplySettings();
    spdlogFile->flush_on(spdlog::level::trace);
    auto ours = [](long n) {
        for (long i = 0; i < n; ++i)
        {
            LogMessage(L"client %ls sent request %6ld, answered with status %d", L"alpha", i % 1000000, 200);
        }
    };
    auto theirs = [&](long n) {
        for (long i = 0; i < n; ++i)
        {
            spdlogFile->info("client {} sent request {:6}, answered with status {}", "alpha", i % 1000000,
                             200);
        }
    };
    for (const int threads : {1, 8})
    {
        auto oursRound = [&](long perThread) { return PerCallOnThreads(threads, perThread, ours); };
        auto theirsRound = [&](long perThread) { return PerCallOnThreads(threads, perThread, theirs); };
        const long perThread = bench::CountFor(theirsRound, 60);
        oursRound(perThread);
        const auto times = bench::ByTurns(
            kRounds, [&] { return theirsRound(perThread); }, [&] { return oursRound(perThread); });
        char what[64];
        std::snprintf(what, sizeof what, "file line, mode 2, %d thread%s", threads, threads == 1 ? "" : "s");
        bench::Report(what, bench::Compare(times[1], times[0]), "spdlog, flush every line", 0.5);
    }

    registry.WriteDword(HKEY_CURRENT_USER, settings.c_str(), kLevelValue, LogLevel::kOff);
    logger->ApplySettings();
    ReleaseLogger(logger);
    spdlog::shutdown();
    // Level 0 closed the log file.
    for (const wchar_t* file : {L"\\bench.log", L"\\spdlog.log"})
    {
        DeleteFileW((folder + file).c_str());
    }
    RemoveDirectoryW(folder.c_str());
    RegDeleteTreeW(HKEY_CURRENT_USER, kKey);
    return 0;
}
