// The start-up runtime of the Microsoft-ABI build (src/runtime), tested where it runs: in an
// executable and in DLLs of that build. The 64-bit helpers the compiler calls, the stack probe,
// the wide memory routines at their limits, operator new, the stack cookie, the exit list of a
// DLL at unload and on a refused attach, and thread-local data of a DLL loaded after its threads
// started.
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <cwchar>
#include <new>
#include <string>

#include "abi_check.h"
#include "abi_host.h"

extern "C"
{
    extern uintptr_t __security_cookie;
    extern uintptr_t __security_cookie_complement;
    // The compiler expands 64-bit products inline; code of other compilers calls the helper.
    int64_t __stdcall RuntimeMultiply(int64_t left, int64_t right) __asm__("__allmul");
}

namespace
{

constexpr uintptr_t kDefaultCookie = 0xBB40E64E;
constexpr DWORD kTimeout = 10000;

// Operands pass through here, so the optimiser cannot fold an operation or pick a form of its own:
// every division below is a call of the helper the compiler uses for it.
template <class T>
T Opaque(T value)
{
    volatile T copy = value;
    return copy;
}

// ---- 64-bit arithmetic

struct UnsignedDivision
{
    uint64_t dividend;
    uint64_t divisor;
    uint64_t quotient;
    uint64_t remainder;
};

// Divisors of 32 bits and of more, quotients with and without a high word, remainders of both.
const UnsignedDivision kUnsignedDivisions[] = {
    {0x0000000000000000, 0x0000000000000001, 0x0000000000000000, 0x0000000000000000},
    {0x0000000000000001, 0x0000000000000001, 0x0000000000000001, 0x0000000000000000},
    {0xFFFFFFFFFFFFFFFF, 0x0000000000000001, 0xFFFFFFFFFFFFFFFF, 0x0000000000000000},
    {0xFFFFFFFFFFFFFFFF, 0xFFFFFFFFFFFFFFFF, 0x0000000000000001, 0x0000000000000000},
    {0xFFFFFFFFFFFFFFFF, 0x0000000000000002, 0x7FFFFFFFFFFFFFFF, 0x0000000000000001},
    {0xFFFFFFFFFFFFFFFF, 0x00000000FFFFFFFF, 0x0000000100000001, 0x0000000000000000},
    {0x0000000100000000, 0x00000000FFFFFFFF, 0x0000000000000001, 0x0000000000000001},
    {0x8000000000000000, 0x0000000000000003, 0x2AAAAAAAAAAAAAAA, 0x0000000000000002},
    {0x123456789ABCDEF0, 0x0000000000000010, 0x0123456789ABCDEF, 0x0000000000000000},
    {0x123456789ABCDEF0, 0x0000000100000000, 0x0000000012345678, 0x000000009ABCDEF0},
    {0x123456789ABCDEF0, 0x0000000123456789, 0x0000000010000000, 0x000000000ABCDEF0},
    {0xFFFFFFFF00000000, 0x00000000FFFFFFFF, 0x0000000100000000, 0x0000000000000000},
    {0x0000000100000000, 0x0000000100000001, 0x0000000000000000, 0x0000000100000000},
    {0xFFFFFFFFFFFFFFFF, 0x8000000000000001, 0x0000000000000001, 0x7FFFFFFFFFFFFFFE},
    {0xFEDCBA9876543210, 0xFEDCBA9876543211, 0x0000000000000000, 0xFEDCBA9876543210},
    {0xFEDCBA9876543210, 0x00000000FEDCBA98, 0x0000000100000000, 0x0000000076543210},
    {0x00000001FFFFFFFF, 0x0000000000000002, 0x00000000FFFFFFFF, 0x0000000000000001},
    {0x8000000000000000, 0x00000000FFFFFFFF, 0x0000000080000000, 0x0000000080000000},
    {0x0000000000003039, 0x0000000000010932, 0x0000000000000000, 0x0000000000003039},
    {0xDEADBEEFCAFEBABE, 0x0000000000001000, 0x000DEADBEEFCAFEB, 0x0000000000000ABE},
};

struct SignedDivision
{
    int64_t dividend;
    int64_t divisor;
    int64_t quotient;
    int64_t remainder;
};

// Quotients round toward zero; a remainder takes the dividend's sign. Each literal is 64 bits wide
// before its sign applies (-0x80000000 alone would be an unsigned int).
const SignedDivision kSignedDivisions[] = {
    {INT64_C(-0x7), INT64_C(0x2), INT64_C(-0x3), INT64_C(-0x1)},
    {INT64_C(0x7), INT64_C(-0x2), INT64_C(-0x3), INT64_C(0x1)},
    {INT64_C(-0x7), INT64_C(-0x2), INT64_C(0x3), INT64_C(-0x1)},
    {INT64_C(0x7), INT64_C(0x2), INT64_C(0x3), INT64_C(0x1)},
    {INT64_MIN, INT64_C(0x1), INT64_MIN, INT64_C(0x0)},
    {INT64_MIN, INT64_C(0x2), INT64_C(-0x4000000000000000), INT64_C(0x0)},
    {INT64_MIN, INT64_MIN, INT64_C(0x1), INT64_C(0x0)},
    {INT64_C(0x7FFFFFFFFFFFFFFF), INT64_MIN, INT64_C(0x0), INT64_C(0x7FFFFFFFFFFFFFFF)},
    {INT64_MIN, INT64_C(0x7FFFFFFFFFFFFFFF), INT64_C(-0x1), INT64_C(-0x1)},
    {INT64_C(-0x123456789ABCDEF0), INT64_C(0x10000), INT64_C(-0x123456789ABC), INT64_C(-0xDEF0)},
    {INT64_C(0x123456789ABCDEF0), INT64_C(-0x123456789), INT64_C(-0x10000000), INT64_C(0xABCDEF0)},
    {INT64_C(-0x1), INT64_C(0x100000000), INT64_C(0x0), INT64_C(-0x1)},
    {INT64_C(-0x100000000), INT64_C(0x100000000), INT64_C(-0x1), INT64_C(0x0)},
    {INT64_C(-0x5), INT64_C(0x5), INT64_C(-0x1), INT64_C(0x0)},
    {INT64_C(-0x7FFFFFFFFFFFFFFF), INT64_C(0xFFFFFFFF), INT64_C(-0x80000000), INT64_C(-0x7FFFFFFF)},
    {INT64_C(-0x100000001), INT64_C(-0x100000000), INT64_C(0x1), INT64_C(-0x1)},
    {INT64_C(0x7FFFFFFF00000000), INT64_C(-0x3), INT64_C(-0x2AAAAAAA55555555), INT64_C(0x1)},
    {INT64_C(-0x1), INT64_C(-0x1), INT64_C(0x1), INT64_C(0x0)},
    {INT64_MIN, INT64_C(0x3), INT64_C(-0x2AAAAAAAAAAAAAAA), INT64_C(-0x2)},
};

struct Product
{
    int64_t left;
    int64_t right;
    int64_t product;  // modulo 2^64
};

const Product kProducts[] = {
    {INT64_C(0x0), INT64_C(0x123456789), INT64_C(0x0)},
    {INT64_C(0x1), INT64_C(-0x1), INT64_C(-0x1)},
    {INT64_C(-0x1), INT64_C(-0x1), INT64_C(0x1)},
    {INT64_C(0xFFFFFFFF), INT64_C(0xFFFFFFFF), INT64_C(-0x1FFFFFFFF)},
    {INT64_C(0x100000000), INT64_C(0x100000000), INT64_C(0x0)},
    {INT64_C(0x123456789), INT64_C(0x987654321), INT64_C(-0x28828BD331E7CC57)},
    {INT64_MIN, INT64_C(-0x1), INT64_MIN},
    {INT64_C(-0x3), INT64_C(0x100000001), INT64_C(-0x300000003)},
    {INT64_C(0x7FFFFFFFFFFFFFFF), INT64_C(0x2), INT64_C(-0x2)},
    {INT64_C(-0x12345678), INT64_C(0x87654321), INT64_C(-0x9A0CD0570B88D78)},
    {INT64_C(0xFFFFFFFF), INT64_C(-0xFFFFFFFF), INT64_C(0x1FFFFFFFF)},
};

struct Shift
{
    uint64_t value;
    int count;
    uint64_t left;
    uint64_t logicalRight;
    uint64_t arithmeticRight;
};

// Counts below, at and above the word boundary.
const Shift kShifts[] = {
    {0x8123456789ABCDEF, 0, 0x8123456789ABCDEF, 0x8123456789ABCDEF, 0x8123456789ABCDEF},
    {0x8123456789ABCDEF, 1, 0x02468ACF13579BDE, 0x4091A2B3C4D5E6F7, 0xC091A2B3C4D5E6F7},
    {0x8123456789ABCDEF, 4, 0x123456789ABCDEF0, 0x08123456789ABCDE, 0xF8123456789ABCDE},
    {0x8123456789ABCDEF, 31, 0xC4D5E6F780000000, 0x0000000102468ACF, 0xFFFFFFFF02468ACF},
    {0x8123456789ABCDEF, 32, 0x89ABCDEF00000000, 0x0000000081234567, 0xFFFFFFFF81234567},
    {0x8123456789ABCDEF, 33, 0x13579BDE00000000, 0x000000004091A2B3, 0xFFFFFFFFC091A2B3},
    {0x8123456789ABCDEF, 63, 0x8000000000000000, 0x0000000000000001, 0xFFFFFFFFFFFFFFFF},
    {0x00000001FFFFFFFF, 0, 0x00000001FFFFFFFF, 0x00000001FFFFFFFF, 0x00000001FFFFFFFF},
    {0x00000001FFFFFFFF, 1, 0x00000003FFFFFFFE, 0x00000000FFFFFFFF, 0x00000000FFFFFFFF},
    {0x00000001FFFFFFFF, 4, 0x0000001FFFFFFFF0, 0x000000001FFFFFFF, 0x000000001FFFFFFF},
    {0x00000001FFFFFFFF, 31, 0xFFFFFFFF80000000, 0x0000000000000003, 0x0000000000000003},
    {0x00000001FFFFFFFF, 32, 0xFFFFFFFF00000000, 0x0000000000000001, 0x0000000000000001},
    {0x00000001FFFFFFFF, 33, 0xFFFFFFFE00000000, 0x0000000000000000, 0x0000000000000000},
    {0x00000001FFFFFFFF, 63, 0x8000000000000000, 0x0000000000000000, 0x0000000000000000},
};

// True when every check passed; each one is made and counted whatever the others gave.
template <class... Checks>
bool All(Checks... checks)
{
    return (... && checks);
}

void Trace(const char* what, size_t row)
{
    std::printf("         in %s row %u\n", what, static_cast<unsigned>(row));
    std::fflush(stdout);
}

void UnsignedDivisionAndRemainderMatchTheTable()
{
    for (size_t row = 0; row < sizeof kUnsignedDivisions / sizeof kUnsignedDivisions[0]; ++row)
    {
        const UnsignedDivision& c = kUnsignedDivisions[row];
        const bool ok = All(ABI_CHECK_EQ(Opaque(c.dividend) / Opaque(c.divisor), c.quotient),
                            ABI_CHECK_EQ(Opaque(c.dividend) % Opaque(c.divisor), c.remainder));
        if (!ok)
        {
            Trace("the unsigned table", row);
        }
    }
}

void SignedDivisionAndRemainderMatchTheTable()
{
    for (size_t row = 0; row < sizeof kSignedDivisions / sizeof kSignedDivisions[0]; ++row)
    {
        const SignedDivision& c = kSignedDivisions[row];
        const bool ok = All(ABI_CHECK_EQ(Opaque(c.dividend) / Opaque(c.divisor), c.quotient),
                            ABI_CHECK_EQ(Opaque(c.dividend) % Opaque(c.divisor), c.remainder));
        if (!ok)
        {
            Trace("the signed table", row);
        }
    }
}

// A 64-bit generator of operands (xorshift), with the high or low word or some top bits cleared
// at random, so divisors of 32 bits and of more, and small dividends, all come up.
uint64_t NextOperand(uint64_t& state)
{
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    switch (state & 3)
    {
        case 0:
            return state >> 32;
        case 1:
            return state >> (state >> 58);
        default:
            return state;
    }
}

uint64_t Magnitude(int64_t value)
{
    return value < 0 ? uint64_t{0} - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
}

// Quotient and remainder are the only pair with q * d + r == n, |r| < |d| and r of n's sign (or
// zero): checked on many operands with the compiler's own inline multiplication.
void DivisionAgreesWithMultiplicationOnManyOperands()
{
    uint64_t state = 0x9E3779B97F4A7C15;
    int failures = 0;
    for (int i = 0; i < 20000 && failures < 5; ++i)
    {
        const uint64_t n = NextOperand(state);
        const uint64_t d = NextOperand(state) | ((state & 0x10) != 0 ? 1 : 0);
        if (d == 0)
        {
            continue;
        }
        const uint64_t q = Opaque(n) / Opaque(d);
        const uint64_t r = Opaque(n) % Opaque(d);
        const bool unsignedOk = All(ABI_CHECK(q * d + r == n), ABI_CHECK(r < d));

        const auto sn = static_cast<int64_t>(n);
        const auto sd = static_cast<int64_t>((state & 0x20) != 0 ? uint64_t{0} - d : d);
        bool signedOk = true;
        if (!(sn == INT64_MIN && sd == -1))
        {
            const int64_t sq = Opaque(sn) / Opaque(sd);
            const int64_t sr = Opaque(sn) % Opaque(sd);
            const uint64_t back =
                static_cast<uint64_t>(sq) * static_cast<uint64_t>(sd) + static_cast<uint64_t>(sr);
            signedOk =
                All(ABI_CHECK(back == static_cast<uint64_t>(sn)), ABI_CHECK(Magnitude(sr) < Magnitude(sd)),
                    ABI_CHECK(sr == 0 || (sr < 0) == (sn < 0)));
        }
        if (!unsignedOk || !signedOk)
        {
            ++failures;
            std::printf("         with n = 0x%016llX, d = 0x%016llX, signed divisor 0x%016llX\n",
                        static_cast<unsigned long long>(n), static_cast<unsigned long long>(d),
                        static_cast<unsigned long long>(sd));
            std::fflush(stdout);
        }
    }
}

void MultiplicationHelperMatchesTheTableAndTheInlineProduct()
{
    for (size_t row = 0; row < sizeof kProducts / sizeof kProducts[0]; ++row)
    {
        const Product& c = kProducts[row];
        const bool ok = All(ABI_CHECK_EQ(RuntimeMultiply(Opaque(c.left), Opaque(c.right)), c.product),
                            ABI_CHECK_EQ(RuntimeMultiply(Opaque(c.right), Opaque(c.left)), c.product));
        if (!ok)
        {
            Trace("the products", row);
        }
    }
    uint64_t state = 0x0123456789ABCDEF;
    for (int i = 0; i < 2000; ++i)
    {
        const auto a = static_cast<int64_t>(NextOperand(state));
        const auto b = static_cast<int64_t>(NextOperand(state));
        const uint64_t inlineProduct = static_cast<uint64_t>(Opaque(a)) * static_cast<uint64_t>(Opaque(b));
        if (!ABI_CHECK_EQ(static_cast<uint64_t>(RuntimeMultiply(a, b)), inlineProduct))
        {
            break;
        }
    }
}

void ShiftsAcrossTheWordBoundaryMatchTheTable()
{
    for (size_t row = 0; row < sizeof kShifts / sizeof kShifts[0]; ++row)
    {
        const Shift& c = kShifts[row];
        const uint64_t value = Opaque(c.value);
        const int count = Opaque(c.count);
        const bool ok =
            All(ABI_CHECK_EQ(value << count, c.left), ABI_CHECK_EQ(value >> count, c.logicalRight),
                ABI_CHECK_EQ(static_cast<uint64_t>(static_cast<int64_t>(value) >> count), c.arithmeticRight));
        if (!ok)
        {
            Trace("the shifts", row);
        }
    }
}

// ---- The stack probe

// Frames of several pages, touched at their far end first, on a thread made for them: the
// compiler's probe (__chkstk) must walk down through every page of a frame before the frame is
// used, so that the stack's guard page moves down page by page, and leave the stack pointer at
// the frame's exact top. On Windows a skipped page faults, or leaves the thread's stack limit
// above the deepest frame; Wine commits a thread's stack in advance and keeps no such limit, so
// there only the frames' own contents and the return through them show the probe's work.
volatile char* deepest = nullptr;

int DeepFrames(int depth)
{
    volatile char frame[5 * 4096 + 123];
    frame[0] = static_cast<char>(depth);
    frame[sizeof frame - 1] = static_cast<char>(depth);
    deepest = frame;
    const int below = depth > 0 ? DeepFrames(depth - 1) : 0;
    return below + frame[0] + frame[sizeof frame - 1] - 2 * static_cast<char>(depth) + 1;
}

struct DeepRun
{
    int levels;
    uintptr_t stackLimit;
    uintptr_t deepestFrame;
};

DWORD WINAPI RunDeepFrames(void* parameter)
{
    auto& run = *static_cast<DeepRun*>(parameter);
    run.levels = DeepFrames(Opaque(30));
    run.stackLimit = reinterpret_cast<uintptr_t>(reinterpret_cast<NT_TIB*>(NtCurrentTeb())->StackLimit);
    run.deepestFrame = reinterpret_cast<uintptr_t>(deepest);
    return 0;
}

void LargeFramesGrowTheStackPageByPage()
{
    DeepRun run = {0, 0, 0};
    const HANDLE thread = CreateThread(nullptr, 0, RunDeepFrames, &run, 0, nullptr);
    if (!ABI_CHECK(thread != nullptr))
    {
        return;
    }
    ABI_CHECK_EQ(WaitForSingleObject(thread, kTimeout), static_cast<DWORD>(WAIT_OBJECT_0));
    CloseHandle(thread);
    ABI_CHECK_EQ(run.levels, 31);
    if (!ABI_CHECK(run.stackLimit != 0 && run.stackLimit <= run.deepestFrame))
    {
        std::printf("         stack limit 0x%08lX, deepest frame 0x%08lX\n",
                    static_cast<unsigned long>(run.stackLimit), static_cast<unsigned long>(run.deepestFrame));
    }
}

// ---- Wide memory routines, reached through pointers so that each call is the runtime's own
// function and never the compiler's expansion of it.

wchar_t* (*volatile copyWide)(wchar_t*, const wchar_t*, size_t) = wmemcpy;
wchar_t* (*volatile moveWide)(wchar_t*, const wchar_t*, size_t) = wmemmove;
wchar_t* (*volatile setWide)(wchar_t*, wchar_t, size_t) = wmemset;
int (*volatile compareWide)(const wchar_t*, const wchar_t*, size_t) = wmemcmp;
wchar_t* (*volatile findWide)(const wchar_t*, wchar_t, size_t) = wmemchr;
size_t (*volatile lengthWide)(const wchar_t*, size_t) = wcsnlen;

// Two pages, the second without access: text placed at the end of the first has nothing readable
// after it, so a routine that reads one character past its limit faults.
class GuardedPage
{
public:
    GuardedPage()
    {
        base = static_cast<char*>(VirtualAlloc(nullptr, 2 * kPage, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        DWORD old = 0;
        if (base != nullptr && !VirtualProtect(base + kPage, kPage, PAGE_NOACCESS, &old))
        {
            VirtualFree(base, 0, MEM_RELEASE);
            base = nullptr;
        }
    }
    ~GuardedPage()
    {
        if (base != nullptr)
        {
            VirtualFree(base, 0, MEM_RELEASE);
        }
    }
    bool Ready() const { return base != nullptr; }
    // The last count characters before the guard, filled with fill.
    wchar_t* Tail(size_t count, wchar_t fill)
    {
        wchar_t* const tail = reinterpret_cast<wchar_t*>(base + kPage) - count;
        for (size_t i = 0; i < count; ++i)
        {
            tail[i] = fill;
        }
        return tail;
    }

private:
    static constexpr size_t kPage = 4096;
    char* base = nullptr;
};

void WideLengthStopsAtItsLimitAndItsTerminator()
{
    struct Case
    {
        const wchar_t* text;
        size_t limit;
        size_t length;
    };
    const Case cases[] = {
        {L"", 0, 0},    {L"", 5, 0},    {L"abc", 0, 0}, {L"abc", 1, 1},        {L"abc", 2, 2},
        {L"abc", 3, 3}, {L"abc", 4, 3}, {L"abc", 5, 3}, {L"abc", SIZE_MAX, 3}, {L"a\0bc", 4, 1},
    };
    for (size_t row = 0; row < sizeof cases / sizeof cases[0]; ++row)
    {
        if (!ABI_CHECK_EQ(lengthWide(cases[row].text, cases[row].limit), cases[row].length))
        {
            Trace("the lengths", row);
        }
    }
    // Text without a terminator that ends at the guard: the limit is the whole of it.
    GuardedPage page;
    if (!ABI_CHECK(page.Ready()))
    {
        return;
    }
    for (const size_t count : {size_t{1}, size_t{7}, size_t{2048}})
    {
        ABI_CHECK_EQ(lengthWide(page.Tail(count, L'x'), count), count);
    }
}

void WideMemoryRoutinesStayWithinTheirCounts()
{
    GuardedPage page;
    if (!ABI_CHECK(page.Ready()))
    {
        return;
    }
    constexpr size_t kCount = 16;
    wchar_t* const tail = page.Tail(kCount, L'a');
    wchar_t source[kCount + 1];
    for (size_t i = 0; i < kCount; ++i)
    {
        source[i] = static_cast<wchar_t>(L'A' + i);
    }
    source[kCount] = L'!';

    // Up to the guard and not past it; each returns its target.
    ABI_CHECK(copyWide(tail, source, kCount) == tail);
    ABI_CHECK(std::wstring(tail, kCount) == std::wstring(source, kCount));
    ABI_CHECK(setWide(tail, L'z', kCount) == tail);
    ABI_CHECK(std::wstring(tail, kCount) == std::wstring(kCount, L'z'));
    ABI_CHECK(setWide(tail, L'q', 0) == tail);
    ABI_CHECK_EQ(tail[0], L'z');
    ABI_CHECK(findWide(tail, L'y', kCount) == nullptr);
    tail[kCount - 1] = L'y';
    ABI_CHECK(findWide(tail, L'y', kCount) == tail + kCount - 1);
    ABI_CHECK(findWide(tail, L'y', kCount - 1) == nullptr);
    ABI_CHECK(findWide(tail, L'z', 0) == nullptr);
    ABI_CHECK_EQ(compareWide(tail, tail, kCount), 0);

    // Overlapping moves, both ways.
    wchar_t text[] = L"0123456789";
    ABI_CHECK(moveWide(text + 2, text, 6) == text + 2);
    ABI_CHECK(std::wstring(text) == L"0101234589");
    wchar_t back[] = L"0123456789";
    ABI_CHECK(moveWide(back, back + 3, 7) == back);
    ABI_CHECK(std::wstring(back) == L"3456789789");

    // Characters compare as the unsigned 16-bit values they are; the first difference decides.
    struct Comparison
    {
        const wchar_t* left;
        const wchar_t* right;
        size_t count;
        int sign;
    };
    const Comparison comparisons[] = {
        {L"abc", L"abd", 3, -1},
        {L"abd", L"abc", 3, 1},
        {L"abc", L"abd", 2, 0},
        {L"\xFFFF", L"\x0001", 1, 1},
        {L"\x0001", L"\x8000", 1, -1},
        {L"b", L"a", 0, 0},
        {L"ab\xFFFFz",
         L"ab\x7FFF"
         L"a",
         4, 1},
    };
    for (size_t row = 0; row < sizeof comparisons / sizeof comparisons[0]; ++row)
    {
        const Comparison& c = comparisons[row];
        const int result = compareWide(c.left, c.right, c.count);
        if (!ABI_CHECK_EQ((result > 0) - (result < 0), c.sign))
        {
            Trace("the comparisons", row);
        }
    }
}

// ---- operator new

void FailingNewThrowsBadAllocAndTheNothrowFormsGiveNull()
{
    const size_t tooMuch = Opaque(size_t{0xFFFFFFF0});
    const auto alignment = static_cast<std::align_val_t>(Opaque(size_t{64}));
    struct Form
    {
        const char* name;
        void* (*allocate)(size_t size, std::align_val_t alignment);
    };
    const Form throwing[] = {
        {"new", [](size_t size, std::align_val_t) { return ::operator new(size); }},
        {"new[]", [](size_t size, std::align_val_t) { return ::operator new[](size); }},
        {"aligned new", [](size_t size, std::align_val_t a) { return ::operator new(size, a); }},
        {"aligned new[]", [](size_t size, std::align_val_t a) { return ::operator new[](size, a); }},
    };
    for (const Form& form : throwing)
    {
        bool badAlloc = false;
        void* memory = nullptr;
        try
        {
            memory = form.allocate(tooMuch, alignment);
        }
        catch (const std::bad_alloc&)
        {
            badAlloc = true;
        }
        catch (...)
        {}
        if (!All(ABI_CHECK(badAlloc), ABI_CHECK(memory == nullptr)))
        {
            std::printf("         with %s\n", form.name);
        }
    }
    const Form nothrow[] = {
        {"new(nothrow)", [](size_t size, std::align_val_t) { return ::operator new(size, std::nothrow); }},
        {"new[](nothrow)",
         [](size_t size, std::align_val_t) { return ::operator new[](size, std::nothrow); }},
        {"aligned new(nothrow)",
         [](size_t size, std::align_val_t a) { return ::operator new(size, a, std::nothrow); }},
        {"aligned new[](nothrow)",
         [](size_t size, std::align_val_t a) { return ::operator new[](size, a, std::nothrow); }},
    };
    for (const Form& form : nothrow)
    {
        void* memory = reinterpret_cast<void*>(1);
        bool threw = false;
        try
        {
            memory = form.allocate(tooMuch, alignment);
        }
        catch (...)
        {
            threw = true;
        }
        if (!All(ABI_CHECK(!threw), ABI_CHECK(memory == nullptr)))
        {
            std::printf("         with %s\n", form.name);
        }
    }
    // Zero bytes are a real allocation, each its own.
    void* const first = ::operator new(Opaque(size_t{0}));
    void* const second = ::operator new(Opaque(size_t{0}));
    ABI_CHECK(first != nullptr && second != nullptr && first != second);
    ::operator delete(first);
    ::operator delete(second);
}

struct alignas(64) AlignedBlock
{
    char bytes[1 << 20];
};

// Each form of aligned allocation with the form of release that goes with it.
struct AlignedPair
{
    const char* name;
    void* (*allocate)(size_t size, std::align_val_t alignment);
    void (*release)(void* memory, size_t size, std::align_val_t alignment);
};

const AlignedPair kAlignedPairs[] = {
    {"new, delete", [](size_t size, std::align_val_t a) { return ::operator new(size, a); },
     [](void* memory, size_t, std::align_val_t a) { ::operator delete(memory, a); }},
    {"new, sized delete", [](size_t size, std::align_val_t a) { return ::operator new(size, a); },
     [](void* memory, size_t size, std::align_val_t a) { ::operator delete(memory, size, a); }},
    {"new[], delete[]", [](size_t size, std::align_val_t a) { return ::operator new[](size, a); },
     [](void* memory, size_t, std::align_val_t a) { ::operator delete[](memory, a); }},
    {"new[], sized delete[]", [](size_t size, std::align_val_t a) { return ::operator new[](size, a); },
     [](void* memory, size_t size, std::align_val_t a) { ::operator delete[](memory, size, a); }},
    {"nothrow new, delete",
     [](size_t size, std::align_val_t a) { return ::operator new(size, a, std::nothrow); },
     [](void* memory, size_t, std::align_val_t a) { ::operator delete(memory, a); }},
    {"nothrow new[], delete[]",
     [](size_t size, std::align_val_t a) { return ::operator new[](size, a, std::nothrow); },
     [](void* memory, size_t, std::align_val_t a) { ::operator delete[](memory, a); }},
};

// Every form of aligned new goes back to the heap it came from: more rounds of a megabyte than
// the address space holds would run out if any form leaked or freed the wrong way.
void AlignedNewAndDeletePairWithoutGrowingTheHeap()
{
    constexpr int kPairRounds = 2500;
    for (const AlignedPair& pair : kAlignedPairs)
    {
        int round = 0;
        int misaligned = 0;
        const size_t size = Opaque(size_t{1} << 20);
        const auto alignment = static_cast<std::align_val_t>(Opaque(size_t{4096}));
        try
        {
            for (; round < kPairRounds; ++round)
            {
                void* const memory = pair.allocate(size, alignment);
                if (memory == nullptr)
                {
                    break;
                }
                static_cast<char*>(memory)[size - 1] = 1;
                misaligned += (reinterpret_cast<uintptr_t>(memory) % 4096) != 0;
                pair.release(memory, size, alignment);
            }
        }
        catch (const std::bad_alloc&)
        {}
        if (!All(ABI_CHECK_EQ(round, kPairRounds), ABI_CHECK_EQ(misaligned, 0)))
        {
            std::printf("         with %s\n", pair.name);
        }
    }

    // The forms the compiler picks for an over-aligned type.
    constexpr int kRounds = 2500;
    int misaligned = 0;
    int round = 0;
    try
    {
        for (; round < kRounds; ++round)
        {
            AlignedBlock* const one = new AlignedBlock;
            one->bytes[0] = 1;
            misaligned += (reinterpret_cast<uintptr_t>(one) % alignof(AlignedBlock)) != 0;
            delete one;

            AlignedBlock* const two = new AlignedBlock[2];
            two[1].bytes[0] = 1;
            misaligned += (reinterpret_cast<uintptr_t>(two) % alignof(AlignedBlock)) != 0;
            delete[] two;

            void* const raw = ::operator new(Opaque(size_t{100}), std::align_val_t{4096});
            misaligned += (reinterpret_cast<uintptr_t>(raw) % 4096) != 0;
            ::operator delete(raw, size_t{100}, std::align_val_t{4096});

            AlignedBlock* const quiet = new (std::nothrow) AlignedBlock;
            if (quiet == nullptr)
            {
                throw std::bad_alloc();
            }
            misaligned += (reinterpret_cast<uintptr_t>(quiet) % alignof(AlignedBlock)) != 0;
            delete quiet;
        }
    }
    catch (const std::bad_alloc&)
    {}
    ABI_CHECK_EQ(round, kRounds);
    ABI_CHECK_EQ(misaligned, 0);
}

// ---- The stack cookie

void TheExecutablesStackCookieIsSeeded()
{
    ABI_CHECK(__security_cookie != kDefaultCookie);
    ABI_CHECK(__security_cookie != 0);
    ABI_CHECK_EQ(__security_cookie_complement, ~__security_cookie);
}

// ---- DLLs of this build

// What the probe DLLs report, in order.
constexpr LONG kRecordCapacity = 64;
volatile LONG recordCount = 0;
int records[kRecordCapacity];

// The records as decimal numbers between spaces.
std::wstring RecordsText()
{
    std::wstring text;
    const LONG count = recordCount < kRecordCapacity ? recordCount : kRecordCapacity;
    for (LONG i = 0; i < count; ++i)
    {
        std::wstring number;
        unsigned value = static_cast<unsigned>(records[i] < 0 ? -records[i] : records[i]);
        do
        {
            number.insert(number.begin(), static_cast<wchar_t>(L'0' + value % 10));
            value /= 10;
        } while (value != 0);
        text += (i == 0 ? L"" : L" ") + std::wstring(records[i] < 0 ? L"-" : L"") + number;
    }
    return text;
}

std::wstring TakeRecords()
{
    std::wstring text = RecordsText();
    recordCount = 0;
    return text;
}

bool CheckRecords(const wchar_t* expected)
{
    const std::wstring seen = TakeRecords();
    if (ABI_CHECK(seen == expected))
    {
        return true;
    }
    std::printf("         expected \"%ls\", got \"%ls\"\n", expected, seen.c_str());
    std::fflush(stdout);
    return false;
}

using CookieFunction = uintptr_t(__cdecl*)();
using RegisterFunction = void(__cdecl*)();
using StepFunction = int(__cdecl*)(int** address);

void ADllRunsItsExitListLastRegisteredFirstAtUnload()
{
    TakeRecords();
    const HMODULE probe = LoadLibraryW(abihost::BesideHost(L"runtime_probe.dll").c_str());
    if (!ABI_CHECK(probe != nullptr))
    {
        return;
    }
    CheckRecords(L"1 2 3");
    const auto registerExits = abihost::FindExport<RegisterFunction>(probe, "ProbeRegisterExitFunctions");
    if (ABI_CHECK(registerExits != nullptr))
    {
        registerExits();
    }
    ABI_CHECK(FreeLibrary(probe));
    CheckRecords(L"1013 1012 1011 1003 1002 1001");
}

void ADllWhoseAttachIsRefusedStillRunsItsExitList()
{
    TakeRecords();
    SetLastError(0xdeadbeef);
    const HMODULE probe = LoadLibraryW(abihost::BesideHost(L"runtime_refusing_probe.dll").c_str());
    ABI_CHECK(probe == nullptr);
    ABI_CHECK_EQ(GetLastError(), static_cast<DWORD>(ERROR_DLL_INIT_FAILED));
    // Constructed, refused, destroyed at once and only once: the loader goes on to tell the
    // refused DLL of its detach (DllMain reports 2001 for the attach, 2000 for the detach).
    const std::wstring seen = TakeRecords();
    if (!ABI_CHECK(seen == L"100 2001 1100 2000" || seen == L"100 2001 1100"))
    {
        std::printf("         expected \"100 2001 1100 2000\", got \"%ls\"\n", seen.c_str());
    }
    if (probe != nullptr)
    {
        FreeLibrary(probe);
    }
}

void TheDllsStackCookieIsSeeded()
{
    const HMODULE probe = LoadLibraryW(abihost::BesideHost(L"runtime_probe.dll").c_str());
    if (!ABI_CHECK(probe != nullptr))
    {
        return;
    }
    const auto cookie = abihost::FindExport<CookieFunction>(probe, "ProbeCookie");
    if (ABI_CHECK(cookie != nullptr))
    {
        ABI_CHECK(cookie() != kDefaultCookie);
        ABI_CHECK(cookie() != 0);
    }
    FreeLibrary(probe);
    TakeRecords();
}

// A thread started before the load: it steps the probe's counter when told to.
struct EarlyThread
{
    HANDLE go;
    HANDLE done;
    StepFunction step;
    int first;
    int second;
    int* address;
};

DWORD WINAPI RunEarlyThread(void* parameter)
{
    EarlyThread& thread = *static_cast<EarlyThread*>(parameter);
    if (WaitForSingleObject(thread.go, kTimeout) == WAIT_OBJECT_0 && thread.step != nullptr)
    {
        thread.first = thread.step(&thread.address);
        thread.second = thread.step(&thread.address);
    }
    SetEvent(thread.done);
    return 0;
}

struct LateThread
{
    StepFunction step;
    int first;
    int* address;
};

DWORD WINAPI RunLateThread(void* parameter)
{
    LateThread& thread = *static_cast<LateThread*>(parameter);
    thread.first = thread.step(&thread.address);
    return 0;
}

void ThreadLocalDataServesThreadsStartedBeforeAndAfterTheLoad()
{
    EarlyThread early = {CreateEventW(nullptr, TRUE, FALSE, nullptr),
                         CreateEventW(nullptr, TRUE, FALSE, nullptr),
                         nullptr,
                         0,
                         0,
                         nullptr};
    const HANDLE earlyHandle = CreateThread(nullptr, 0, RunEarlyThread, &early, 0, nullptr);
    if (!ABI_CHECK(early.go != nullptr && early.done != nullptr && earlyHandle != nullptr))
    {
        return;
    }
    const HMODULE probe = LoadLibraryW(abihost::BesideHost(L"runtime_probe.dll").c_str());
    const auto step =
        probe != nullptr ? abihost::FindExport<StepFunction>(probe, "ProbeStepCounter") : nullptr;
    ABI_CHECK(step != nullptr);
    early.step = step;
    SetEvent(early.go);
    ABI_CHECK_EQ(WaitForSingleObject(early.done, kTimeout), static_cast<DWORD>(WAIT_OBJECT_0));
    WaitForSingleObject(earlyHandle, kTimeout);
    CloseHandle(earlyHandle);
    if (step != nullptr)
    {
        // Each thread starts from the initial value, and its steps are its own.
        ABI_CHECK_EQ(early.first, 8);
        ABI_CHECK_EQ(early.second, 9);
        int* mine = nullptr;
        ABI_CHECK_EQ(step(&mine), 8);
        LateThread late = {step, 0, nullptr};
        const HANDLE lateHandle = CreateThread(nullptr, 0, RunLateThread, &late, 0, nullptr);
        if (ABI_CHECK(lateHandle != nullptr))
        {
            ABI_CHECK_EQ(WaitForSingleObject(lateHandle, kTimeout), static_cast<DWORD>(WAIT_OBJECT_0));
            CloseHandle(lateHandle);
            ABI_CHECK_EQ(late.first, 8);
        }
        ABI_CHECK_EQ(step(&mine), 9);
        // The early thread had ended before the late one began: their blocks may be one.
        ABI_CHECK(mine != early.address && mine != late.address);
    }
    CloseHandle(early.go);
    CloseHandle(early.done);
    if (probe != nullptr)
    {
        FreeLibrary(probe);
    }
    TakeRecords();
}

const abitest::Case cases[] = {
    {"UnsignedDivisionAndRemainderMatchTheTable", UnsignedDivisionAndRemainderMatchTheTable},
    {"SignedDivisionAndRemainderMatchTheTable", SignedDivisionAndRemainderMatchTheTable},
    {"DivisionAgreesWithMultiplicationOnManyOperands", DivisionAgreesWithMultiplicationOnManyOperands},
    {"MultiplicationHelperMatchesTheTableAndTheInlineProduct",
     MultiplicationHelperMatchesTheTableAndTheInlineProduct},
    {"ShiftsAcrossTheWordBoundaryMatchTheTable", ShiftsAcrossTheWordBoundaryMatchTheTable},
    {"LargeFramesGrowTheStackPageByPage", LargeFramesGrowTheStackPageByPage},
    {"WideLengthStopsAtItsLimitAndItsTerminator", WideLengthStopsAtItsLimitAndItsTerminator},
    {"WideMemoryRoutinesStayWithinTheirCounts", WideMemoryRoutinesStayWithinTheirCounts},
    {"FailingNewThrowsBadAllocAndTheNothrowFormsGiveNull",
     FailingNewThrowsBadAllocAndTheNothrowFormsGiveNull},
    {"AlignedNewAndDeletePairWithoutGrowingTheHeap", AlignedNewAndDeletePairWithoutGrowingTheHeap},
    {"TheExecutablesStackCookieIsSeeded", TheExecutablesStackCookieIsSeeded},
    {"TheDllsStackCookieIsSeeded", TheDllsStackCookieIsSeeded},
    {"ADllRunsItsExitListLastRegisteredFirstAtUnload", ADllRunsItsExitListLastRegisteredFirstAtUnload},
    {"ADllWhoseAttachIsRefusedStillRunsItsExitList", ADllWhoseAttachIsRefusedStillRunsItsExitList},
    {"ThreadLocalDataServesThreadsStartedBeforeAndAfterTheLoad",
     ThreadLocalDataServesThreadsStartedBeforeAndAfterTheLoad},
};

}  // namespace

// The probe DLLs report here, found by name in this executable.
extern "C" __declspec(dllexport) void __cdecl RuntimeProbeRecord(int event)
{
    const LONG at = InterlockedIncrement(&recordCount) - 1;
    if (at < kRecordCapacity)
    {
        records[at] = event;
    }
}

int main()
{
    return abitest::RunCases(cases, 60000);
}
