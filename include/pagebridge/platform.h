// What every header of the SDK needs first: the compilers, the ABI and the language it accepts,
// and whether the including code has exceptions.
//
// Other modules call every interface of this SDK by slot, as the Microsoft C++ ABI lays it out
// on 32-bit x86 (MSVC, clang-cl, or clang with --target=i686-pc-windows-msvc). Another ABI
// would compile and then call the wrong slots, so it is refused here. The library's own unit
// tests build its internals with GCC and define PAGEBRIDGE_ALLOW_FOREIGN_ABI; no module built
// that way can talk to pagebridge.dll.
#pragma once

// MSVC keeps __cplusplus at 199711L unless told /Zc:__cplusplus; _MSVC_LANG says the standard.
#if defined(_MSVC_LANG)
#define PAGEBRIDGE_CPLUSPLUS _MSVC_LANG
#else
#define PAGEBRIDGE_CPLUSPLUS __cplusplus
#endif
#if PAGEBRIDGE_CPLUSPLUS < 201703L
#error "pagebridge's SDK needs C++17 or later: build with /std:c++17 (MSVC, clang-cl) or -std=c++17"
#endif

#if !defined(PAGEBRIDGE_ALLOW_FOREIGN_ABI)
#if !defined(_MSC_VER)
#error \
    "pagebridge's interfaces follow the Microsoft C++ ABI: build with MSVC, clang-cl or clang --target=i686-pc-windows-msvc"
#elif !defined(_M_IX86)
#error "pagebridge.dll is a 32-bit x86 DLL: build the host or module for x86 (i686)"
#endif
#endif

// 1 where the including code may throw and catch (MSVC and clang-cl with /EHsc, clang and GCC
// without -fno-exceptions), else 0. The SDK's inline code catches only where this is 1; without
// exceptions an allocation that fails ends the process, as the compiler's runtime decides.
#if defined(__cpp_exceptions) || defined(_CPPUNWIND)
#define PAGEBRIDGE_EXCEPTIONS 1
#else
#define PAGEBRIDGE_EXCEPTIONS 0
#endif
