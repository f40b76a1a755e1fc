// The stream table as mingw-w64's headers reach it (stdout is __acrt_iob_func(1), imported),
// served from msvcrt's own table.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace
{

FILE* __cdecl StreamOfIndex(unsigned index)
{
    return &__iob_func()[index];
}

}  // namespace

// The import slot that the headers' dllimport declaration of __acrt_iob_func reads.
extern "C" FILE*(__cdecl* const pagebridgeStreamOfIndex)(unsigned)__asm__("__imp____acrt_iob_func");
FILE*(__cdecl* const pagebridgeStreamOfIndex)(unsigned) = &StreamOfIndex;

// C99's vsnprintf on msvcrt's _vsnprintf, which neither terminates a cut text nor counts what
// did not fit: the headers route vsnprintf and snprintf here.
extern "C" int __cdecl __ms_vsnprintf(char* buffer, size_t capacity, const char* format, va_list arguments)
{
    va_list attempt;
    va_copy(attempt, arguments);
    int length = capacity == 0 ? -1 : _vsnprintf(buffer, capacity, format, attempt);
    va_end(attempt);
    if (length < 0 || static_cast<size_t>(length) >= capacity)
    {
        if (capacity > 0)
        {
            buffer[capacity - 1] = '\0';
        }
        length = _vscprintf(format, arguments);
    }
    return length;
}

// msvcrt has no strtoll; its _strtoi64 is the same conversion.
extern "C" long long __cdecl strtoll(const char* text, char** end, int base)
{
    return _strtoi64(text, end, base);
}
