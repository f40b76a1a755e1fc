// The text toolkit: numbers as digits, printf-style formatting into a growing string, and the
// conversion of wide text to an ANSI code page. Free functions without shared state, any thread.
// Formats are always literals of the caller's; never pass outside text as one. Wide strings are
// formatted with %ls.
#pragma once

#include <windows.h>

#include <cstdarg>
#include <cstddef>
#include <string>

namespace pagebridge
{

// True where the processor has SSE2, which the formatter and the conversion of lines to ANSI
// then use; set when the module loads (Windows 7 runs on processors without it). Tests clear it
// to run the plain paths.
extern bool sse2Enabled;

// Digits of value written backwards from end, in digitSet's characters; returns the first. The
// base is a constant, so that the division becomes a multiplication or a shift; 0 writes none.
template <unsigned kBase, typename Unsigned>
wchar_t* WriteDigits(wchar_t* end, Unsigned value, const char* digitSet)
{
    wchar_t* first = end;
    while (value != 0)
    {
        *--first = static_cast<wchar_t>(digitSet[value % kBase]);
        value /= kBase;
    }
    return first;
}

template <typename Unsigned>
wchar_t* WriteDigitsIn(unsigned base, wchar_t* end, Unsigned value, const char* digitSet)
{
    switch (base)
    {
        case 16:
            return WriteDigits<16>(end, value, digitSet);
        case 8:
            return WriteDigits<8>(end, value, digitSet);
        default:
            return WriteDigits<10>(end, value, digitSet);
    }
}

inline constexpr char kLowerDigits[] = "0123456789abcdef";
inline constexpr char kUpperDigits[] = "0123456789ABCDEF";

// value in the base at out, right-aligned in width characters padded with fill, at least one
// digit; returns the end. A value wider than width is written whole.
template <unsigned kBase>
wchar_t* PutNumber(wchar_t* out, unsigned long value, int width, wchar_t fill,
                   const char* digitSet = kUpperDigits)
{
    wchar_t digits[32];
    wchar_t* const end = digits + 32;
    wchar_t* first = WriteDigits<kBase>(end, value, digitSet);
    if (first == end)
    {
        *--first = L'0';
    }
    for (int pad = width - static_cast<int>(end - first); pad > 0; --pad)
    {
        *out++ = fill;
    }
    while (first != end)
    {
        *out++ = *first++;
    }
    return out;
}

// Decimal, as the log's prefix shows dates, times and thread ids.
inline wchar_t* PutDecimal(wchar_t* out, unsigned long value, int width, wchar_t fill)
{
    return PutNumber<10>(out, value, width, fill);
}

// Upper-case hex padded with zeros, as %0*X would show it.
inline wchar_t* PutHex(wchar_t* out, unsigned long value, int width)
{
    return PutNumber<16>(out, value, width, L'0');
}

// Beyond this many characters formatting gives up and leaves the output empty: a format that
// fails at every capacity would otherwise double without end.
inline constexpr size_t kFormatCapacityLimit = size_t{1} << 22;

// Replaces the output's content with the formatted text; only its old length feeds the first
// capacity tried.
void FormatStringV(std::wstring& output, const wchar_t* format, va_list arguments);
void FormatString(std::wstring& output, const wchar_t* format, ...);

// The ANSI form of length characters of text in the given code page, sized by the conversion
// itself; empty when there is nothing to convert. A length of 0 converts up to the NUL.
std::string ToAnsi(const wchar_t* text, size_t length, UINT codePage = CP_ACP);

}  // namespace pagebridge
