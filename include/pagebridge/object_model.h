// The object model shared by the library, the host and every other module.
//
// An object is a set of interfaces over common virtual bases, so however many interfaces it
// has, it carries one reference count (SignedObject::refCount), one validity signature and one
// table of interfaces. Objects start with count 0; whoever stores a pointer owns one count.
// Counts change only by interlocked operations; the interface table is filled by constructors
// before the object is shared and only read afterwards, so it needs no lock.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <new>

#include "pagebridge/interface_id.h"
#include "pagebridge/platform.h"

namespace pagebridge
{

// 'KIVO', first character in the most significant byte.
inline constexpr uint32_t kLiveSignature =
    (uint32_t{'K'} << 24) | (uint32_t{'I'} << 16) | (uint32_t{'V'} << 8) | uint32_t{'O'};

class SignedObject;
bool IsLive(const SignedObject* object);

// First virtual base of every counted object: the count, the signature and the live flag.
class SignedObject
{
public:
    SignedObject(const SignedObject&) = delete;
    SignedObject& operator=(const SignedObject&) = delete;

    // Destruction of any object of the model goes through here. It may throw (Release
    // discards what a destructor throws), hence noexcept(false) for every derived class.
    virtual ~SignedObject() noexcept(false)
    {
        signature = 0;
        live = 0;
    }

protected:
    SignedObject() = default;

    volatile LONG refCount = 0;
    volatile uint32_t signature = kLiveSignature;
    volatile uint8_t live = 1;

    friend bool IsLive(const SignedObject* object);
    friend class RefCounted;
};

// True for an object between the end of its construction and the start of its destruction.
// A plain read of two fields: no lock, no count, no synchronisation.
inline bool IsLive(const SignedObject* object)
{
    return object != nullptr && object->live != 0 && object->signature == kLiveSignature;
}

// Raises and lowers the one count of the object.
class RefCounted : public virtual SignedObject
{
public:
    virtual LONG AddRef() { return InterlockedIncrement(&refCount); }

    // Destroys the object on the releasing thread when the count reaches 0. Whatever the
    // destructors throw is discarded: the object counts as gone all the same.
    virtual LONG Release()
    {
        const LONG count = InterlockedDecrement(&refCount);
        if (count == 0)
        {
#if PAGEBRIDGE_EXCEPTIONS
            try
            {
                delete this;
            }
            catch (...)
            {}
#else
            delete this;
#endif
        }
        return count;
    }
};

// Base of plain counted objects.
class ObjectBase : public virtual SignedObject, public virtual RefCounted
{};

// Maps an InterfaceId to one of the object's own interfaces. Holds no references: every entry
// points into the object itself.
class InterfaceTable : public ObjectBase
{
public:
    // Hands out the registered interface with one count added; E_FAIL leaves *out untouched.
    virtual HRESULT QueryInterface(GUID id, void** out)
    {
        // An object has a handful of interfaces: one pass comparing the 16 bytes inline is faster
        // than the tree's search, whose key would first be built (and its text buffer cleared).
        void* found = nullptr;
        if (interfaces.size() <= kScannedInterfaces)
        {
            for (const auto& entry : interfaces)
            {
                if (SameId(entry.first, id))
                {
                    found = entry.second;
                    break;
                }
            }
        }
        else
        {
            const auto entry = interfaces.find(InterfaceId(id));
            found = entry == interfaces.end() ? nullptr : entry->second;
        }
        if (found == nullptr)
        {
            return E_FAIL;
        }
        AddRef();
        *out = found;
        return S_OK;
    }

    // Called by the constructors of the object's interfaces. The first entry for an id stays.
    HRESULT RegisterInterface(GUID id, void* object)
    {
        if (object == nullptr)
        {
            return E_FAIL;
        }
#if PAGEBRIDGE_EXCEPTIONS
        try
        {
            return interfaces.emplace(InterfaceId(id), object).second ? S_OK : E_FAIL;
        }
        catch (const std::bad_alloc&)
        {
            return E_OUTOFMEMORY;
        }
#else
        return interfaces.emplace(InterfaceId(id), object).second ? S_OK : E_FAIL;
#endif
    }

private:
    // The 16 bytes compared as four words: compilers call the C library for a memcmp here.
    static bool SameId(const InterfaceId& key, const GUID& id)
    {
        uint32_t left[4];
        uint32_t right[4];
        std::memcpy(left, &key.Data1, sizeof(left));
        std::memcpy(right, &id, sizeof(right));
        return ((left[0] ^ right[0]) | (left[1] ^ right[1]) | (left[2] ^ right[2]) | (left[3] ^ right[3])) ==
               0;
    }

    // Up to this many interfaces, QueryInterface scans them in order instead of searching.
    static constexpr size_t kScannedInterfaces = 8;

    std::map<InterfaceId, void*> interfaces;
};

// The common base of every interface that answers QueryInterface: one SignedObject, one
// RefCounted and one InterfaceTable however many such interfaces an object combines.
class Interface : public virtual SignedObject, public virtual RefCounted, public virtual InterfaceTable
{};

}  // namespace pagebridge
