#include "registry/format_string.h"

#include <cwchar>

#include "base/guard.h"

namespace pagebridge
{

namespace
{

// The first capacity tried is the old output's length and the format's, with this much to spare.
constexpr size_t kFirstCapacityMargin = 33;

}  // namespace

void FormatStringV(std::wstring& output, const wchar_t* format, va_list arguments)
{
    if (format == nullptr)
    {
        output.clear();
        return;
    }
    // Without memory, or without a capacity that fits, the output is left empty.
    const bool formatted = Guarded(false, [&] {
        for (size_t capacity = output.size() + std::wcslen(format) + kFirstCapacityMargin;
             capacity <= kFormatCapacityLimit; capacity *= 2)
        {
            output.resize(capacity + 1);
            va_list attempt;
            va_copy(attempt, arguments);
            const int length = _vsnwprintf(output.data(), capacity, format, attempt);
            va_end(attempt);
            // A result that fills the whole capacity left no room for the terminator.
            if (length >= 0 && static_cast<size_t>(length) < capacity)
            {
                output.resize(static_cast<size_t>(length));
                return true;
            }
        }
        return false;
    });
    if (!formatted)
    {
        output.clear();
    }
}

void FormatString(std::wstring& output, const wchar_t* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    FormatStringV(output, format, arguments);
    va_end(arguments);
}

}  // namespace pagebridge
