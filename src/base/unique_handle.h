// One RAII owner for every kind of Windows handle, parameterised by how the kind is closed and
// which value means "none": move-only, with get, reset, release and an out-parameter form that
// empties first. Closing keeps the thread's last error, so a failure can still be reported after
// the handles of the failing path are gone.
#pragma once

#include <windows.h>

#include <utility>

namespace pagebridge
{

template <class Traits>
class UniqueAny
{
public:
    using Type = typename Traits::Type;

    UniqueAny() = default;
    explicit UniqueAny(Type value) : value(value) {}
    UniqueAny(UniqueAny&& other) noexcept : value(other.release()) {}
    UniqueAny& operator=(UniqueAny&& other) noexcept
    {
        if (this != &other)
        {
            reset(other.release());
        }
        return *this;
    }
    UniqueAny(const UniqueAny&) = delete;
    UniqueAny& operator=(const UniqueAny&) = delete;
    ~UniqueAny() { reset(); }

    Type get() const { return value; }
    explicit operator bool() const { return value != Traits::Invalid(); }

    void reset(Type newValue = Traits::Invalid())
    {
        const Type old = std::exchange(value, newValue);
        if (old != Traits::Invalid())
        {
            const DWORD error = GetLastError();
            Traits::Close(old);
            SetLastError(error);
        }
    }

    // Hands the handle to the caller, who closes it.
    Type release() { return std::exchange(value, Traits::Invalid()); }

    // For out parameters: closes what is held, then offers the storage.
    Type* put()
    {
        reset();
        return &value;
    }

private:
    Type value = Traits::Invalid();
};

struct HkeyTraits
{
    using Type = HKEY;
    static HKEY Invalid() { return nullptr; }
    static void Close(HKEY key) { RegCloseKey(key); }
};

// Events, threads, mappings: handles for which null means none.
struct HandleTraits
{
    using Type = HANDLE;
    static HANDLE Invalid() { return nullptr; }
    static void Close(HANDLE handle) { CloseHandle(handle); }
};

// CreateFileW reports failure as INVALID_HANDLE_VALUE, not null.
struct FileHandleTraits
{
    using Type = HANDLE;
    static HANDLE Invalid() { return INVALID_HANDLE_VALUE; }
    static void Close(HANDLE handle) { CloseHandle(handle); }
};

// FindFirstFileW also reports failure as INVALID_HANDLE_VALUE, but its handle names a search,
// not a kernel object: only FindClose ends it, and CloseHandle refuses it and leaks the search.
// FindClose's answer is passed on, so that the closer can be told apart from CloseHandle.
struct FindHandleTraits
{
    using Type = HANDLE;
    static HANDLE Invalid() { return INVALID_HANDLE_VALUE; }
    static BOOL Close(HANDLE search) { return FindClose(search); }
};

struct LocalMemoryTraits
{
    using Type = HLOCAL;
    static HLOCAL Invalid() { return nullptr; }
    static void Close(HLOCAL memory) { LocalFree(memory); }
};

using UniqueHkey = UniqueAny<HkeyTraits>;
using UniqueHandle = UniqueAny<HandleTraits>;
using UniqueFileHandle = UniqueAny<FileHandleTraits>;
using UniqueFindHandle = UniqueAny<FindHandleTraits>;
using UniqueLocalMemory = UniqueAny<LocalMemoryTraits>;

}  // namespace pagebridge
