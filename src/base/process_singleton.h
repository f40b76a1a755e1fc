// ProcessSingleton<T>: the one instance of T in the process, created on first use.
//
// Lifetime: the slot is a module-wide object. Its critical section is set up while the module
// loads, before any of its code can be called, and torn down when it unloads; until then, and
// after, the slot is not ready and refuses every call (ready is zero-initialised). The instance
// is created under the slot's lock by the first Acquire and counted by the owner's own count
// operation; the owner lowers counts under the same lock (WithLock), so an instance whose count
// reached zero is never handed out again.
//
// Threading: any thread. The lock is taken alone (nothing else of ours is held inside it but
// what the owner's counting and creation take), and is re-entrant on one thread.
#pragma once

#include <windows.h>

#include <atomic>

#include "base/lock.h"

namespace pagebridge
{

// The base of the module's singletons: OnCreated runs once, right after construction, under the
// slot's lock, and a nonzero result refuses the new object (RefuseUnlessCreated).
class SingletonBase
{
public:
    virtual HRESULT OnCreated() = 0;

protected:
    ~SingletonBase() = default;
};

template <class T>
class ProcessSingleton
{
public:
    ProcessSingleton()
    {
        InitializeCriticalSection(&lock);
        ready.store(true, std::memory_order_release);
    }
    ProcessSingleton(const ProcessSingleton&) = delete;
    ProcessSingleton& operator=(const ProcessSingleton&) = delete;
    ~ProcessSingleton() { TearDown(); }

    bool IsReady() const { return ready.load(std::memory_order_acquire); }

    // Makes the slot refuse every further call, as unloading does.
    void TearDown()
    {
        if (ready.exchange(false, std::memory_order_acq_rel))
        {
            DeleteCriticalSection(&lock);
        }
    }

    // The instance with one count added by addCount(instance), created by create() on the first
    // call. create returns the new instance or null (E_OUTOFMEMORY), and may refuse it after construction by
    // returning a nonzero result through refuse(instance), which destroys nothing itself: the
    // refusing owner destroys. Returns E_FAIL when the slot is not ready; out is written only
    // on success.
    template <class Create, class Refuse, class AddCount>
    HRESULT Acquire(T** out, Create create, Refuse refuse, AddCount addCount)
    {
        if (out == nullptr || !IsReady())
        {
            return E_FAIL;
        }
        ScopedLock guard(&lock);
        if (instance == nullptr)
        {
            T* const created = create();
            if (created == nullptr)
            {
                // Whatever the last error says, nothing was created: never a success.
                return E_OUTOFMEMORY;
            }
            instance = created;
            addCount(instance);
            const HRESULT refused = refuse(instance);
            if (refused != S_OK)
            {
                instance = nullptr;
                return refused;
            }
        }
        else
        {
            addCount(instance);
        }
        *out = instance;
        return S_OK;
    }

    // Runs work(current instance) under the slot's lock; E_FAIL when the slot is not ready.
    // Lowering a count goes through here, so the instance cannot be handed out in between.
    template <class Work>
    HRESULT WithLock(Work work)
    {
        if (!IsReady())
        {
            return E_FAIL;
        }
        ScopedLock guard(&lock);
        return work(instance);
    }

    // Forgets the instance if it is the one held; called under the lock when it goes.
    void Forget(T* gone)
    {
        if (instance == gone)
        {
            instance = nullptr;
        }
    }

    // The lock, for owners whose count operations take it themselves; null when not ready.
    CRITICAL_SECTION* LockOrNull() { return IsReady() ? &lock : nullptr; }

private:
    CRITICAL_SECTION lock;           // guards instance, its creation and every count change
    std::atomic<bool> ready{false};  // true while lock is set up
    T* instance = nullptr;           // guarded by lock
};

// The refusal step both singletons use: the new instance's OnCreated decides, and an instance it
// refuses was never shared, so it is destroyed directly, whatever its count.
template <class T>
HRESULT RefuseUnlessCreated(T* created)
{
    const HRESULT refused = created->OnCreated();
    if (refused != S_OK)
    {
        delete created;
    }
    return refused;
}

}  // namespace pagebridge
