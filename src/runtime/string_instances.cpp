// The members of std::string and std::wstring that libc++'s headers declare as instantiated in
// its own library (extern templates), instantiated here as that library would.
#include <string>

#define PAGEBRIDGE_INSTANTIATE(...) template __VA_ARGS__;

_LIBCPP_BEGIN_NAMESPACE_STD
_LIBCPP_STRING_V1_EXTERN_TEMPLATE_LIST(PAGEBRIDGE_INSTANTIATE, char)
_LIBCPP_STRING_V1_EXTERN_TEMPLATE_LIST(PAGEBRIDGE_INSTANTIATE, wchar_t)
_LIBCPP_END_NAMESPACE_STD
