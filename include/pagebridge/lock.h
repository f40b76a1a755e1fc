// Lockable: a re-entrant lock on a Windows critical section; ScopedLock: the one way to take it.
//
// Part of the SDK because the Topic helper (pagebridge/topic.h) embeds its locks; the library
// itself takes every lock of its own through the same two classes. Their source (lock.cpp) is
// compiled into each module that links pagebridge::topic.
//
// Lifetime: a Lockable lives as long as the object that embeds it and is destroyed only when no
// thread holds it or waits for it. A thread that locks it twice unlocks it twice. A ScopedLock
// lives for one block and lets its lock go on every way out.
//
// Threading: any thread; the lock is a critical section of this process, not shared across
// processes.
#pragma once

#include <windows.h>

#include "pagebridge/platform.h"

namespace pagebridge
{

class LockInterface
{
public:
    virtual void Lock() = 0;
    virtual void Unlock() = 0;

protected:
    ~LockInterface() = default;
};

class Lockable : public virtual LockInterface
{
public:
    Lockable();
    Lockable(const Lockable&) = delete;
    Lockable& operator=(const Lockable&) = delete;
    virtual ~Lockable();

    void Lock() override;
    void Unlock() override;

private:
    CRITICAL_SECTION criticalSection;
};

class ScopedLock
{
public:
    // A null lock makes a guard that does nothing.
    explicit ScopedLock(Lockable* lockable);
    explicit ScopedLock(Lockable& lockable) : ScopedLock(&lockable) {}
    explicit ScopedLock(CRITICAL_SECTION* section);
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;
    ~ScopedLock() { Release(); }

    // Lets the lock go early; a guard already released does nothing.
    void Release();

private:
    CRITICAL_SECTION* criticalSection = nullptr;
    LockInterface* lock = nullptr;
    bool locked = false;
};

}  // namespace pagebridge
