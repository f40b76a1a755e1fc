#include "system/os_version.h"

namespace pagebridge
{

static_assert(sizeof(OSVERSIONINFOW) == 276, "the basic version structure, not the extended one");

namespace
{

constexpr DWORD kAnyPlatform = ~DWORD{0};

struct VersionRow
{
    DWORD platformId;
    DWORD majorVersion;
    DWORD minorVersion;
    int32_t code;
};

// Tested in order; the first match wins. Vista and 7 are matched on any platform id, before
// the catch-all for unknown platforms below.
constexpr VersionRow kVersionRows[] = {
    {VER_PLATFORM_WIN32_WINDOWS, 4, 0, 1},   // Windows 95
    {VER_PLATFORM_WIN32_WINDOWS, 4, 10, 2},  // Windows 98
    {VER_PLATFORM_WIN32_WINDOWS, 4, 90, 3},  // Windows Me
    {VER_PLATFORM_WIN32_NT, 3, 51, 4},       // Windows NT 3.51
    {VER_PLATFORM_WIN32_NT, 4, 0, 4},        // Windows NT 4.0
    {VER_PLATFORM_WIN32_NT, 5, 0, 5},        // Windows 2000
    {VER_PLATFORM_WIN32_NT, 5, 1, 6},        // Windows XP
    {VER_PLATFORM_WIN32_NT, 5, 2, 7},        // Windows Server 2003 and XP x64
    {kAnyPlatform, 6, 0, 8},                 // Windows Vista and Server 2008
    {kAnyPlatform, 6, 1, 9},                 // Windows 7 and Server 2008 R2
};

constexpr int32_t kOtherPlatformCode = 10;

}  // namespace

int32_t ClassifyVersion(DWORD platformId, DWORD majorVersion, DWORD minorVersion)
{
    for (const VersionRow& row : kVersionRows)
    {
        if ((row.platformId == kAnyPlatform || row.platformId == platformId) &&
            row.majorVersion == majorVersion && row.minorVersion == minorVersion)
        {
            return row.code;
        }
    }
    return platformId > VER_PLATFORM_WIN32_NT ? kOtherPlatformCode : 0;
}

OsVersion::OsVersion() : info{}, code(0)
{
    info.dwOSVersionInfoSize = sizeof(info);
    GetVersionExW(&info);
    code = ClassifyVersion(info.dwPlatformId, info.dwMajorVersion, info.dwMinorVersion);
}

}  // namespace pagebridge
