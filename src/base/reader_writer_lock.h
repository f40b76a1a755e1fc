// ReaderWriterLock: a slim reader/writer lock for data that many threads read at once and few
// change. Taken through ScopedSharedLock (readers) and ScopedExclusiveLock (writers) only.
//
// Lifetime: lives as long as the object that embeds it; needs no clean-up.
//
// Threading: any thread. Not re-entrant, shared or exclusive: whoever holds it makes no call that
// could take it again, so no foreign call is made while it is held.
#pragma once

#include <windows.h>

namespace pagebridge
{

class ReaderWriterLock
{
public:
    ReaderWriterLock() = default;
    ReaderWriterLock(const ReaderWriterLock&) = delete;
    ReaderWriterLock& operator=(const ReaderWriterLock&) = delete;

private:
    friend class ScopedSharedLock;
    friend class ScopedExclusiveLock;
    SRWLOCK lock = SRWLOCK_INIT;
};

class ScopedSharedLock
{
public:
    explicit ScopedSharedLock(ReaderWriterLock& held) : lock(&held.lock) { AcquireSRWLockShared(lock); }
    ScopedSharedLock(const ScopedSharedLock&) = delete;
    ScopedSharedLock& operator=(const ScopedSharedLock&) = delete;
    ~ScopedSharedLock() { ReleaseSRWLockShared(lock); }

private:
    SRWLOCK* lock;
};

class ScopedExclusiveLock
{
public:
    explicit ScopedExclusiveLock(ReaderWriterLock& held) : lock(&held.lock) { AcquireSRWLockExclusive(lock); }
    ScopedExclusiveLock(const ScopedExclusiveLock&) = delete;
    ScopedExclusiveLock& operator=(const ScopedExclusiveLock&) = delete;
    ~ScopedExclusiveLock() { ReleaseSRWLockExclusive(lock); }

private:
    SRWLOCK* lock;
};

}  // namespace pagebridge
