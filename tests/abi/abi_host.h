// What the conformance hosts share: finding the files beside the host and the plug-in's exports,
// reaching an object's common bases the way a host that knows only the slot tables does, and
// comparing recorded calls.
//
// The mirrors here declare one interface each, with its operations in slot order and nothing
// else: no virtual bases, no destructor. A real interface pointer is reinterpreted as its mirror
// and called through it, so a call lands on whatever the DLL put in that slot of that table,
// whatever order our own SDK header declares. Single-threaded helpers unless a function says
// otherwise.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "abi_check.h"
#include "pagebridge/pagebridge.h"

namespace abihost
{

// The fields of SignedObject in their order, behind its table pointer.
struct SignedFields
{
    const void* table;
    volatile LONG refCount;
    volatile uint32_t signature;
    volatile uint8_t live;
};

// 'KIVO' with its first character in the most significant byte.
inline constexpr uint32_t kSignature = 0x4B49564Fu;

// RefCounted: slot 0 AddRef, slot 1 Release.
class CountSlots
{
public:
    virtual LONG AddRef() = 0;
    virtual LONG Release() = 0;
};

// InterfaceTable: slot 0 QueryInterface.
class TableSlots
{
public:
    virtual HRESULT QueryInterface(GUID id, void** out) = 0;
};

// The common bases of an object, reached from any of its interfaces through the virtual-base
// table the compiler reads; what is called there goes through the mirrors.
template <class Interface>
const SignedFields* FieldsOf(Interface* object)
{
    const pagebridge::SignedObject* base = object;
    return reinterpret_cast<const SignedFields*>(base);
}

template <class Interface>
CountSlots* CountOf(Interface* object)
{
    pagebridge::RefCounted* base = object;
    return reinterpret_cast<CountSlots*>(base);
}

template <class Interface>
TableSlots* TableOf(Interface* object)
{
    pagebridge::InterfaceTable* base = object;
    return reinterpret_cast<TableSlots*>(base);
}

// IsLive as a host written from the field table computes it.
inline bool LiveByFields(const SignedFields* fields)
{
    return fields != nullptr && fields->live != 0 && fields->signature == kSignature;
}

inline uintptr_t Address(const volatile void* pointer)
{
    return reinterpret_cast<uintptr_t>(pointer);
}

inline bool SameId(const GUID& a, const GUID& b)
{
    return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}

// The entry at a slot of the table an interface pointer starts with.
inline void* SlotEntry(void* interfacePointer, size_t slot)
{
    void* const* const table = *static_cast<void* const* const*>(interfacePointer);
    return table[slot];
}

template <class Function>
Function FindExport(HMODULE module, const char* name)
{
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// The path of a file in this program's own folder, where the build puts the DLLs it loads.
inline std::wstring BesideHost(const wchar_t* name)
{
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, length);
    folder.resize(folder.find_last_of(L"\\/") + 1);
    return folder + name;
}

// True when the address lies inside the mapped image of the module.
inline bool ImageContains(HMODULE module, const void* address)
{
    const auto* const base = reinterpret_cast<const uint8_t*>(module);
    const auto* const dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* const nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const auto* const at = static_cast<const uint8_t*>(address);
    return at >= base && at < base + nt->OptionalHeader.SizeOfImage;
}

namespace detail
{

inline LONG KeepRecord(const EXCEPTION_POINTERS* pointers, EXCEPTION_RECORD* record)
{
    *record = *pointers->ExceptionRecord;
    return EXCEPTION_EXECUTE_HANDLER;
}

// No object with a destructor may live in a function with __try.
inline bool CallGuarded(void (*call)(void*), void* context, EXCEPTION_RECORD* record)
{
    __try
    {
        call(context);
        return true;
    }
    __except (KeepRecord(GetExceptionInformation(), record))
    {
        return false;
    }
}

}  // namespace detail

// Runs the call and reports whether it returned. A fault inside the DLL (an access violation,
// a trapping check) becomes a failed check that names the code and the place, and the run goes
// on with the next check instead of ending.
template <class Call>
bool Returns(Call&& call, const char* what, const char* file, int line)
{
    using Target = std::remove_reference_t<Call>;
    EXCEPTION_RECORD record = {};
    const bool returned =
        detail::CallGuarded([](void* context) { (*static_cast<Target*>(context))(); }, &call, &record);
    if (!abitest::Check(returned, what, file, line))
    {
        HMODULE module = nullptr;
        char name[MAX_PATH] = "?";
        if (GetModuleHandleExA(
                GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                static_cast<const char*>(record.ExceptionAddress), &module))
        {
            GetModuleFileNameA(module, name, MAX_PATH);
        }
        const char* base = name;
        for (const char* at = name; *at != '\0'; ++at)
        {
            if (*at == '\\')
            {
                base = at + 1;
            }
        }
        std::printf("         raised 0x%08lX at %s+0x%lX\n", static_cast<unsigned long>(record.ExceptionCode),
                    base, static_cast<unsigned long>(Address(record.ExceptionAddress) - Address(module)));
        std::fflush(stdout);
    }
    return returned;
}

// Runs a case of the table so that a fault ends that case only.
template <void (*Run)()>
void Guarded()
{
    Returns([] { Run(); }, "the case ran to its end", __FILE__, __LINE__);
}

using Calls = std::vector<std::string>;

inline Calls Join(std::initializer_list<Calls> parts)
{
    Calls all;
    for (const Calls& part : parts)
    {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// One check for a whole sequence; a mismatch prints both sides.
inline bool CheckCalls(const Calls& actual, const Calls& expected, const char* label, const char* file,
                       int line)
{
    const bool same = actual == expected;
    if (!abitest::Check(same, label, file, line))
    {
        const size_t longest = actual.size() > expected.size() ? actual.size() : expected.size();
        std::printf("         %-44s %s\n", "expected", "actual");
        for (size_t i = 0; i < longest; ++i)
        {
            const char* const want = i < expected.size() ? expected[i].c_str() : "-";
            const char* const got = i < actual.size() ? actual[i].c_str() : "-";
            std::printf("       %c %-44s %s\n",
                        i < expected.size() && i < actual.size() && expected[i] == actual[i] ? ' ' : '*',
                        want, got);
        }
        std::fflush(stdout);
    }
    return same;
}

}  // namespace abihost

#define ABI_CHECK_CALLS(actual, expected, label) \
    ::abihost::CheckCalls((actual), (expected), (label), __FILE__, __LINE__)
#define ABI_CHECK_RETURNS(statement) ::abihost::Returns([&] { statement; }, #statement, __FILE__, __LINE__)
