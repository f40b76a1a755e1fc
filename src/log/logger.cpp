// The logger's life and the operations that compose lines.
#include "log/logger.h"

#include <atomic>
#include <cwchar>
#include <memory>
#include <new>

#include "base/guard.h"
#include "base/hresult.h"
#include "base/process_singleton.h"
#include "log/line_format.h"
#include "log/log_message.h"
#include "pagebridge/exports.h"
#include "pagebridge/interface_ptr.h"

namespace pagebridge
{
namespace
{

// The process logger. Set up when the library loads, before processLog below, so that the
// count LogMessage keeps is given back while the slot is still ready.
ProcessSingleton<Logger> processLogger;

// A composed line's buffer, more than the line limit, its terminator and the NUL need.
constexpr size_t kBlockCharacters = 8194;

int64_t ReadWallClock()
{
    return _time64(nullptr);
}

// How long a release waits for the watch to end its run, and then for its thread to leave, which
// gives back its reference on the module. Neither wait ends in termination.
constexpr DWORD kWatchStopWait = 10000;
constexpr DWORD kWatchExitWait = 1000;

// True while LogMessage's holder keeps a count on the logger; asked under the process logger's
// lock, under which the holder is filled.
bool HeldByProcessLog(const Logger* logger);

}  // namespace

namespace
{

// One wall-clock read when the module loads, then the tick count: the exact level test and the
// day of temporary logging ask it often.
struct ClockBase
{
    int64_t time;
    ULONGLONG tick;
};
const ClockBase clockBase = {ReadWallClock(), GetTickCount64()};

}  // namespace

int64_t DefaultLogClock()
{
    return clockBase.time + static_cast<int64_t>((GetTickCount64() - clockBase.tick) / 1000);
}

Logger::Logger()
{
    // The watch may outlive every caller's count on the way to unloading: its thread keeps the
    // library mapped until it has left.
    HoldModuleWhileRunning(true);
}

Logger::~Logger() noexcept(false)
{
    // The running watch holds a count, so it has ended its run by now, and this may run in
    // DllMain, where no thread can leave: nothing here waits for a thread to exit. Close waits for
    // the end of a run that a holder's stray release left going (it honours its stop event) before
    // the key and the file it uses go.
    Close();
    initialised.store(false, std::memory_order_release);
    // The closing text belongs to reopening only; destruction just closes.
    watchedKey.reset();
    file.reset();
}

LONG Logger::Release()
{
    // Serialised with GetLogger, so a logger whose count reached 0 is never handed out again.
    ScopedLock guard(processLogger.LockOrNull());
    LONG count = InterlockedDecrement(&refCount);
    // When only the library's own counts are left, the running watch's and LogMessage's holder's,
    // the last caller is gone: stop the watch now, on this caller's thread. At module exit it
    // would be too late, since the watch keeps the library loaded and could not leave under the
    // loader lock anyway.
    const LONG ownCounts = 1 + (HeldByProcessLog(this) ? 1 : 0);
    if (count == ownCounts && watch.load(std::memory_order_relaxed) && IsRunning(0))
    {
        StopWatch();
        count = refCount;
    }
    if (count == 0)
    {
        processLogger.Forget(this);
        GuardedVoid([this] { delete this; });
    }
    return count;
}

void Logger::StartWatch()
{
    // The watch thread arms the notification itself and this returns once it has, so a change
    // written right after is seen; a run that cannot arm ends, which frees the wait as well.
    constexpr DWORD kWatchArmTimeout = 5000;
    StartAndWait(nullptr, kWatchArmTimeout, 0, nullptr);
}

void Logger::StopWatch()
{
    // Never terminated: a watch still running after the wait keeps its count and its module
    // reference, so nothing is freed or unmapped under it, and it ends when it sees the stop.
    RequestStop();
    UniqueHandle thread;
    const HANDLE current = GetThreadHandle();
    if (current != nullptr)
    {
        DuplicateHandle(GetCurrentProcess(), current, GetCurrentProcess(), thread.put(), 0, FALSE,
                        DUPLICATE_SAME_ACCESS);
    }
    if (IsRunning(kWatchStopWait))
    {
        Trace(L"the watch did not stop within %lu ms", static_cast<unsigned long>(kWatchStopWait));
        return;
    }
    // Once the thread is out, the library's module count is the callers' again, so a FreeLibrary
    // that follows unloads it. A caller inside the loader lock, which the leaving thread needs,
    // gets only this short wait.
    if (thread)
    {
        WaitForSingleObject(thread.get(), kWatchExitWait);
    }
}

namespace
{

// Writes value as decimal digits, right-aligned in width characters padded with fill.
wchar_t* PutNumber(wchar_t* out, unsigned long value, int width, wchar_t fill)
{
    wchar_t digits[12];
    int count = 0;
    do
    {
        digits[count++] = static_cast<wchar_t>(L'0' + value % 10);
        value /= 10;
    } while (value != 0 && count < 12);
    for (int pad = width - count; pad > 0; --pad)
    {
        *out++ = fill;
    }
    while (count > 0)
    {
        *out++ = digits[--count];
    }
    return out;
}

// Each thread keeps its last prefix: the date and time down to the second change once a second,
// and the whole prefix stays right until the system's uptime moves, which is when its clock moves
// too. Reading the time of day costs more than the rest of the prefix.
struct PrefixCache
{
    ULONGLONG tick = ~0ull;
    ULONGLONG second = ~0ull;
    wchar_t seconds[32] = {};  // "dd.mm.yyyy hh:mm:ss."
    size_t secondsLength = 0;
    wchar_t text[48] = {};  // the whole prefix
    size_t length = 0;
};

}  // namespace

size_t Logger::ComposePrefix(wchar_t* line) const
{
    // "dd.mm.yyyy hh:mm:ss.mmm [thread] ", in local time.
    static thread_local PrefixCache cache;
    const ULONGLONG tick = SystemUptime();
    if (tick != cache.tick)
    {
        FILETIME utc;
        GetSystemTimeAsFileTime(&utc);
        const ULONGLONG ticks = (static_cast<ULONGLONG>(utc.dwHighDateTime) << 32) | utc.dwLowDateTime;
        const ULONGLONG second = ticks / 10000000;
        if (second != cache.second)
        {
            FILETIME local;
            SYSTEMTIME now;
            if (!FileTimeToLocalFileTime(&utc, &local) || !FileTimeToSystemTime(&local, &now))
            {
                GetLocalTime(&now);
            }
            wchar_t* out = cache.seconds;
            out = PutNumber(out, now.wDay, 2, L'0');
            *out++ = L'.';
            out = PutNumber(out, now.wMonth, 2, L'0');
            *out++ = L'.';
            out = PutNumber(out, now.wYear, 4, L'0');
            *out++ = L' ';
            out = PutNumber(out, now.wHour, 2, L'0');
            *out++ = L':';
            out = PutNumber(out, now.wMinute, 2, L'0');
            *out++ = L':';
            out = PutNumber(out, now.wSecond, 2, L'0');
            *out++ = L'.';
            cache.secondsLength = static_cast<size_t>(out - cache.seconds);
            cache.second = second;
        }
        std::wmemcpy(cache.text, cache.seconds, cache.secondsLength);
        wchar_t* out = cache.text + cache.secondsLength;
        out = PutNumber(out, static_cast<unsigned long>(ticks / 10000 % 1000), 3, L'0');
        *out++ = L' ';
        *out++ = L'[';
        out = PutNumber(out, GetCurrentThreadId(), 5, L' ');
        *out++ = L']';
        *out++ = L' ';
        cache.length = static_cast<size_t>(out - cache.text);
        cache.tick = tick;
    }
    std::wmemcpy(line, cache.text, cache.length);
    line[cache.length] = L'\0';
    return cache.length;
}

HRESULT Logger::LogV(const wchar_t* format, va_list arguments)
{
    if (settings.Silent())
    {
        return S_OK;
    }
    if (format == nullptr || *format == L'\0')
    {
        return E_FAIL;
    }
    return ComposeAndWrite(format, arguments);
}

HRESULT Logger::ComposeAndWrite(const wchar_t* format, va_list arguments)
{
    return Guarded(S_OK, [&] {
        // The block lives on the caller's stack, as LogText's buffer does: a heap block of this
        // size cost as much as composing the line.
        wchar_t block[kBlockCharacters];
        const size_t prefix = ComposePrefix(block);
        const size_t length = prefix + FormatLine(block + prefix, kLineLimit - prefix, format, arguments);
        const size_t full = AppendLineTerminator(block, length);
        const int written = WriteLine(block, static_cast<uint32_t>(full));
        RotateIfFull();
        return written != 0 ? S_OK : E_FAIL;
    });
}

HRESULT Logger::LogText(const wchar_t* text)
{
    return Guarded(E_FAIL, [&] {
        wchar_t line[kBlockCharacters];
        const size_t prefix = ComposePrefix(line);
        const wchar_t* const source = text != nullptr ? text : L"";
        const size_t room = kLineLimit - prefix;
        const size_t copied = wcsnlen(source, room);
        std::wmemcpy(line + prefix, source, copied);
        const size_t full = AppendLineTerminator(line, prefix + copied);
        return WriteLine(line, static_cast<uint32_t>(full)) != 0 ? S_OK : E_FAIL;
    });
}

void Logger::HexDump(const void* data, uint32_t count)
{
    if (data == nullptr || count == 0)
    {
        return;
    }
    GuardedVoid([&] {
        const size_t capacity = size_t{count / 16} * 80 + 100;
        std::wstring text;
        text.reserve(capacity);
        text += L"HEX DUMP\r\n";
        const auto* bytes = static_cast<const unsigned char*>(data);
        wchar_t field[16];
        for (uint32_t offset = 0; offset < count; offset += 16)
        {
            // Four digits at least; a dump past 64 KiB widens its offsets rather than wrapping.
            _snwprintf(field, 16, L"%04X: ", offset);
            text += field;
            for (uint32_t i = offset; i < offset + 16; ++i)
            {
                if (i < count)
                {
                    _snwprintf(field, 8, L"%02X ", bytes[i]);
                    text += field;
                }
                else
                {
                    text += L"   ";
                }
            }
            text += L"  ";
            for (uint32_t i = offset; i < offset + 16; ++i)
            {
                text +=
                    i < count && bytes[i] >= 0x20 && bytes[i] <= 0x7E ? static_cast<wchar_t>(bytes[i]) : L'.';
            }
            text += kLineTerminator;
        }
        text += kLineTerminator;
        WriteLine(text.c_str(), static_cast<uint32_t>(text.size()));
    });
}

HRESULT Logger::Init(const wchar_t* fileName, HKEY newRoot, const wchar_t* newKeyPath, BOOL newWatch,
                     HMODULE newModule, BOOL newNoWriteBack)
{
    if (initialised.load(std::memory_order_acquire))
    {
        // The watch stops when the last outside holder gives its count back; a holder that comes
        // back and initialises again gets its watch back, with nothing else changed.
        if (watch.load(std::memory_order_relaxed) && changeEvent && !IsRunning(0))
        {
            StartWatch();
        }
        return S_OK;
    }
    if (fileName == nullptr || *fileName == L'\0' || newKeyPath == nullptr || *newKeyPath == L'\0')
    {
        return E_FAIL;
    }
    PB_RETURN_IF_FAILED(Guarded(E_FAIL, [&] {
        watch.store(newWatch != FALSE, std::memory_order_relaxed);
        store.Configure(newRoot, SettingsKeyPath(newKeyPath), newNoWriteBack == FALSE);
        name = fileName;
        module = newModule;
        settings.sizeLimit = 0;
        settings.startTime = 0;
        settings.temporary = 0;
        lastLevelCheck.store(timeSource(), std::memory_order_relaxed);
        MarkLevelChecked();
        return S_OK;
    }));
    // File output waits for initialisation, but the first opening's header belongs in the file:
    // the flag is raised for the first application of the settings and dropped if it fails.
    initialised.store(true, std::memory_order_release);
    if (ApplySettings() == 0)
    {
        initialised.store(false, std::memory_order_release);
        return E_FAIL;
    }
    if (watch.load(std::memory_order_relaxed))
    {
        Trace(L"watching %ls", store.KeyPath().c_str());
        if (!changeEvent)
        {
            changeEvent.reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
        }
        if (!changeEvent)
        {
            initialised.store(false, std::memory_order_release);
            return E_FAIL;
        }
        if (!IsRunning(0))
        {
            StartWatch();
            // A change written between the first reading and the arming signalled nothing: read
            // once more.
            if (ApplySettings() == 0)
            {
                initialised.store(false, std::memory_order_release);
                StopWatch();
                return E_FAIL;
            }
        }
    }
    Trace(L"initialised");
    return S_OK;
}

HRESULT LogInterface::LogFormat(const wchar_t* format, ...)
{
    // No guard of its own: the one LogInterface of this module is the Logger, whose LogV catches
    // everything itself and returns S_OK then, as a guard here would. A frame here would be paid
    // by every line, the ones nobody wants included.
    va_list arguments;
    va_start(arguments, format);
    const HRESULT result = LogV(format, arguments);
    va_end(arguments);
    return result;
}

namespace
{

// The logger that LogMessage writes to: obtained once, even when threads arrive together, and
// given back when the module's statics are destroyed, unless the process is ending
// (AbandonProcessLog). The module is built without thread-safe function statics, so the once is
// explicit.
struct ProcessLog
{
    std::atomic<bool> ready{false};  // set once logger is filled (or could not be)
    INIT_ONCE once = INIT_ONCE_STATIC_INIT;
    InterfacePtr<LogInterface> logger;  // filled under processLogger's lock; emptied before its release
};
ProcessLog processLog;

BOOL CALLBACK FillProcessLog(PINIT_ONCE, PVOID, PVOID*)
{
    // Count and holder change together, so Release never counts a count the holder has not yet
    // been seen to hold.
    ScopedLock guard(processLogger.LockOrNull());
    LogInterface* obtained = nullptr;
    if (AcquireProcessLogger(&obtained) == S_OK)
    {
        *processLog.logger.Put() = obtained;
    }
    processLog.ready.store(true, std::memory_order_release);
    return TRUE;
}

bool HeldByProcessLog(const Logger* logger)
{
    return processLog.logger.Get() == static_cast<const LogInterface*>(logger);
}

}  // namespace

void AbandonProcessLog()
{
    processLog.logger.Detach();
}

void LogMessage(const wchar_t* format, ...)
{
    if (!processLog.ready.load(std::memory_order_acquire))
    {
        InitOnceExecuteOnce(&processLog.once, FillProcessLog, nullptr, nullptr);
    }
    LogInterface* const log = processLog.logger.Get();
    if (log == nullptr || log->GetLevel() < LogLevel::kMessages)
    {
        return;
    }
    va_list arguments;
    va_start(arguments, format);
    log->LogV(format, arguments);
    va_end(arguments);
}

HRESULT AcquireProcessLogger(LogInterface** out)
{
    if (out == nullptr)
    {
        return E_FAIL;
    }
    Logger* logger = nullptr;
    const HRESULT result = processLogger.Acquire(
        &logger, [] { return new (std::nothrow) Logger; }, RefuseUnlessCreated<Logger>,
        [](Logger* instance) { instance->AddRef(); });
    if (result == S_OK)
    {
        *out = logger;
    }
    return result;
}

HRESULT ReleaseProcessLogger(LogInterface* logger)
{
    if (logger == nullptr)
    {
        return E_FAIL;
    }
    return processLogger.WithLock([logger](Logger* instance) -> HRESULT {
        // Only the process logger is given back here; anything else is not ours to lower.
        if (instance == nullptr || static_cast<LogInterface*>(instance) != logger)
        {
            return E_FAIL;
        }
        instance->Release();
        return S_OK;
    });
}

}  // namespace pagebridge
