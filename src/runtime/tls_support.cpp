// The image's TLS directory, which makes thread_local variables of this module work. Windows
// (from Vista on) lays out the .tls data for every thread of a DLL loaded with LoadLibrary too.
// The object is linked only into modules that use thread_local (they reference _tls_index).
#include <windows.h>

extern "C"
{
    ULONG _tls_index = 0;

#pragma section(".tls", read, write)
#pragma section(".tls$ZZZ", read, write)
#pragma section(".CRT$XLA", read)
#pragma section(".CRT$XLZ", read)
    __declspec(allocate(".tls")) char _tls_start = 0;
    __declspec(allocate(".tls$ZZZ")) char _tls_end = 0;
    __declspec(allocate(".CRT$XLA")) const PIMAGE_TLS_CALLBACK __xl_a = nullptr;
    // Ends the (empty) list of TLS callbacks that starts after __xl_a.
    [[maybe_unused]] __declspec(allocate(".CRT$XLZ")) const PIMAGE_TLS_CALLBACK __xl_z = nullptr;

    extern const IMAGE_TLS_DIRECTORY _tls_used = {reinterpret_cast<ULONG>(&_tls_start),
                                                  reinterpret_cast<ULONG>(&_tls_end),
                                                  reinterpret_cast<ULONG>(&_tls_index),
                                                  reinterpret_cast<ULONG>(&__xl_a + 1),
                                                  0,
                                                  0};
}

// The offset of the thread's TLS array in its information block, which the compiler's code
// reads as fs:[__tls_array].
__asm__(R"(
    .globl __tls_array
    .set __tls_array, 0x2c
)");
