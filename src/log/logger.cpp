// The logger's life, the operations that compose lines, and the process's one logger.
#include "log/logger.h"

#include <atomic>
#include <cwchar>
#include <memory>
#include <new>
#include <string>

#include "base/ansi_line.h"
#include "base/guard.h"
#include "base/hresult.h"
#include "base/text.h"
#include "log/line_format.h"
#include "log/line_prefix.h"
#include "log/log_message.h"
#include "log/log_path.h"
#include "log/trace.h"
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
static_assert(kLineLimit + 2 <= kAnsiLineCharacters, "a whole line converts on the stack");

// True while LogMessage's holder keeps a count on the logger; asked under the process logger's
// lock, under which the holder is filled.
bool HeldByProcessLog(const Logger* logger);

}  // namespace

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
    // the key and the file it uses go with the members. The closing text belongs to reopening
    // only; destruction just closes.
    Close();
    initialised.store(false, std::memory_order_release);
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
    if (count == ownCounts && watching.load(std::memory_order_relaxed) && watch.IsRunning())
    {
        watch.Stop();
        count = refCount;
    }
    if (count == 0)
    {
        processLogger.Forget(this);
        GuardedVoid([this] { delete this; });
    }
    return count;
}

HRESULT Logger::Init(const wchar_t* fileName, HKEY newRoot, const wchar_t* newKeyPath, BOOL newWatch,
                     HMODULE newModule, BOOL newNoWriteBack)
{
    if (initialised.load(std::memory_order_acquire))
    {
        // The watch stops when the last outside holder gives its count back; a holder that comes
        // back and initialises again gets its watch back, with nothing else changed.
        if (watching.load(std::memory_order_relaxed) && watch.HasEvent() && !watch.IsRunning())
        {
            watch.Start();
        }
        return S_OK;
    }
    if (fileName == nullptr || *fileName == L'\0' || newKeyPath == nullptr || *newKeyPath == L'\0')
    {
        return E_FAIL;
    }
    PB_RETURN_IF_FAILED(Guarded(E_FAIL, [&] {
        watching.store(newWatch != FALSE, std::memory_order_relaxed);
        store.Configure(newRoot, SettingsKeyPath(newKeyPath), newNoWriteBack == FALSE);
        file.Name(fileName, newModule);
        settings.sizeLimit = 0;
        settings.startTime = 0;
        settings.temporary = 0;
        store.StartLevelRechecks();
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
    if (watching.load(std::memory_order_relaxed))
    {
        Trace(L"watching %ls", store.KeyPath().c_str());
        if (!watch.HasEvent() && !watch.MakeEvent())
        {
            initialised.store(false, std::memory_order_release);
            return E_FAIL;
        }
        if (!watch.IsRunning())
        {
            watch.Start();
            // A change written between the first reading and the arming signalled nothing: read
            // once more.
            if (ApplySettings() == 0)
            {
                initialised.store(false, std::memory_order_release);
                watch.Stop();
                return E_FAIL;
            }
        }
    }
    initCompleted.store(true, std::memory_order_release);
    Trace(L"initialised");
    return S_OK;
}

int Logger::ApplySettings()
{
    // The watch thread, GetLevel and OnChange may all get here at once: one reload at a time, so
    // the file is never opened twice and no two reloads interleave.
    ScopedLock guard(applyLock);
    return Guarded(0, [this] { return ApplySettingsLocked(); });
}

int Logger::ApplySettingsLocked()
{
    Trace(L"applying settings");
    settings = store.Load(store.Now());
    if (PlaceFile() == 0)
    {
        return 0;
    }
    if (file.IsOpenedFor(settings))
    {
        return 1;
    }
    if (file.Open() == 0)
    {
        return 0;
    }
    store.WriteBack(settings);
    Trace(L"settings applied");
    return 1;
}

int Logger::ReloadSettings()
{
    // One load at a time: the write-back relies on what the last one found.
    ScopedLock guard(applyLock);
    settings = store.Load(store.Now());
    return 1;
}

int Logger::RecheckLevel()
{
    if (store.RecheckLevel(settings.level))
    {
        ApplySettings();
    }
    return settings.level;
}

int Logger::PlaceFile()
{
    // Built without the file lock: creating the folder must not hold up the lines.
    std::wstring built;
    std::wstring folder;
    if (store.ReadFolder(folder))
    {
        if (!CreateLogFolder(folder))
        {
            Trace(L"folder %ls cannot be used", folder.c_str());
            return 0;
        }
        built = LogPathInFolder(folder, file.FileName());
    }
    else
    {
        wchar_t executable[MAX_PATH] = {};
        const DWORD length = GetModuleFileNameW(nullptr, executable, MAX_PATH);
        if (length != 0 && length < MAX_PATH)
        {
            if (!FolderOfModule(std::wstring(executable, length), built))
            {
                Trace(L"no folder in %ls", executable);
                return 0;
            }
            Trace(L"folder of the host %ls", built.c_str());
        }
        built += file.FileName();
    }
    Trace(L"file %ls", built.c_str());
    file.Place(std::move(built));
    return 1;
}

int Logger::CheckExpiry()
{
    if (settings.startTime == 0 || store.Now() <= settings.startTime + kTemporaryLifetime)
    {
        return 1;
    }
    ScopedLock guard(settingsLock);
    GuardedVoid([this] {
        settings.temporary = 0;
        settings.startTime = 0;
        settings.level = LogLevel::kOff;
        store.EndTemporary();
    });
    return 0;
}

void LogInterface::EnableTemporaryLogging(const wchar_t* folder)
{
    GuardedVoid([&] {
        HKEY settingsRoot = nullptr;
        wchar_t settingsPath[1024] = {};
        GetRegistryLocation(&settingsRoot, settingsPath, 1024);
        LogSettingsStore(settingsRoot, settingsPath, true).StartTemporary(folder);
    });
}

int Logger::SetLevel(int level)
{
    if (level == settings.level)
    {
        return level;
    }
    settings.level = level;
    return file.Open();
}

int Logger::SaveLevel(int level)
{
    settings.level = LogLevel::IsKnown(level) ? level : LogLevel::kOff;
    store.StoreLevel(level);
    return 1;
}

uint32_t Logger::SetSizeLimit(uint32_t bytes)
{
    settings.sizeLimit = bytes;
    return bytes;
}

HRESULT Logger::GetRegistryLocation(HKEY* outRoot, wchar_t* outKeyPath, uint32_t capacity)
{
    const HKEY root = store.Root();
    const std::wstring& keyPath = store.KeyPath();
    if (root == nullptr || keyPath.empty() || outRoot == nullptr || outKeyPath == nullptr ||
        capacity <= keyPath.size())
    {
        return E_FAIL;
    }
    *outRoot = root;
    std::wmemcpy(outKeyPath, keyPath.c_str(), keyPath.size() + 1);
    return S_OK;
}

HRESULT Logger::GetChangeNotification(ChangeSink** sink, HANDLE* event)
{
    if (sink == nullptr || event == nullptr)
    {
        LogFormat(L"pagebridge log: GetChangeNotification needs both out pointers");
        return E_FAIL;
    }
    // The event is the one a running watch waits on: replacing it would leave that watch deaf.
    if (watch.HasEvent())
    {
        LogFormat(L"pagebridge log: the settings are already watched");
        return E_FAIL;
    }
    if (!watch.MakeEvent())
    {
        LogFormat(L"pagebridge log: no change event, error %lu", static_cast<unsigned long>(GetLastError()));
        return E_FAIL;
    }
    if (watch.Arm() == 0)
    {
        return E_FAIL;
    }
    *sink = &watch;
    *event = watch.Event();
    return S_OK;
}

void Logger::OnSettingsChanged(void* context)
{
    Logger* const self = static_cast<Logger*>(context);
    if (self->ApplySettings() == 0)
    {
        self->initialised.store(false, std::memory_order_release);
    }
    else if (self->initCompleted.load(std::memory_order_acquire))
    {
        // A change that mends what a failed one broke (a folder that could not be made, say)
        // brings file output back: the apply has opened the file, and its lines belong in it.
        self->initialised.store(true, std::memory_order_release);
    }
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
        const size_t prefix = ComposeLinePrefix(block);
        const size_t length = prefix + FormatLine(block + prefix, kLineLimit - prefix, format, arguments);
        const size_t full = AppendLineTerminator(block, length);
        const int written = WriteLine(block, static_cast<uint32_t>(full));
        file.RotateIfFull();
        return written != 0 ? S_OK : E_FAIL;
    });
}

HRESULT Logger::LogText(const wchar_t* text)
{
    return Guarded(E_FAIL, [&] {
        wchar_t line[kBlockCharacters];
        const size_t prefix = ComposeLinePrefix(line);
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
        wchar_t* end = field;
        for (uint32_t offset = 0; offset < count; offset += 16)
        {
            // Four digits at least; a dump past 64 KiB widens its offsets rather than wrapping.
            end = PutHex(field, offset, 4);
            *end++ = L':';
            *end++ = L' ';
            text.append(field, static_cast<size_t>(end - field));
            for (uint32_t i = offset; i < offset + 16; ++i)
            {
                if (i < count)
                {
                    end = PutHex(field, bytes[i], 2);
                    *end++ = L' ';
                    text.append(field, static_cast<size_t>(end - field));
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

int Logger::WriteLine(const wchar_t* text, uint32_t length)
{
    return Guarded(0, [&] {
        // Nothing is asked of any output: nothing is missing.
        if (settings.Silent())
        {
            return 1;
        }
        if (text == nullptr || *text == L'\0' || length == 0)
        {
            return 0;
        }
        const uint32_t mode = settings.mode;
        // The debugger's channel is serialised by the system: it needs no lock of ours.
        if (LogMode::WritesToDebugger(mode))
        {
            OutputDebugStringW(text);
        }
        if (mode == LogMode::kDebugger)
        {
            return 1;
        }
        // Whether there is a file is asked under fileLock only: a reopening closes it for a moment.
        if (!initialised.load(std::memory_order_acquire))
        {
            return 0;
        }
        if (CheckExpiry() == 0)
        {
            return 1;
        }
        // Converted on the caller's stack; writers queue only for the write itself.
        const AnsiLine ansi(text, length);
        return file.Commit(ansi.data, ansi.size) ? 1 : 0;
    });
}

HRESULT Logger::Flush()
{
    if (settings.Silent())
    {
        return S_OK;
    }
    return file.Flush();
}

HRESULT Logger::GetLogPath(wchar_t* buffer, uint32_t capacity)
{
    return file.GetPath(buffer, capacity);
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
