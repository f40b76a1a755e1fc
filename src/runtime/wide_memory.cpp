// Wide-character memory routines that the system's msvcrt.dll does not export (the Microsoft
// headers define them inline); libc++'s char_traits<wchar_t> calls them.
#include <cstring>
#include <cwchar>

// Counts are in wchar_t elements, not bytes: the two copies scale them for the C library's byte
// routines, while the fill, comparison and searches walk element by element.
extern "C"
{
    wchar_t* __cdecl wmemcpy(wchar_t* target, const wchar_t* source, size_t count)
    {
        // Three characters become 6 bytes, wchar_t being 2 bytes on Windows; the ranges must not
        // overlap.
        return static_cast<wchar_t*>(std::memcpy(target, source, count * sizeof(wchar_t)));
    }

    wchar_t* __cdecl wmemmove(wchar_t* target, const wchar_t* source, size_t count)
    {
        return static_cast<wchar_t*>(std::memmove(target, source, count * sizeof(wchar_t)));
    }

    wchar_t* __cdecl wmemset(wchar_t* target, wchar_t value, size_t count)
    {
        for (size_t i = 0; i < count; ++i)
        {
            target[i] = value;
        }
        return target;
    }

    int __cdecl wmemcmp(const wchar_t* left, const wchar_t* right, size_t count)
    {
        for (size_t i = 0; i < count; ++i)
        {
            if (left[i] != right[i])
            {
                // Whole elements decide, not bytes: 0x0100 ranks above 0x0001, though a
                // little-endian memcmp would meet the bytes 00 and 01 first and say the opposite.
                return left[i] < right[i] ? -1 : 1;
            }
        }
        return 0;
    }

    wchar_t* __cdecl wmemchr(const wchar_t* text, wchar_t value, size_t count)
    {
        for (size_t i = 0; i < count; ++i)
        {
            if (text[i] == value)
            {
                return const_cast<wchar_t*>(text + i);
            }
        }
        return nullptr;
    }

    size_t __cdecl wcsnlen(const wchar_t* text, size_t limit)
    {
        size_t length = 0;
        // The limit is tested first, so text[limit] is never read: L"abc" with limit 2 gives 2.
        while (length < limit && text[length] != L'\0')
        {
            ++length;
        }
        return length;
    }

}  // extern "C"
