// InterfacePtr: holds one counted reference to an interface of a live object.
//
// The stored pointer is swapped with one interlocked exchange, so two threads resetting the same
// holder give the old reference back exactly once. A holder never gives back a count it did not
// take: pointers to objects that are not live are never stored.
#pragma once

#include <windows.h>

#include <utility>

#include "pagebridge/object_model.h"

namespace pagebridge
{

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
        T* const old = Exchange(counted);
        if (old != nullptr && IsLive(old))
        {
            old->Release();
        }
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
            T* const old = Exchange(source.Exchange(nullptr));
            if (old != nullptr)
            {
                old->Release();
            }
        }
        return *this;
    }

    // Gives the reference back without asking whether the object is still live.
    void Reset()
    {
        T* const old = Exchange(nullptr);
        if (old != nullptr)
        {
            old->Release();
        }
    }

    // The clean-up form: gives the reference back if the object is live and empties the holder
    // either way, so the count can never be given back a second time.
    void Drop()
    {
        T* const old = Exchange(nullptr);
        if (old != nullptr && IsLive(old))
        {
            old->Release();
        }
    }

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
        try
        {
            p->AddRef();
        }
        catch (...)
        {
            return nullptr;
        }
        return p;
    }

    T* Exchange(T* p)
    {
        return static_cast<T*>(
            InterlockedExchangePointer(reinterpret_cast<void* volatile*>(&pointer), static_cast<void*>(p)));
    }

    T* volatile pointer = nullptr;
};

}  // namespace pagebridge
