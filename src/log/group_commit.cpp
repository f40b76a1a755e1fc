#include "log/group_commit.h"

#include <utility>

namespace pagebridge
{
namespace
{

// After this many batches a writer hands its role to a waiting caller.
constexpr int kBatchesPerWriter = 4;

class ExclusiveLock
{
public:
    explicit ExclusiveLock(SRWLOCK& lock) : lock(lock) { AcquireSRWLockExclusive(&lock); }
    ExclusiveLock(const ExclusiveLock&) = delete;
    ExclusiveLock& operator=(const ExclusiveLock&) = delete;
    ~ExclusiveLock() { ReleaseSRWLockExclusive(&lock); }

private:
    SRWLOCK& lock;
};

}  // namespace

bool GroupCommit::Commit(const char* data, size_t size, WriteBatch write, void* context) noexcept
{
    if (size == 0)
    {
        return false;
    }
    ExclusiveLock guard(lock);
    if (!writing)
    {
        // Nobody writes: this line goes out at once, straight from the caller's buffer.
        writing = true;
        ReleaseSRWLockExclusive(&lock);
        const bool done = write(context, data, size);
        AcquireSRWLockExclusive(&lock);
        ++writes;
        WriteWaiting(write, context);
        return done;
    }

    Waiter self;
    try
    {
        waiting.append(data, size);
    }
    catch (...)
    {
        return false;
    }
    (last != nullptr ? last->next : first) = &self;
    last = &self;
    while (!self.done)
    {
        if (!writing)
        {
            // The role is free and this line still waits: this caller writes the batch.
            writing = true;
            WriteWaiting(write, context);
        }
        else
        {
            SleepConditionVariableSRW(&written, &lock, INFINITE, 0);
        }
    }
    return self.written;
}

void GroupCommit::WriteWaiting(WriteBatch write, void* context)
{
    for (int round = 0; round < kBatchesPerWriter && !waiting.empty(); ++round)
    {
        batch.swap(waiting);
        Waiter* const carried = first;
        first = last = nullptr;
        ReleaseSRWLockExclusive(&lock);
        const bool done = write(context, batch.data(), batch.size());
        AcquireSRWLockExclusive(&lock);
        ++writes;
        batch.clear();
        for (Waiter* waiter = carried; waiter != nullptr;)
        {
            // Read next first: once done is set the waiter may return and its node is gone.
            Waiter* const next = waiter->next;
            waiter->written = done;
            waiter->done = true;
            waiter = next;
        }
    }
    writing = false;
    // Wakes the callers whose lines were written, and one that takes the role for the rest.
    WakeAllConditionVariable(&written);
}

}  // namespace pagebridge
