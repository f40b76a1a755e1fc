// The helpers that the compiler calls on 32-bit x86 for 64-bit division and multiplication,
// and the stack probe for frames larger than a page. The system's msvcrt.dll does not export
// them (ntdll does, but the library imports nothing beyond the documented system DLLs).
//
// The division helpers take both operands on the stack, pop them and return in EDX:EAX, which
// is __stdcall with two 64-bit arguments; the symbols carry no decoration. Nothing here may use
// 64-bit division itself.
#include <cstdint>

namespace
{

// Unsigned 64-bit division with 32-bit hardware steps.
uint64_t DivideUnsigned(uint64_t dividend, uint64_t divisor, uint64_t* remainder)
{
    const auto high = static_cast<uint32_t>(dividend >> 32);
    const auto low = static_cast<uint32_t>(dividend);
    if ((divisor >> 32) == 0)
    {
        const auto divisor32 = static_cast<uint32_t>(divisor);
        if (divisor32 == 0)
        {
            // Divide by zero raises the processor's own exception, as the compiled code would.
            volatile uint32_t zero = 0;
            return low / zero;
        }
        const uint32_t quotientHigh = high / divisor32;
        uint32_t rest = high % divisor32;
        uint32_t quotientLow;
        // rest < divisor32, so the 64-by-32 step cannot overflow.
        __asm__("divl %[divisor]"
                : "=a"(quotientLow), "=d"(rest)
                : "a"(low), "d"(rest), [divisor] "rm"(divisor32));
        if (remainder != nullptr)
        {
            *remainder = rest;
        }
        return (static_cast<uint64_t>(quotientHigh) << 32) | quotientLow;
    }
    // The divisor has more than 32 bits, so the quotient has fewer than 32: shift and subtract.
    uint64_t quotient = 0;
    uint64_t rest = 0;
    for (int bit = 63; bit >= 0; --bit)
    {
        rest = (rest << 1) | ((dividend >> bit) & 1);
        if (rest >= divisor)
        {
            rest -= divisor;
            quotient |= uint64_t{1} << bit;
        }
    }
    if (remainder != nullptr)
    {
        *remainder = rest;
    }
    return quotient;
}

uint64_t Magnitude(int64_t value)
{
    return value < 0 ? uint64_t{0} - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
}

}  // namespace

extern "C"
{
    uint64_t __stdcall UnsignedDivide(uint64_t dividend, uint64_t divisor) __asm__("__aulldiv");
    uint64_t __stdcall UnsignedDivide(uint64_t dividend, uint64_t divisor)
    {
        return DivideUnsigned(dividend, divisor, nullptr);
    }

    uint64_t __stdcall UnsignedRemainder(uint64_t dividend, uint64_t divisor) __asm__("__aullrem");
    uint64_t __stdcall UnsignedRemainder(uint64_t dividend, uint64_t divisor)
    {
        uint64_t rest = 0;
        DivideUnsigned(dividend, divisor, &rest);
        return rest;
    }

    int64_t __stdcall SignedDivide(int64_t dividend, int64_t divisor) __asm__("__alldiv");
    int64_t __stdcall SignedDivide(int64_t dividend, int64_t divisor)
    {
        const uint64_t quotient = DivideUnsigned(Magnitude(dividend), Magnitude(divisor), nullptr);
        return static_cast<int64_t>((dividend < 0) != (divisor < 0) ? uint64_t{0} - quotient : quotient);
    }

    int64_t __stdcall SignedRemainder(int64_t dividend, int64_t divisor) __asm__("__allrem");
    int64_t __stdcall SignedRemainder(int64_t dividend, int64_t divisor)
    {
        uint64_t rest = 0;
        DivideUnsigned(Magnitude(dividend), Magnitude(divisor), &rest);
        return static_cast<int64_t>(dividend < 0 ? uint64_t{0} - rest : rest);
    }

    int64_t __stdcall Multiply(int64_t left, int64_t right) __asm__("__allmul");
    int64_t __stdcall Multiply(int64_t left, int64_t right)
    {
        // The compiler expands this product inline; only the helper's callers use the call.
        const auto a = static_cast<uint64_t>(left);
        const auto b = static_cast<uint64_t>(right);
        const uint64_t low = static_cast<uint64_t>(static_cast<uint32_t>(a)) * static_cast<uint32_t>(b);
        const uint32_t cross = static_cast<uint32_t>(a >> 32) * static_cast<uint32_t>(b) +
                               static_cast<uint32_t>(a) * static_cast<uint32_t>(b >> 32);
        return static_cast<int64_t>(low + (static_cast<uint64_t>(cross) << 32));
    }

}  // extern "C"

// The stack probe: EAX holds the size of the frame being allocated. Touches each page from the
// current top down to the new top, so the guard page grows the stack in order, then moves ESP
// to the new top and returns to the caller.
__asm__(R"(
    .text
    .globl __chkstk
    .globl __alloca_probe
__chkstk:
__alloca_probe:
    pushl %ecx
    leal 4(%esp), %ecx
    subl %eax, %ecx
    sbbl %eax, %eax
    notl %eax
    andl %eax, %ecx
    movl %esp, %eax
    andl $-4096, %eax
1:
    cmpl %eax, %ecx
    jb 2f
    movl %ecx, %eax
    popl %ecx
    xchgl %eax, %esp
    movl (%eax), %eax
    movl %eax, (%esp)
    retl
2:
    subl $4096, %eax
    testl %eax, (%eax)
    jmp 1b
)");
