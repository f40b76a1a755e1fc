// FormatLine: the log's printf. The conversions log lines use (integers, characters, strings,
// with flags, width, precision and the integer sizes) are formatted here, in one pass and
// without msvcrt's printf; any other format goes to msvcrt's _vsnwprintf whole, so the text is
// always what msvcrt's wide printf makes of it (%s is a wide string, %S a narrow one).
//
// Threading: any thread; nothing is shared.
#pragma once

#include <cstdarg>
#include <cstddef>

#include "base/text.h"

namespace pagebridge
{

inline constexpr wchar_t kLineTerminator[] = L"\r\n";
inline constexpr size_t kLineLimit = 4094;  // prefix and message, without the terminator

// Appends the terminator and a NUL to the length characters of text, which has room for them;
// returns the new length.
inline size_t AppendLineTerminator(wchar_t* text, size_t length)
{
    text[length] = kLineTerminator[0];
    text[length + 1] = kLineTerminator[1];
    text[length + 2] = L'\0';
    return length + 2;
}

// Formats into text, which has room for limit + 1 characters: at most limit characters, then the
// terminator. A longer result is cut at the limit. Returns the length of the text up to its first
// NUL: a NUL that %c writes ends the message, so every output of the line ends there too.
size_t FormatLine(wchar_t* text, size_t limit, const wchar_t* format, va_list arguments);

// The formatting of our own alone: false, with text unspecified, when the format holds anything
// it leaves to msvcrt.
bool TryFormatLine(wchar_t* text, size_t limit, const wchar_t* format, va_list arguments, size_t* length);

}  // namespace pagebridge
