#include "base/text.h"

#include <cwchar>

#include "base/guard.h"

namespace pagebridge
{

bool sse2Enabled = IsProcessorFeaturePresent(PF_XMMI64_INSTRUCTIONS_AVAILABLE) != FALSE;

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

std::string ToAnsi(const wchar_t* text, size_t length, UINT codePage)
{
    if (text == nullptr)
    {
        return std::string();
    }
    if (length == 0)
    {
        length = std::wcslen(text);
    }
    if (length == 0)
    {
        return std::string();
    }
    // Double-byte code pages need more bytes than characters: ask the conversion how many.
    const int characters = static_cast<int>(length);
    const int bytes = WideCharToMultiByte(codePage, 0, text, characters, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0)
    {
        return std::string();
    }
    std::string ansi(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(codePage, 0, text, characters, ansi.data(), bytes, nullptr, nullptr);
    return ansi;
}

}  // namespace pagebridge
