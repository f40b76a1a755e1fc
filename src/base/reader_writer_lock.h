// ReaderWriterLock: a reader/writer lock for data that many threads read at once and few change.
// Taken through ScopedSharedLock (readers) and ScopedExclusiveLock (writers) only.
//
// Readers announce themselves with one interlocked increment of a count of their own and go
// straight in while no writer wants the lock: the system's slim lock costs a reader several times
// that, and its compare-and-swap loop retries under many readers. A writer takes the slim lock
// exclusive (which orders writers, and readers that came while one wanted in), marks the count,
// and waits for the readers already in to leave; readers that meet the mark back off and wait on
// the slim lock, shared, so a stream of readers cannot keep a writer out. The readers' wait is the
// system's; the writer's is for readers inside, who hold the lock for a few loads (nothing else
// may be done under it), so it yields the processor instead of sleeping on an event.
//
// Lifetime: lives as long as the object that embeds it; needs no clean-up.
//
// Threading: any thread. Not re-entrant, shared or exclusive: whoever holds it makes no call that
// could take it again, so no foreign call is made while it is held.
#pragma once

#include <windows.h>

#include <atomic>

namespace pagebridge
{

class ReaderWriterLock
{
public:
    ReaderWriterLock() = default;
    ReaderWriterLock(const ReaderWriterLock&) = delete;
    ReaderWriterLock& operator=(const ReaderWriterLock&) = delete;

    // Whether a writer holds the lock or waits for the readers inside. For tests.
    bool WriterWants() const { return (readers.load(std::memory_order_acquire) & kWriter) != 0; }

private:
    friend class ScopedSharedLock;
    friend class ScopedExclusiveLock;

    // In readers: set while a writer holds the lock or waits for the readers inside.
    static constexpr LONG kWriter = 0x40000000;

    // True when the reader went in on the count; false when it met a writer and left the count.
    bool EnterReading() { return (readers.fetch_add(1, std::memory_order_acquire) & kWriter) == 0; }
    void LeaveReading() { readers.fetch_sub(1, std::memory_order_release); }
    void EnterWriting()
    {
        AcquireSRWLockExclusive(&lock);
        readers.fetch_or(kWriter, std::memory_order_acq_rel);
        for (unsigned round = 0; (readers.load(std::memory_order_acquire) & ~kWriter) != 0; ++round)
        {
            if (round < 64)
            {
                YieldProcessor();
            }
            else
            {
                SwitchToThread();
            }
        }
    }
    void LeaveWriting()
    {
        readers.fetch_and(~kWriter, std::memory_order_release);
        ReleaseSRWLockExclusive(&lock);
    }

    // Readers inside on the count, and kWriter.
    std::atomic<LONG> readers{0};
    // Held exclusive by the writer; shared by readers that met one.
    SRWLOCK lock = SRWLOCK_INIT;
};

class ScopedSharedLock
{
public:
    explicit ScopedSharedLock(ReaderWriterLock& held) : lock(&held)
    {
        if (!lock->EnterReading())
        {
            lock->LeaveReading();
            AcquireSRWLockShared(&lock->lock);
            waited = true;
        }
    }
    ScopedSharedLock(const ScopedSharedLock&) = delete;
    ScopedSharedLock& operator=(const ScopedSharedLock&) = delete;
    ~ScopedSharedLock()
    {
        if (waited)
        {
            ReleaseSRWLockShared(&lock->lock);
        }
        else
        {
            lock->LeaveReading();
        }
    }

private:
    ReaderWriterLock* lock;
    bool waited = false;
};

class ScopedExclusiveLock
{
public:
    explicit ScopedExclusiveLock(ReaderWriterLock& held) : lock(&held) { lock->EnterWriting(); }
    ScopedExclusiveLock(const ScopedExclusiveLock&) = delete;
    ScopedExclusiveLock& operator=(const ScopedExclusiveLock&) = delete;
    ~ScopedExclusiveLock() { lock->LeaveWriting(); }

private:
    ReaderWriterLock* lock;
};

}  // namespace pagebridge
