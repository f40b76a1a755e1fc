// One line of the demo's dialogue on the console: a lead that says who speaks, the formatted text,
// flushed at once so that the host's and its modules' lines keep their order.
#pragma once

#include <cstdarg>
#include <cstdio>

namespace refhost
{

// The format is a literal at every call site of the callers, which carry the same attribute.
__attribute__((format(printf, 2, 0))) inline void PrintLine(const char* lead, const char* format,
                                                            va_list arguments)
{
    std::fputs(lead, stdout);
    std::vprintf(format, arguments);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace refhost
