// The library side of libc++'s exception classes for the Microsoft-ABI build.
//
// libc++ is used header-only: the members its own DLL would supply are defined here. Throwing
// and catching is msvcrt's (_CxxThrowException, __CxxFrameHandler3); a message of logic_error
// and runtime_error is kept in one reference-counted block, so copying an exception never
// allocates and never throws.
#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>
#include <typeinfo>

namespace
{

struct MessageBlock
{
    volatile LONG count;
    char text[1];
};

MessageBlock* BlockOf(const char* text)
{
    return reinterpret_cast<MessageBlock*>(const_cast<char*>(text) - offsetof(MessageBlock, text));
}

void DeletingDestructorStub(void*, unsigned) {}

}  // namespace

// The virtual table that the compiler's type descriptors point to. Type descriptors are only
// compared by msvcrt (by their decorated names); nothing calls through this table.
extern "C" const void* const pagebridgeTypeInfoTable[1] __asm__("??_7type_info@@6B@") = {
    reinterpret_cast<const void*>(&DeletingDestructorStub)};

namespace std
{

inline namespace __1
{

__libcpp_refstring::__libcpp_refstring(const char* message)
{
    const size_t length = std::strlen(message);
    auto* const block = static_cast<MessageBlock*>(::operator new(offsetof(MessageBlock, text) + length + 1));
    block->count = 1;
    std::memcpy(block->text, message, length + 1);
    __imp_ = block->text;
}

__libcpp_refstring::__libcpp_refstring(const __libcpp_refstring& source) noexcept : __imp_(source.__imp_)
{
    InterlockedIncrement(&BlockOf(__imp_)->count);
}

__libcpp_refstring& __libcpp_refstring::operator=(const __libcpp_refstring& source) noexcept
{
    const char* const old = __imp_;
    __imp_ = source.__imp_;
    InterlockedIncrement(&BlockOf(__imp_)->count);
    if (InterlockedDecrement(&BlockOf(old)->count) == 0)
    {
        ::operator delete(BlockOf(old));
    }
    return *this;
}

__libcpp_refstring::~__libcpp_refstring()
{
    if (InterlockedDecrement(&BlockOf(__imp_)->count) == 0)
    {
        ::operator delete(BlockOf(__imp_));
    }
}

[[noreturn]] void __libcpp_verbose_abort(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    char text[512];
    _vsnprintf(text, sizeof(text) - 1, format, arguments);
    text[sizeof(text) - 1] = '\0';
    va_end(arguments);
    OutputDebugStringA(text);
    std::abort();
}

}  // namespace __1

exception::~exception() noexcept {}

const char* exception::what() const noexcept
{
    return "std::exception";
}

bad_exception::~bad_exception() noexcept {}

const char* bad_exception::what() const noexcept
{
    return "std::bad_exception";
}

bad_alloc::bad_alloc() noexcept {}

bad_alloc::~bad_alloc() noexcept {}

const char* bad_alloc::what() const noexcept
{
    return "std::bad_alloc";
}

bad_array_new_length::bad_array_new_length() noexcept {}

bad_array_new_length::~bad_array_new_length() noexcept {}

const char* bad_array_new_length::what() const noexcept
{
    return "bad_array_new_length";
}

bad_cast::bad_cast() noexcept {}

bad_cast::~bad_cast() noexcept {}

const char* bad_cast::what() const noexcept
{
    return "std::bad_cast";
}

logic_error::logic_error(const char* message) : __imp_(message) {}

logic_error::logic_error(const string& message) : __imp_(message.c_str()) {}

logic_error::logic_error(const logic_error& source) noexcept : exception(source), __imp_(source.__imp_) {}

logic_error& logic_error::operator=(const logic_error& source) noexcept
{
    __imp_ = source.__imp_;
    return *this;
}

logic_error::~logic_error() noexcept {}

const char* logic_error::what() const noexcept
{
    return __imp_.c_str();
}

runtime_error::runtime_error(const char* message) : __imp_(message) {}

runtime_error::runtime_error(const string& message) : __imp_(message.c_str()) {}

runtime_error::runtime_error(const runtime_error& source) noexcept : exception(source), __imp_(source.__imp_)
{}

runtime_error& runtime_error::operator=(const runtime_error& source) noexcept
{
    __imp_ = source.__imp_;
    return *this;
}

runtime_error::~runtime_error() noexcept {}

const char* runtime_error::what() const noexcept
{
    return __imp_.c_str();
}

domain_error::~domain_error() noexcept {}
invalid_argument::~invalid_argument() noexcept {}
length_error::~length_error() noexcept {}
out_of_range::~out_of_range() noexcept {}
range_error::~range_error() noexcept {}
overflow_error::~overflow_error() noexcept {}
underflow_error::~underflow_error() noexcept {}

[[noreturn]] void terminate() noexcept
{
    std::abort();
}

[[noreturn]] void __throw_bad_alloc()
{
    throw bad_alloc();
}

}  // namespace std

// What the compiler calls when an exception leaves a noexcept function.
extern "C" [[noreturn]] void __std_terminate()
{
    std::abort();
}
