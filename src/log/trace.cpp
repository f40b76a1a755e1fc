#include "log/trace.h"

#include <cstdarg>
#include <cwchar>
#include <memory>
#include <new>

#include "base/guard.h"
#include "log/line_format.h"

namespace pagebridge
{

HRESULT Trace(const wchar_t* format, ...)
{
    if (format == nullptr || *format == L'\0')
    {
        return E_FAIL;
    }
    va_list arguments;
    va_start(arguments, format);
    GuardedVoid([&] {
        // On the heap, as traces are rare: their 8 KiB stay off the stacks of the callers they report on.
        constexpr size_t kPrefixLength = sizeof kTracePrefix / sizeof kTracePrefix[0] - 1;
        const std::unique_ptr<wchar_t[]> text(new (std::nothrow) wchar_t[kLineLimit + 3]);
        if (!text)
        {
            return;
        }
        std::wmemcpy(text.get(), kTracePrefix, kPrefixLength);
        const size_t length = kPrefixLength + FormatLine(text.get() + kPrefixLength,
                                                         kLineLimit - kPrefixLength, format, arguments);
        AppendLineTerminator(text.get(), length);
        OutputDebugStringW(text.get());
    });
    va_end(arguments);
    return S_OK;
}

}  // namespace pagebridge
