// FormatString: printf-style formatting of wide text into a wide string that grows until the
// result fits. The format is always a literal of the caller's; never pass outside text as one.
// Wide strings are formatted with %ls.
#pragma once

#include <cstdarg>
#include <string>

namespace pagebridge
{

// Beyond this many characters formatting gives up and leaves the output empty: a format that
// fails at every capacity would otherwise double without end.
inline constexpr size_t kFormatCapacityLimit = size_t{1} << 22;

// Replaces the output's content with the formatted text; only its old length feeds the first
// capacity tried.
void FormatStringV(std::wstring& output, const wchar_t* format, va_list arguments);
void FormatString(std::wstring& output, const wchar_t* format, ...);

}  // namespace pagebridge
