// Stands in front of mingw-w64's _mingw.h, which every one of its headers includes first, and
// corrects one thing after it: with _MSC_VER set, those headers leave __uuidof to the compiler but
// declare no uuid on their COM interfaces, so __uuidof(IUnknown) and IID_PPV_ARGS fail to compile.
// Their template form is used instead: each interface's __CRT_UUID_DECL specialises
// __mingw_uuidof, and a type the headers do not know (one declared with __declspec(uuid)) falls
// through to the compiler's own operator. COM interfaces keep their C++ form and their ids.
//
// Only here, not in the prelude: including _mingw.h before a program's own code would fix its
// defaults (_WIN32_WINNT among them) before the program could choose them.
#pragma once

#include_next <_mingw.h>

#ifdef __cplusplus
#undef USE___UUIDOF
#define USE___UUIDOF 0

struct _GUID;

#undef __CRT_UUID_DECL
#if __cpp_constexpr >= 200704l && __cpp_inline_variables >= 201606L
extern "C++"
{
    template <typename T>
    constexpr const _GUID& __mingw_uuidof()
    {
        return __uuidof(T);
    }
}
#define __CRT_UUID_DECL(type, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8)                      \
    extern "C++"                                                                              \
    {                                                                                         \
        template <>                                                                           \
        struct __mingw_uuidof_s<type>                                                         \
        {                                                                                     \
            static constexpr IID __uuid_inst = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}; \
        };                                                                                    \
        template <>                                                                           \
        constexpr const GUID& __mingw_uuidof<type>()                                          \
        {                                                                                     \
            return __mingw_uuidof_s<type>::__uuid_inst;                                       \
        }                                                                                     \
        template <>                                                                           \
        constexpr const GUID& __mingw_uuidof<type*>()                                         \
        {                                                                                     \
            return __mingw_uuidof_s<type>::__uuid_inst;                                       \
        }                                                                                     \
    }
#else
extern "C++"
{
    template <typename T>
    const _GUID& __mingw_uuidof()
    {
        return __uuidof(T);
    }
}
#define __CRT_UUID_DECL(type, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8)                  \
    extern "C++"                                                                          \
    {                                                                                     \
        template <>                                                                       \
        inline const GUID& __mingw_uuidof<type>()                                         \
        {                                                                                 \
            static const IID __uuid_inst = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}; \
            return __uuid_inst;                                                           \
        }                                                                                 \
        template <>                                                                       \
        inline const GUID& __mingw_uuidof<type*>()                                        \
        {                                                                                 \
            return __mingw_uuidof<type>();                                                \
        }                                                                                 \
    }
#endif
#define __uuidof(type) __mingw_uuidof<__typeof(type)>()
#endif
