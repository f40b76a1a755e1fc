// The log's own printf for the common conversions, falling back to msvcrt for the rest.
#include "log/line_format.h"

#include <windows.h>

#include <emmintrin.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>

namespace pagebridge
{

namespace
{

// Widths and precisions beyond these go to msvcrt: nobody logs them, and they keep the count of
// characters far from overflowing.
constexpr int kMaxWidth = 1 << 20;
// msvcrt caps an integer's precision at the size of its own buffer.
constexpr int kMaxIntegerPrecision = 256;
constexpr size_t kMaxLength = size_t{1} << 28;

enum class ArgumentSize
{
    kDefault,
    kShort,  // h
    kLong,   // l
    kWide,   // w
    kInt32,  // I32
    kInt64,  // I64
};

struct Conversion
{
    bool left = false;
    bool plus = false;
    bool space = false;
    bool zero = false;
    bool alternate = false;
    int width = 0;
    int precision = -1;  // none
    ArgumentSize size = ArgumentSize::kDefault;
};

// True when either 16-bit half of pair is c: a half that is c becomes 0 after the exclusive or,
// and only a 0 borrows into its own top bit.
constexpr bool HasCharacter(uint32_t pair, uint32_t c)
{
    const uint32_t x = pair ^ (c * 0x00010001u);
    return ((x - 0x00010001u) & ~x & 0x80008000u) != 0;
}

// The first '%' or terminator from p on, eight characters a step. The steps are aligned blocks: a
// block never straddles two pages, so what it reads beyond the terminator, or before p, is on a
// page the text is on.
// A bit for each byte of the aligned block whose character is a '%' or a terminator.
__attribute__((target("sse2"))) inline unsigned StopsIn(const __m128i* block)
{
    const __m128i characters = _mm_load_si128(block);
    return static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi16(characters, _mm_setzero_si128()),
                                       _mm_cmpeq_epi16(characters, _mm_set1_epi16(L'%')))));
}

__attribute__((target("sse2"))) const wchar_t* FindRunEnd(const wchar_t* p)
{
    const uintptr_t skipped = reinterpret_cast<uintptr_t>(p) & 15;
    const __m128i* block = reinterpret_cast<const __m128i*>(reinterpret_cast<uintptr_t>(p) - skipped);
    unsigned found = StopsIn(block) >> skipped;
    if (found != 0)
    {
        return p + __builtin_ctz(found) / 2;
    }
    for (;;)
    {
        ++block;
        found = StopsIn(block);
        if (found != 0)
        {
            return reinterpret_cast<const wchar_t*>(block) + __builtin_ctz(found) / 2;
        }
    }
}

// Copies count characters, as far as they make whole steps of eight; returns how many it copied.
__attribute__((target("sse2"))) size_t CopyEights(wchar_t* target, const wchar_t* source, size_t count)
{
    size_t i = 0;
    for (; i + 8 <= count; i += 8)
    {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(target + i),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i)));
    }
    return i;
}

// Counts every character of the result and keeps those that fit; as msvcrt does, the text is
// filled up to the limit when the result is longer.
class LineOutput
{
public:
    LineOutput(wchar_t* text, size_t limit) : text(text), limit(limit) {}

    void Put(wchar_t c)
    {
        if (length < limit)
        {
            text[length] = c;
        }
        ++length;
    }

    void PutRun(wchar_t c, size_t count)
    {
        for (size_t i = 0, fits = Room(count); i < fits; ++i)
        {
            text[length + i] = c;
        }
        length += count;
    }

    void PutText(const wchar_t* source, size_t count)
    {
        const size_t fits = Room(count);
        wchar_t* const target = text + length;
        size_t i = fits >= 8 && sse2Enabled ? CopyEights(target, source, fits) : 0;
        // The rest two characters a step: most texts of a line are a few characters long.
        for (; i + 2 <= fits; i += 2)
        {
            uint32_t pair;
            std::memcpy(&pair, source + i, sizeof pair);
            std::memcpy(target + i, &pair, sizeof pair);
        }
        if (i < fits)
        {
            target[i] = source[i];
        }
        length += count;
    }

