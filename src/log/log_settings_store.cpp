#include "log/log_settings_store.h"

#include <shlobj.h>

#include "base/unique_handle.h"
#include "log/log_setting_table.h"
#include "log/trace.h"
#include "registry/registry_access.h"
#include "system/data_folder.h"

namespace pagebridge
{
namespace
{

// The largest limit the 32-bit field holds: 4096 megabytes and more would wrap to a small one.
uint32_t MegabytesToLimit(DWORD megabytes)
{
    return megabytes >= 4096 ? 0xFFFFFFFFu : megabytes << 20;
}

const LogSettingRow& RowOf(const wchar_t* valueName)
{
    // Every caller names a value of the table.
    return *FindLogSetting(valueName);
}

// The settings key for queries; empty when it does not open, which reads every value as absent.
UniqueHkey OpenForQueries(HKEY root, const std::wstring& keyPath)
{
    UniqueHkey key;
    if (RegOpenKeyExW(root, keyPath.c_str(), 0, KEY_QUERY_VALUE, key.put()) != ERROR_SUCCESS)
    {
        return UniqueHkey();
    }
    return key;
}

// A value stored as another type (a QWORD, a string) is not read, since its bytes do not mean
// what a DWORD's would; but it is the user's, and nothing writes over it. A key deleted since it
// was opened holds nothing any more.
Stored ReadFrom(HKEY key, const wchar_t* valueName, DWORD& value)
{
    if (key == nullptr)
    {
        return Stored::kAbsent;
    }
    DWORD type = REG_NONE;
    DWORD data = 0;
    DWORD size = sizeof data;
    const LONG status =
        RegQueryValueExW(key, valueName, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size);
    if (status == ERROR_FILE_NOT_FOUND || status == ERROR_KEY_DELETED)
    {
        return Stored::kAbsent;
    }
    if (status != ERROR_SUCCESS || type != REG_DWORD || size != sizeof data)
    {
        return Stored::kOtherType;
    }
    value = data;
    return Stored::kDword;
}

}  // namespace

std::wstring SettingsKeyPath(const wchar_t* keyPath)
{
    return std::wstring(keyPath) + L"\\" + kSettingsSubkey;
}

LogSettingsStore::LogSettingsStore(HKEY root, std::wstring keyPath, bool writeBack)
{
    Configure(root, std::move(keyPath), writeBack);
}

void LogSettingsStore::Configure(HKEY newRoot, std::wstring newKeyPath, bool newWriteBack)
{
    root = newRoot;
    keyPath = std::move(newKeyPath);
    writeBack.store(newWriteBack, std::memory_order_relaxed);
}

Stored LogSettingsStore::Read(const wchar_t* valueName, DWORD& value) const
{
    return ReadFrom(OpenForQueries(root, keyPath).get(), valueName, value);
}

bool LogSettingsStore::ReadFolder(std::wstring& folder) const
{
    return RegistryAccess().ReadStringAt(root, keyPath.c_str(), kFolderValue, folder);
}

bool LogSettingsStore::StoredLevelDiffers(int level) const
{
    DWORD stored = 0;
    return Read(kLevelValue, stored) == Stored::kDword && static_cast<int>(stored) != level;
}

LogSettings LogSettingsStore::Load(int64_t now)
{
    // The key is opened once for all the values. The value as the table's rules apply it, or its
    // default; missing tells whether there is no value of that name at all.
    const UniqueHkey key = OpenForQueries(root, keyPath);
    auto read = [&](const wchar_t* valueName, bool& missing) {
        const LogSettingRow& row = RowOf(valueName);
        DWORD value = 0;
        const Stored stored = ReadFrom(key.get(), valueName, value);
        missing = stored == Stored::kAbsent;
        if (stored == Stored::kDword)
        {
            Trace(L"%ls = %lu", valueName, static_cast<unsigned long>(value));
            return ApplyRange(row, value);
        }
        Trace(missing ? L"%ls not found, default used" : L"%ls is not a DWORD, default used", valueName);
        return row.defaultValue;
    };

    LogSettings loaded;
    bool missing = false;
    loaded.level = static_cast<int>(read(kLevelValue, missing));
    if (missing)
    {
        StoreDword(kLevelValue, LogLevel::kOff);
    }
    LoadGaps found;
    loaded.mode = read(kModeValue, found.mode);
    loaded.rotationCount = static_cast<int>(read(kRotationValue, found.rotation));
    loaded.temporary = read(kTemporaryValue, found.temporary);
    loaded.startTime = static_cast<int64_t>(read(kStartValue, found.start));
    if (loaded.temporary != 0 && loaded.startTime == 0)
    {
        loaded.startTime = now;
        found.startSet = true;
    }
    const DWORD megabytes = read(kSizeValue, missing);
    loaded.sizeLimit = megabytes != 0 ? MegabytesToLimit(megabytes) : 0;
    gaps = found;
    Trace(L"settings loaded");
    return loaded;
}

void LogSettingsStore::WriteBack(const LogSettings& loaded)
{
    if (!WritesBack())
    {
        return;
    }
    // Only what the log adds to the key: the values the load did not find, with their defaults,
    // and the start it set itself. A value it read goes back untouched, since a writer may have
    // replaced it since. Each is tested again just before it is written, which narrows the race
    // with a writer that creates it in the meantime; the registry cannot close it.
    RegistryAccess registry;
    auto stored = [&](const wchar_t* valueName, DWORD& value) {
        return Read(valueName, value) == Stored::kDword;
    };
    auto absent = [&](const wchar_t* valueName) {
        DWORD ignored = 0;
        return Read(valueName, ignored) == Stored::kAbsent;
    };
    auto createIfMissing = [&](bool missing, const wchar_t* valueName, DWORD value) {
        if (missing && absent(valueName))
        {
            registry.WriteDword(root, keyPath.c_str(), valueName, value);
        }
    };
    createIfMissing(gaps.mode, kModeValue, loaded.mode);
    createIfMissing(gaps.rotation, kRotationValue, static_cast<DWORD>(loaded.rotationCount));
    if (gaps.startSet)
    {
        // The day goes in only while temporary logging is still asked for and has no start yet.
        DWORD temporary = 0;
        DWORD start = 0;
        if (stored(kTemporaryValue, temporary) && temporary != 0 &&
            (absent(kStartValue) || (stored(kStartValue, start) && start == 0)))
        {
            registry.WriteDword(root, keyPath.c_str(), kStartValue, static_cast<DWORD>(loaded.startTime));
        }
    }
    else
    {
        createIfMissing(gaps.start, kStartValue, 0);
    }
    createIfMissing(gaps.temporary, kTemporaryValue, loaded.temporary);
}

bool LogSettingsStore::StoreDword(const wchar_t* valueName, DWORD value)
{
    if (!WritesBack())
    {
        return true;
    }
    return RegistryAccess().WriteDword(root, keyPath.c_str(), valueName, value);
}

void LogSettingsStore::StoreLevel(int level)
{
    if (WritesBack())
    {
        RegistryAccess().WriteDword(root, keyPath.c_str(), kLevelValue, static_cast<DWORD>(level));
    }
}

bool LogSettingsStore::RecheckLevel(int level)
{
    const int64_t now = clock();
    int64_t last = lastLevelCheck.load(std::memory_order_relaxed);
    if (now - last > kLevelRecheckSeconds &&
        lastLevelCheck.compare_exchange_strong(last, now, std::memory_order_relaxed))
    {
        MarkLevelChecked();
        return StoredLevelDiffers(level);
    }
    return false;
}

void LogSettingsStore::StartLevelRechecks()
{
    lastLevelCheck.store(clock(), std::memory_order_relaxed);
    MarkLevelChecked();
}

void LogSettingsStore::MarkLevelChecked()
{
    if (clock == DefaultLogClock)
    {
        levelCheckDue.Store(SystemUptime() + (kLevelRecheckSeconds - 1) * kUptimeUnitsPerSecond);
    }
}

void LogSettingsStore::StartTemporary(const wchar_t* folder)
{
    RegistryAccess registry;
    UserDataFolder dataFolder;
    std::wstring path;
    if (dataFolder.Get(path, folder != nullptr ? folder : L"", CSIDL_COMMON_DOCUMENTS) == 0)
    {
        registry.WriteString(root, keyPath.c_str(), kFolderValue, path);
    }
    registry.WriteDword(root, keyPath.c_str(), kLevelValue, LogLevel::kMessages);
    registry.WriteDword(root, keyPath.c_str(), kTemporaryValue, 1);
}

void LogSettingsStore::EndTemporary()
{
    if (WritesBack())
    {
        RegistryAccess registry;
        registry.DeleteValue(root, keyPath.c_str(), kStartValue);
        registry.DeleteValue(root, keyPath.c_str(), kTemporaryValue);
    }
    StoreDword(kLevelValue, LogLevel::kOff);
}

}  // namespace pagebridge
