// The settings: what Init refuses, what it takes over from the key written before it (and the
// value it writes back), what a second Init leaves alone, and the values temporary logging
// writes into the key.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <string>

#include "abi_check.h"
#include "abi_host.h"
#include "cases.h"
#include "harness.h"
#include "log_slots.h"
#include "pagebridge/pagebridge.h"
#include "session.h"

using namespace pagebridge;

namespace logabi
{

namespace
{

constexpr DWORD kSizeMegabytes = 1;

}  // namespace

// Has to run before a successful Init: after one, GetRegistryLocation answers S_OK and the check
// that nothing was taken over would fail.
void InitRefusesEmptyArguments()
{
    if (session.logger == nullptr)
    {
        ABI_CHECK(session.logger != nullptr);
        return;
    }
    // Each row spoils one argument and keeps the other usable, so a refusal can only come from the
    // spoilt one.
    const struct
    {
        const char* name;
        const wchar_t* file;
        const wchar_t* key;
    } refused[] = {
        {"no file name", nullptr, L"Software\\pagebridge-abi-tests\\refused"},
        {"empty file name", L"", L"Software\\pagebridge-abi-tests\\refused"},
        {"no key path", kLogName, nullptr},
        {"empty key path", kLogName, L""},
    };
    for (const auto& arguments : refused)
    {
        std::printf("  case: %s\n", arguments.name);
        ABI_CHECK_EQ(
            session.logger->Init(arguments.file, HKEY_CURRENT_USER, arguments.key, FALSE, library, FALSE),
            E_FAIL);
        // Nothing was taken over: the location is still unknown.
        HKEY root = nullptr;
        wchar_t path[MAX_PATH];
        ABI_CHECK_EQ(SlotsOf(session.logger)->GetRegistryLocation(&root, path, MAX_PATH), E_FAIL);
    }
}

// Sets session.initialised, without which the temporary logging case returns at once. The settings
// go into the key first because Init reads them from there.
void InitAppliesTheSettingsWrittenBeforeIt()
{
    if (!ABI_CHECK(session.logger != nullptr) || !ABI_CHECK(session.place.Create()))
    {
        return;
    }
    ABI_CHECK(session.place.SetDword(L"Level", 3));
    ABI_CHECK(session.place.SetDword(L"Mode", 2));
    // Numbered archives: the number grows without bound, so no archive ever replaces another.
    ABI_CHECK(session.place.SetDword(L"RotationCount", 3));
    ABI_CHECK(session.place.SetDword(L"SizeMB", kSizeMegabytes));
    ABI_CHECK(session.place.SetString(L"Folder",
                                      session.place.logFolder));  // no trailing separator, parents missing
    // A value of another type is read as missing, and not written over by the write-back.
    const ULONGLONG noStart = 0;
    ABI_CHECK(RegSetKeyValueW(HKEY_CURRENT_USER, session.place.SettingsPath().c_str(), L"TemporaryStart",
                              REG_QWORD, &noStart, sizeof noStart) == ERROR_SUCCESS);

    bool returned = ABI_CHECK_RETURNS(
        session.initialised = session.logger->Init(kLogName, HKEY_CURRENT_USER, session.place.keyPath.c_str(),
                                                   FALSE, library, FALSE) == S_OK);
    if (!returned || !ABI_CHECK(session.initialised))
    {
        // Cleared here too, for when the guarded call did not return normally, so that later cases
        // do not work with a half-started logger.
        session.initialised = false;
        return;
    }
    ABI_CHECK(IsDirectory(session.place.logFolder));
    ABI_CHECK(GetFileAttributesW(session.place.LogPath().c_str()) != INVALID_FILE_ATTRIBUTES);
    // Type and value start out different from what is expected, so a read that fills in nothing
    // cannot pass. RRF_RT_ANY lets a value of a changed type through to the type check.
    DWORD startType = REG_NONE;
    ULONGLONG start = 1;
    DWORD startSize = sizeof start;
    ABI_CHECK(RegGetValueW(HKEY_CURRENT_USER, session.place.SettingsPath().c_str(), L"TemporaryStart",
                           RRF_RT_ANY, &startType, &start, &startSize) == ERROR_SUCCESS);
    ABI_CHECK_EQ(startType, static_cast<DWORD>(REG_QWORD));
    ABI_CHECK_EQ(start, 0ull);
    ABI_CHECK_EQ(SlotsOf(session.logger)->GetLevel(), 3);

    wchar_t path[MAX_PATH];
    ABI_CHECK_EQ(session.logger->GetLogPath(path, MAX_PATH), S_OK);
    ABI_CHECK(session.place.LogPath() == path);
    // A buffer one short of the terminator gets nothing.
    const uint32_t tight = static_cast<uint32_t>(session.place.LogPath().size());
    std::wmemset(path, 0xbdbd, MAX_PATH);
    ABI_CHECK_EQ(session.logger->GetLogPath(path, tight), E_FAIL);
    // find_if stops at the first changed character, so it reaches the end only if the whole buffer
    // kept its fill; even a lone terminator at path[0] would fail.
    ABI_CHECK(std::find_if(path, path + MAX_PATH, [](wchar_t c) { return c != 0xbdbd; }) == path + MAX_PATH);

    // A second Init changes nothing.
    ABI_CHECK_EQ(
        session.logger->Init(L"other.log", HKEY_LOCAL_MACHINE, L"Software\\elsewhere", FALSE, nullptr, TRUE),
        S_OK);
    ABI_CHECK_EQ(session.logger->GetLogPath(path, MAX_PATH), S_OK);
    ABI_CHECK(session.place.LogPath() == path);
    HKEY root = nullptr;
    ABI_CHECK_EQ(SlotsOf(session.logger)->GetRegistryLocation(&root, path, MAX_PATH), S_OK);
    ABI_CHECK(root == HKEY_CURRENT_USER);
    ABI_CHECK(session.place.SettingsPath() == path);
}

void EnableTemporaryLoggingWritesTheSettingsKey()
{
    if (!ABI_CHECK(session.initialised))
    {
        return;
    }
    const std::wstring name = L"pagebridge-abi-" + UniqueName();
    // Init's case already left Level at 3. Setting it to 0 first means that the 3 read below must
    // have been written by EnableTemporaryLogging.
    ABI_CHECK(session.place.SetDword(L"Level", 0));
    ABI_CHECK_RETURNS(session.logger->EnableTemporaryLogging(name.c_str()));
    DWORD level = 0;
    DWORD temporary = 0;
    std::wstring folder;
    ABI_CHECK(session.place.GetDword(L"Level", &level) && level == 3);
    ABI_CHECK(session.place.GetDword(L"Temporary", &temporary) && temporary == 1);
    ABI_CHECK(session.place.GetString(L"Folder", &folder));
    std::wstring trimmed = folder;
    // Trailing separators would spoil the comparison of the path's end with the name.
    while (!trimmed.empty() && trimmed.back() == L'\\')
    {
        trimmed.pop_back();
    }
    // The path must end in a separator and then the whole name. The strict size test comes first
    // because equal lengths, say 20 and 20, would make the index 20 - 20 - 1 wrap around.
    const bool named = trimmed.size() > name.size() &&
                       trimmed.compare(trimmed.size() - name.size(), name.size(), name) == 0 &&
                       trimmed[trimmed.size() - name.size() - 1] == L'\\';
    ABI_CHECK(named);
    // Only a folder that carries this run's unique name is removed. RemoveDirectoryW fails on a
    // folder with contents, so the check also demands that it is empty.
    if (named && ABI_CHECK(IsDirectory(trimmed)))
    {
        ABI_CHECK(RemoveDirectoryW(trimmed.c_str()));
    }
}

}  // namespace logabi
