// Lockable and ScopedLock of the SDK's pagebridge/lock.h. Part of the SDK's sources: the library
// compiles it for its own locks, and a provider module beside topic.cpp for the Topic's.
#include "pagebridge/lock.h"

namespace pagebridge
{

Lockable::Lockable()
{
    InitializeCriticalSection(&criticalSection);
}

Lockable::~Lockable()
{
    DeleteCriticalSection(&criticalSection);
}

void Lockable::Lock()
{
    EnterCriticalSection(&criticalSection);
}

void Lockable::Unlock()
{
    LeaveCriticalSection(&criticalSection);
}

ScopedLock::ScopedLock(Lockable* lockable) : lock(lockable)
{
    if (lock != nullptr)
    {
        lock->Lock();
        locked = true;
    }
}

ScopedLock::ScopedLock(CRITICAL_SECTION* section) : criticalSection(section)
{
    if (criticalSection != nullptr)
    {
        EnterCriticalSection(criticalSection);
        locked = true;
    }
}

void ScopedLock::Release()
{
    if (!locked)
    {
        return;
    }
    locked = false;
    if (lock != nullptr)
    {
        lock->Unlock();
    }
    else if (criticalSection != nullptr)
    {
        LeaveCriticalSection(criticalSection);
    }
}

}  // namespace pagebridge
