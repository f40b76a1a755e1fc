#include "registry/format_string.h"

#include <cwchar>
#include <new>

namespace pagebridge
{

void FormatStringV(std::wstring& output, const wchar_t* format, va_list arguments)
{
    if (format == nullptr)
    {
        output.clear();
        return;
    }
    try
    {
        for (size_t capacity = output.size() + std::wcslen(format) + 33; capacity <= kFormatCapacityLimit;
             capacity *= 2)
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
                return;
            }
        }
        output.clear();
    }
    catch (const std::bad_alloc&)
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