    // Copies the format's text up to its next '%' or its end, in the same pass that finds it.
    const wchar_t* PutLiteral(const wchar_t* p)
    {
        if (sse2Enabled)
        {
            const wchar_t* const end = FindRunEnd(p);
            PutText(p, static_cast<size_t>(end - p));
            return end;
        }
        wchar_t* target = text + length;
        wchar_t* const stop = text + limit;
        // Two characters at a time while neither ends the run, from an aligned pair: a pair never
        // straddles two pages, so the one after the terminator is read only on the terminator's.
        if ((reinterpret_cast<uintptr_t>(p) & 3) != 0 && target < stop && *p != L'\0' && *p != L'%')
        {
            *target++ = *p++;
        }
        if ((reinterpret_cast<uintptr_t>(p) & 3) == 0)
        {
            while (stop - target >= 2)
            {
                uint32_t pair;
                std::memcpy(&pair, p, sizeof pair);
                if (HasCharacter(pair, 0) || HasCharacter(pair, L'%'))
                {
                    break;
                }
                std::memcpy(target, &pair, sizeof pair);
                target += 2;
                p += 2;
            }
        }
        while (target < stop && *p != L'\0' && *p != L'%')
        {
            *target++ = *p++;
        }
        length = static_cast<size_t>(target - text);
        while (*p != L'\0' && *p != L'%')
        {
            ++length;
            ++p;
        }
        return p;
    }

    // The bytes are known to be ASCII, which every code page maps to the same characters.
    void PutAscii(const char* source, size_t count)
    {
        for (size_t i = 0, fits = Room(count); i < fits; ++i)
        {
            text[length + i] = static_cast<unsigned char>(source[i]);
        }
        length += count;
    }

    size_t Length() const { return length; }

    // A NUL that a conversion writes ends the text there: both outputs of a line stop at it.
    void PutNul()
    {
        if (nulAt > length)
        {
            nulAt = length;
        }
        Put(L'\0');
    }

    // Terminated where msvcrt terminates it, so the buffer is the same; the length is that of
    // the text up to its first NUL.
    size_t Finish()
    {
        const size_t end = length < limit ? length : limit;
        text[end] = L'\0';
        return nulAt < end ? nulAt : end;
    }

private:
    size_t Room(size_t count) const
    {
        const size_t room = length < limit ? limit - length : 0;
        return count < room ? count : room;
    }

    wchar_t* const text;
    const size_t limit;
    size_t length = 0;
    size_t nulAt = SIZE_MAX;
};

size_t PaddingFor(const Conversion& conversion, size_t body)
{
    const size_t width = static_cast<size_t>(conversion.width);
    return width > body ? width - body : 0;
}

// Padding as msvcrt lays it out: spaces before, or zeros after the sign and the 0x, or spaces
// after when left-aligned. Its '0' pads strings and characters too.
template <typename PutBody>
void PutPadded(LineOutput& out, const Conversion& conversion, const wchar_t* prefix, size_t prefixLength,
               size_t bodyLength, PutBody putBody)
{
    const size_t padding = PaddingFor(conversion, prefixLength + bodyLength);
    if (!conversion.left && !conversion.zero)
    {
        out.PutRun(L' ', padding);
    }
    out.PutText(prefix, prefixLength);
    if (!conversion.left && conversion.zero)
    {
        out.PutRun(L'0', padding);
    }
    putBody();
    if (conversion.left)
    {
        out.PutRun(L' ', padding);
    }
}

class LineFormatter
{
public:
    LineFormatter(wchar_t* text, size_t limit, va_list source) : out(text, limit)
    {
        va_copy(arguments, source);
    }
    ~LineFormatter() { va_end(arguments); }
    LineFormatter(const LineFormatter&) = delete;
    LineFormatter& operator=(const LineFormatter&) = delete;

    bool Run(const wchar_t* format, size_t* length)
    {
        const wchar_t* p = format;
        while (*p != L'\0')
        {
            if (*p != L'%')
            {
                p = out.PutLiteral(p);
                continue;
            }
            ++p;
            // Only the plain %%: one with flags or a width is msvcrt's (Wine's prints nothing).
            if (*p == L'%')
            {
                out.Put(L'%');
                ++p;
                continue;
            }
            if (!ConvertOne(p) || out.Length() > kMaxLength)
            {
                return false;
            }
        }
        *length = out.Finish();
        return true;
    }

private:
    // Reads a conversion from just after its '%' and writes it; false leaves the format to msvcrt.
    bool ConvertOne(const wchar_t*& p)
    {
        Conversion conversion;
        for (;; ++p)
        {
            bool* flag = nullptr;
            switch (*p)
            {
                case L'-':
                    flag = &conversion.left;
                    break;
                case L'+':
                    flag = &conversion.plus;
                    break;
                case L' ':
                    flag = &conversion.space;
                    break;
                case L'0':
                    flag = &conversion.zero;
                    break;
                case L'#':
                    flag = &conversion.alternate;
                    break;
                default:
                    break;
            }
            if (flag == nullptr)
            {
                break;
            }
            *flag = true;
        }
        if (*p == L'*')
        {
            ++p;
            int width = va_arg(arguments, int);
            if (width < 0)
            {
                // A negative width from the arguments is a '-' flag.
                if (width < -kMaxWidth)
                {
                    return false;
                }
                conversion.left = true;
                width = -width;
            }
            conversion.width = width;
        }
        else if (!ReadNumber(p, &conversion.width))
        {
            return false;
        }
        if (conversion.width > kMaxWidth)
        {
            return false;
        }
        if (*p == L'.')
        {
            ++p;
            if (*p == L'*')
            {
                ++p;
                const int precision = va_arg(arguments, int);
                conversion.precision = precision < 0 ? -1 : precision;
            }
            else
            {
                conversion.precision = 0;
                if (!ReadNumber(p, &conversion.precision))
                {
                    return false;
                }
            }
            if (conversion.precision > kMaxWidth)
            {
                return false;
            }
        }
        if (conversion.left)
        {
            conversion.zero = false;
        }
        if (!ReadSize(p, &conversion.size))
        {
            return false;
        }
        const wchar_t type = *p;
        if (type == L'\0')
        {
            return false;
        }
        ++p;
        switch (type)
        {
            case L'd':
            case L'i':
            case L'u':
            case L'x':
            case L'X':
            case L'o':
                return PutInteger(conversion, type);
            case L'c':
                return PutCharacter(conversion, conversion.size != ArgumentSize::kShort);
            case L'C':
                return conversion.size == ArgumentSize::kDefault && PutCharacter(conversion, false);
            case L's':
                return PutString(conversion, conversion.size != ArgumentSize::kShort);
            case L'S':
                return conversion.size == ArgumentSize::kDefault && PutString(conversion, false);
            default:
                return false;
        }
    }

