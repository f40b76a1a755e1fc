#include "console.h"

#include <cstdarg>

namespace pagebridge::logtool
{

std::string Decimal(uint64_t value)
{
    char digits[24];
    _snprintf(digits, sizeof digits, "%llu", static_cast<unsigned long long>(value));
    digits[sizeof digits - 1] = '\0';
    return digits;
}

ExitCode Refuse(ExitCode code, const char* format, ...)
{
    // Whatever went to stdout so far comes first, so a reader of both sees the order it happened in.
    std::fflush(stdout);
    char message[2048];
    va_list arguments;
    va_start(arguments, format);
    _vsnprintf(message, sizeof message - 1, format, arguments);
    va_end(arguments);
    message[sizeof message - 1] = '\0';
    std::fprintf(stderr, "pagebridge-log: %s\n", message);
    std::fflush(stderr);
    return code;
}

}  // namespace pagebridge::logtool
