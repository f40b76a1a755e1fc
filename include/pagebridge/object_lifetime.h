// How an object of the model is made, so that its count and its storage agree.
//
// A counted object is destroyed by the Release that brings its count to 0, which deletes it: that
// is right only for an object made with new, and whoever made it must hold a count from the
// start. Two helpers cover the two kinds of storage, so no class writes its own delete:
//
//   MakeObject<T>(args...)  a heap object, made and counted in one call: the InterfacePtr it
//                           returns holds the first count, and the last Release deletes it.
//   StaticObject<T>         an object of static, automatic or member storage: its counts go up and
//                           down and never delete it, and it answers IsLive until its owner's
//                           storage ends it (a global at exit, a member with its owner).
//
// Any object handed to another module is one of these. A StaticObject must outlive every count
// another module holds on it: a host's global services outlive the plug-in when the host gives
// its counts back and frees the DLL before main returns.
//
// Threading: counts change by interlocked operations on any thread, as for every object.
#pragma once

#include <windows.h>

#include <new>
#include <type_traits>
#include <utility>

#include "pagebridge/interface_ptr.h"
#include "pagebridge/object_model.h"
#include "pagebridge/platform.h"

namespace pagebridge
{

// A new T, counted once by the returned holder; an empty holder when memory runs out. What T's
// constructor throws goes to the caller, with the memory given back.
template <class T, class... Args>
InterfacePtr<T> MakeObject(Args&&... args)
{
    InterfacePtr<T> holder;
    if (T* const object = new (std::nothrow) T(std::forward<Args>(args)...))
    {
        holder = object;
    }
    return holder;
}

// T with counting that never destroys: the storage it lives in decides when it ends. The count is
// still kept, so a test or a debugger can see who holds it.
template <class T>
class StaticObject final : public T
{
    static_assert(std::is_base_of_v<RefCounted, T>,
                  "StaticObject holds an object of the model: T must derive from a counted interface");

public:
    template <class... Args>
    explicit StaticObject(Args&&... args) : T(std::forward<Args>(args)...)
    {}
    StaticObject(const StaticObject&) = delete;
    StaticObject& operator=(const StaticObject&) = delete;

    LONG AddRef() override { return InterlockedIncrement(&this->refCount); }
    // Lowers the count and leaves the object alone, also at 0.
    LONG Release() override { return InterlockedDecrement(&this->refCount); }

    // The counts others hold now.
    LONG Count() const { return this->refCount; }
};

}  // namespace pagebridge