    static bool ReadNumber(const wchar_t*& p, int* value)
    {
        while (*p >= L'0' && *p <= L'9')
        {
            *value = *value * 10 + (*p - L'0');
            if (*value > kMaxWidth)
            {
                return false;
            }
            ++p;
        }
        return true;
    }

    static bool ReadSize(const wchar_t*& p, ArgumentSize* size)
    {
        switch (*p)
        {
            case L'h':
                *size = ArgumentSize::kShort;
                ++p;
                return true;
            case L'l':
                ++p;
                if (*p == L'l')
                {
                    // Older system msvcrt.dll builds do not know ll: what it prints is theirs to say.
                    return false;
                }
                *size = ArgumentSize::kLong;
                return true;
            case L'w':
                *size = ArgumentSize::kWide;
                ++p;
                return true;
            case L'I':
                if (p[1] == L'6' && p[2] == L'4')
                {
                    *size = ArgumentSize::kInt64;
                }
                else if (p[1] == L'3' && p[2] == L'2')
                {
                    *size = ArgumentSize::kInt32;
                }
                else
                {
                    return false;
                }
                p += 3;
                return true;
            default:
                return true;
        }
    }

    bool PutInteger(const Conversion& conversion, wchar_t type)
    {
        const bool isSigned = type == L'd' || type == L'i';
        const unsigned base = type == L'o' ? 8 : (type == L'x' || type == L'X') ? 16 : 10;
        if (conversion.size == ArgumentSize::kWide)
        {
            return false;
        }
        // msvcrt drops '0' when a precision is given, as C does; Wine's msvcrt pads with it.
        if (conversion.precision >= 0 && conversion.zero)
        {
            return false;
        }
        // Where a precision and '#' on octal meet a zero, Wine's msvcrt departs from C.
        if (conversion.precision >= 0 && conversion.alternate && base == 8)
        {
            return false;
        }
        if (conversion.precision > kMaxIntegerPrecision)
        {
            return false;
        }

        uint64_t magnitude = 0;
        wchar_t prefix[2] = {};
        size_t prefixLength = 0;
        if (isSigned)
        {
            int64_t value = 0;
            switch (conversion.size)
            {
                case ArgumentSize::kShort:
                    value = static_cast<short>(va_arg(arguments, int));
                    break;
                case ArgumentSize::kLong:
                    value = va_arg(arguments, long);
                    break;
                case ArgumentSize::kInt64:
                    value = va_arg(arguments, long long);
                    break;
                default:
                    value = va_arg(arguments, int);
                    break;
            }
            magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
            if (value < 0)
            {
                prefix[prefixLength++] = L'-';
            }
            else if (conversion.plus)
            {
                prefix[prefixLength++] = L'+';
            }
            else if (conversion.space)
            {
                prefix[prefixLength++] = L' ';
            }
        }
        else
        {
            switch (conversion.size)
            {
                case ArgumentSize::kShort:
                    magnitude = static_cast<unsigned short>(va_arg(arguments, int));
                    break;
                case ArgumentSize::kLong:
                    magnitude = va_arg(arguments, unsigned long);
                    break;
                case ArgumentSize::kInt64:
                    magnitude = va_arg(arguments, unsigned long long);
                    break;
                default:
                    magnitude = va_arg(arguments, unsigned int);
                    break;
            }
            // The 0x only before a value that is not zero.
            if (base == 16 && conversion.alternate && magnitude != 0)
            {
                prefix[prefixLength++] = L'0';
                prefix[prefixLength++] = type;
            }
        }

        // 22 octal digits hold 64 bits.
        wchar_t digits[24];
        wchar_t* const end = digits + 24;
        const char* const digitSet = type == L'X' ? kUpperDigits : kLowerDigits;
        // 64-bit division is a runtime call on x86: only values that need it pay for it.
        wchar_t* const first = magnitude <= UINT32_MAX
                                   ? WriteDigitsIn(base, end, static_cast<uint32_t>(magnitude), digitSet)
                                   : WriteDigitsIn(base, end, magnitude, digitSet);
        const size_t digitCount = static_cast<size_t>(end - first);
        const size_t precision = conversion.precision < 0 ? 1 : static_cast<size_t>(conversion.precision);
        size_t zeros = precision > digitCount ? precision - digitCount : 0;
        // '#' on octal makes the first digit a 0.
        if (base == 8 && conversion.alternate && magnitude != 0 && zeros == 0)
        {
            zeros = 1;
        }
        PutPadded(out, conversion, prefix, prefixLength, zeros + digitCount, [&] {
            out.PutRun(L'0', zeros);
            out.PutText(first, digitCount);
        });
        return true;
    }

