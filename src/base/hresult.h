// The one place where Win32 error codes become HRESULTs, and the early-return helpers.
#pragma once

#include <windows.h>

namespace pagebridge
{

// Codes above 0 keep their low 16 bits under 0x80070000; 0 and codes whose top bit is already
// set pass unchanged.
constexpr HRESULT HresultFromWin32(DWORD code)
{
    return static_cast<LONG>(code) <= 0 ? static_cast<HRESULT>(code)
                                        : static_cast<HRESULT>((code & 0x0000FFFF) | 0x80070000);
}

inline HRESULT HresultFromLastError()
{
    return HresultFromWin32(GetLastError());
}

}  // namespace pagebridge

// Passes on a failure code (FAILED: the top bit set). Success codes other than S_OK, and bare
// positive Win32 codes, go on as success: a call whose bare codes mean failure tests != S_OK.
#define PB_RETURN_IF_FAILED(expression)         \
    do                                          \
    {                                           \
        const HRESULT pbResult_ = (expression); \
        if (FAILED(pbResult_))                  \
        {                                       \
            return pbResult_;                   \
        }                                       \
    } while (0)
