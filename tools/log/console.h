// What pagebridge-log prints: results on stdout, refusals on stderr, each refusal one line that
// names the program, so a script's log shows who complained.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "exit_code.h"

namespace pagebridge::logtool
{

// A number in decimal digits (this build's libc++ is headers only, without to_string).
std::string Decimal(uint64_t value);

// Prints "pagebridge-log: <message>" on stderr and returns code, for `return Refuse(...)`.
ExitCode Refuse(ExitCode code, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace pagebridge::logtool
