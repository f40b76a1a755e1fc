// Trace: what the log reports about itself. It goes to the debugger, whatever the level and mode,
// as one line "pagebridge log: " + the formatted text + CRLF. The format is a literal at the call
// site. Any thread; it never fails its caller and adds no trouble of its own.
#pragma once

#include <windows.h>

namespace pagebridge
{

inline constexpr wchar_t kTracePrefix[] = L"pagebridge log: ";

HRESULT Trace(const wchar_t* format, ...);

}  // namespace pagebridge
