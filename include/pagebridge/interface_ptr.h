// InterfacePtr: holds one counted reference to an interface of a live object.
//
// The stored pointer is swapped with one interlocked exchange, so two threads resetting the same
// holder give the old reference back exactly once. A holder never gives back a count it did not
// take: pointers to objects that are not live are never stored. Nor does it call through an
// object that stopped being live while it was held: that count is dropped without a call, and the
// debugger output hears of it once per process.
#pragma once

#include <windows.h>

#include <utility>

#include "pagebridge/object_model.h"
#include "pagebridge/platform.h"

namespace pagebridge
{

// The local atom that marks a process in which a holder has dropped a stale count.
inline constexpr wchar_t kStaleHolderAtom[] = L"pagebridge.StaleHolderReported";

namespace detail
{

// This header is compiled into the library, the host and every other module, each with its own
// copy of this function, and it cannot reach the library's log. The flag keeps each module to one
// look at the process's local atom table, which every module shares, so the line is written once
// per process (two modules that meet their first stale holder at the same instant may both say it).
inline void ReportStaleHolder()
{
    static volatile LONG reported = 0;
    if (InterlockedExchange(&reported, 1) != 0 || FindAtomW(kStaleHolderAtom) != 0)
    {
        return;
    }
    AddAtomW(kStaleHolderAtom);
    OutputDebugStringW(
        L"pagebridge: a holder's object is no longer live; its count was dropped without calling it "
        L"(said once per process)\n");
}

}  // namespace detail

template <class T>
class InterfacePtr
{
public:
    InterfacePtr() = default;

    InterfacePtr(const InterfacePtr& source) : pointer(TakeCount(source.pointer)) {}

    InterfacePtr(InterfacePtr&& source) noexcept : pointer(source.Exchange(nullptr)) {}

    ~InterfacePtr() { Reset(); }

    // Takes a count on a live p and stores it; a p that is not live is stored as null.
    T* operator=(T* p)
    {
        T* const counted = TakeCount(p);
        GiveBack(Exchange(counted));
        return counted;
    }

    InterfacePtr& operator=(const InterfacePtr& source)
    {
        *this = source.pointer;
        return *this;
    }

    InterfacePtr& operator=(InterfacePtr&& source) noexcept
    {
        if (this != &source)
        {
            GiveBack(Exchange(source.Exchange(nullptr)));
        }
        return *this;
    }

    // Empties the holder and gives the reference back, if the object is still live.
    void Reset() { GiveBack(Exchange(nullptr)); }

    // The clean-up form, under the name the clean-up paths use: the same as Reset.
    void Drop() { GiveBack(Exchange(nullptr)); }

    // The stored pointer if it is live, else null. Every call through the holder goes here.
    T* Get() const
    {
        T* const p = pointer;
        return p != nullptr && IsLive(p) ? p : nullptr;
    }
    T* operator->() const { return Get(); }
    explicit operator bool() const { return Get() != nullptr; }

    // Gives up the reference to the caller without releasing it.
    T* Detach() { return Exchange(nullptr); }

    // Out-parameter form for calls that store a pointer with a count added: empties first.
    T** Put()
    {
        Reset();
        return const_cast<T**>(&pointer);
    }
    void** PutVoid() { return reinterpret_cast<void**>(Put()); }

private:
    static T* TakeCount(T* p)
    {
        if (p == nullptr || !IsLive(p))
        {
            return nullptr;
        }
#if PAGEBRIDGE_EXCEPTIONS
        try
        {
            p->AddRef();
        }
        catch (...)
        {
            return nullptr;
        }
#else
        p->AddRef();
#endif
        return p;
    }

    // Releases a count that this holder no longer stores. An object that is not live any more
    // cannot be called: whoever made it stale has ended it, and its count goes with it.
    static void GiveBack(T* old)
    {
        if (old == nullptr)
        {
            return;
        }
        if (IsLive(old))
        {
            old->Release();
        }
        else
        {
            detail::ReportStaleHolder();
        }
    }

    T* Exchange(T* p)
    {
        return static_cast<T*>(
            InterlockedExchangePointer(reinterpret_cast<void* volatile*>(&pointer), static_cast<void*>(p)));
    }

    T* volatile pointer = nullptr;
};

}  // namespace pagebridge
