#include "log/group_commit.h"

namespace pagebridge
{
namespace
{

// After this many batches a writer hands its role on.
constexpr int kBatchesPerWriter = 4;
// A waiter spins about as long as one write takes before it sleeps: waking a sleeper costs more.
constexpr int kSpins = 4000;

}  // namespace

bool GroupCommit::Commit(const char* data, size_t size, WriteBatch write, void* context) noexcept
{
    if (size == 0)
    {
        return false;
    }
    Waiter self;
    self.data = data;
    self.size = size;
    uintptr_t seen = queue.load(std::memory_order_relaxed);
    for (;;)
    {
        if (seen == 0)
        {
            // Nobody writes: this line goes out at once, straight from the caller's buffer.
            if (queue.compare_exchange_weak(seen, kWriting, std::memory_order_acquire,
                                            std::memory_order_relaxed))
            {
                const bool written = write(context, data, size);
                writes.fetch_add(1, std::memory_order_relaxed);
                WriteAsWriter(nullptr, write, context);
                return written;
            }
            continue;
        }
        // A writer is at work (the word is never a waiter without it): queue behind it.
        self.next = reinterpret_cast<Waiter*>(seen & ~kWriting);
        if (queue.compare_exchange_weak(seen, reinterpret_cast<uintptr_t>(&self) | kWriting,
                                        std::memory_order_release, std::memory_order_relaxed))
        {
            break;
        }
    }
    AwaitTurn(self);
    const LONG state = self.state.load(std::memory_order_acquire);
    if (state == kWriter)
    {
        // The role came with a batch that holds this caller's line first.
        Waiter* const batch = self.handed;
        WriteAsWriter(batch, write, context);
        return self.state.load(std::memory_order_acquire) == kWritten;
    }
    return state == kWritten;
}

void GroupCommit::AwaitTurn(Waiter& self)
{
    for (int spin = 0; spin < kSpins; ++spin)
    {
        if (self.state.load(std::memory_order_acquire) != kWaiting)
        {
            return;
        }
        YieldProcessor();
    }
    AcquireSRWLockExclusive(&sleepLock);
    sleepers.fetch_add(1, std::memory_order_seq_cst);
    while (self.state.load(std::memory_order_seq_cst) == kWaiting)
    {
        SleepConditionVariableSRW(&woken, &sleepLock, INFINITE, 0);
    }
    sleepers.fetch_sub(1, std::memory_order_relaxed);
    ReleaseSRWLockExclusive(&sleepLock);
}

GroupCommit::Waiter* GroupCommit::TakeWaiting()
{
    // The writer keeps its bit; the list comes newest first and is turned round.
    Waiter* newest =
        reinterpret_cast<Waiter*>(queue.exchange(kWriting, std::memory_order_acquire) & ~kWriting);
    Waiter* oldest = nullptr;
    while (newest != nullptr)
    {
        Waiter* const next = newest->next;
        newest->next = oldest;
        oldest = newest;
        newest = next;
    }
    return oldest;
}

void GroupCommit::Finish(Waiter* waiter, LONG state)
{
    // Once its state is set the waiter may return: its node is not touched afterwards.
    waiter->state.store(state, std::memory_order_seq_cst);
}

void GroupCommit::WriteAsWriter(Waiter* batch, WriteBatch write, void* context)
{
    for (int round = 0;; ++round)
    {
        if (batch == nullptr)
        {
            uintptr_t seen = kWriting;
            // Nobody waits: the role ends here.
            if (queue.compare_exchange_strong(seen, 0, std::memory_order_release, std::memory_order_relaxed))
            {
                break;
            }
            batch = TakeWaiting();
            continue;
        }
        if (round >= kBatchesPerWriter)
        {
            // The oldest waiter writes the rest: this caller has written enough for others.
            batch->handed = batch;
            Finish(batch, kWriter);
            WakeSleepers();
            return;
        }
        bool written = false;
        try
        {
            gathered.clear();
            for (const Waiter* waiter = batch; waiter != nullptr; waiter = waiter->next)
            {
                gathered.append(waiter->data, waiter->size);
            }
            written = write(context, gathered.data(), gathered.size());
            writes.fetch_add(1, std::memory_order_relaxed);
        }
        catch (...)
        {
            written = false;
        }
        for (Waiter* waiter = batch; waiter != nullptr;)
        {
            Waiter* const next = waiter->next;
            Finish(waiter, written ? kWritten : kFailed);
            waiter = next;
        }
        WakeSleepers();
        batch = nullptr;
    }
}

void GroupCommit::WakeSleepers()
{
    if (sleepers.load(std::memory_order_seq_cst) != 0)
    {
        // Taking the lock once orders this wake after any sleeper's last look at its state.
        AcquireSRWLockExclusive(&sleepLock);
        ReleaseSRWLockExclusive(&sleepLock);
        WakeAllConditionVariable(&woken);
    }
}

}  // namespace pagebridge