    bool PutCharacter(const Conversion& conversion, bool wide)
    {
        // Wine's msvcrt lets a precision of 0 drop the character.
        if (conversion.precision >= 0 || conversion.plus || conversion.space || conversion.alternate)
        {
            return false;
        }
        if (conversion.size == ArgumentSize::kInt32 || conversion.size == ArgumentSize::kInt64)
        {
            return false;
        }
        const int argument = va_arg(arguments, int);
        wchar_t c = static_cast<wchar_t>(argument);
        if (!wide)
        {
            const unsigned char byte = static_cast<unsigned char>(argument);
            // Other bytes depend on the code page msvcrt's locale converts with.
            if (byte >= 0x80)
            {
                return false;
            }
            c = byte;
        }
        PutPadded(out, conversion, nullptr, 0, 1, [&] {
            if (c == L'\0')
            {
                out.PutNul();
            }
            else
            {
                out.Put(c);
            }
        });
        return true;
    }

    bool PutString(const Conversion& conversion, bool wide)
    {
        if (conversion.plus || conversion.space || conversion.alternate)
        {
            return false;
        }
        if (conversion.size == ArgumentSize::kInt32 || conversion.size == ArgumentSize::kInt64)
        {
            return false;
        }
        const size_t most = conversion.precision < 0 ? SIZE_MAX : static_cast<size_t>(conversion.precision);
        const void* const argument = va_arg(arguments, const void*);
        if (wide || argument == nullptr)
        {
            // msvcrt prints a null string of either width as this, cut by the precision.
            const wchar_t* const source =
                argument != nullptr ? static_cast<const wchar_t*>(argument) : L"(null)";
            size_t count = 0;
            while (count < most && source[count] != L'\0')
            {
                ++count;
            }
            PutPadded(out, conversion, nullptr, 0, count, [&] { out.PutText(source, count); });
            return true;
        }
        const char* const source = static_cast<const char*>(argument);
        size_t count = 0;
        while (count < most && source[count] != '\0')
        {
            // Other bytes depend on the code page msvcrt's locale converts with.
            if (static_cast<unsigned char>(source[count]) >= 0x80)
            {
                return false;
            }
            ++count;
        }
        PutPadded(out, conversion, nullptr, 0, count, [&] { out.PutAscii(source, count); });
        return true;
    }

    LineOutput out;
    va_list arguments;
};

size_t FormatWithCrt(wchar_t* text, size_t limit, const wchar_t* format, va_list arguments)
{
    va_list attempt;
    va_copy(attempt, arguments);
    const int written = _vsnwprintf(text, limit, format, attempt);
    va_end(attempt);
    // The text ends at its first NUL, which a %c may have written before the end.
    if (written < 0 || static_cast<size_t>(written) > limit)
    {
        text[limit] = L'\0';
    }
    else
    {
        text[written] = L'\0';
    }
    return std::wcslen(text);
}

}  // namespace

bool TryFormatLine(wchar_t* text, size_t limit, const wchar_t* format, va_list arguments, size_t* length)
{
    LineFormatter formatter(text, limit, arguments);
    return formatter.Run(format, length);
}

size_t FormatLine(wchar_t* text, size_t limit, const wchar_t* format, va_list arguments)
{
    size_t length = 0;
    if (TryFormatLine(text, limit, format, arguments, &length))
    {
        return length;
    }
    // From the start, on arguments of its own.
    return FormatWithCrt(text, limit, format, arguments);
}

}  // namespace pagebridge
