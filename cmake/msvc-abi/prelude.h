// Forced into every translation unit of the Microsoft-ABI build, before any header.
//
// The C and Windows headers are mingw-w64's, which expect a GCC-like compiler; these
// definitions make them usable by clang targeting i686-pc-windows-msvc against the system
// msvcrt.dll.
#pragma once

#ifndef _X86_
#define _X86_ 1
#endif

// mingw-w64's _mingw.h drops __MINGW_IMPORT unless __declspec is known as a macro.
#ifndef __declspec
#define __declspec(x) __declspec(x)
#endif

// msvcrt's own printf family, not mingw-w64's replacement (which lives in libmingwex).
#define __USE_MINGW_ANSI_STDIO 0
// No inline bodies of maths and string helpers that call functions msvcrt lacks.
#define __CRT__NO_INLINE 1
