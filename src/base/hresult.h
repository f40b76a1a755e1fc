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

// Results are tested for zero: any nonzero code is a failure and is passed on.
#define PB_RETURN_IF_FAILED(expression)         \
    do                                          \
    {                                           \
        const HRESULT pbResult_ = (expression); \
        if (pbResult_ != S_OK)                  \
        {                                       \
            return pbResult_;                   \
        }                                       \
    } while (0)
