// OsVersion: the running Windows version, queried once at construction, with a classification
// code that gives every release the library knows a number of its own. A plain value that is
// never changed after construction: copy it freely and read it from any thread.
#pragma once

#include <windows.h>

#include <cstdint>

namespace pagebridge
{

// The code of a platform id and version, or 0 for a combination no known release reports.
// Versions after Windows 7 have no code of their own: nothing in the library tells them apart.
int32_t ClassifyVersion(DWORD platformId, DWORD majorVersion, DWORD minorVersion);

class OsVersion
{
public:
    // GetVersionExW's result is not examined: after a failed query every number stays zero and
    // the code is 0.
    OsVersion();

    // The basic structure, not the extended one: only its numbers are read.
    OSVERSIONINFOW info;
    int32_t code;
};

}  // namespace pagebridge
