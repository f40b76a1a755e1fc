#include "log/group_commit.h"

#include <new>

namespace pagebridge
{
namespace
{

// A waiter spins about as long as one write takes before it sleeps: waking a sleeper costs more.
constexpr int kSpins = 4000;
constexpr int kSpinsPerClaimLook = 128;

}  // namespace

GroupCommit::GroupCommit()
{
    InitializeSListHead(&pool);
}

GroupCommit::~GroupCommit()
{
    // Nobody commits any more, so every record, also one a terminated caller never gave back, is
    // free to go.
    for (Waiter* waiter = made.load(std::memory_order_acquire); waiter != nullptr;)
    {
        Waiter* const older = waiter->made;
        delete waiter;
        waiter = older;
    }
}

bool GroupCommit::Commit(const char* data, size_t size, WriteBatch write, void* context) noexcept
{
    if (size == 0)
    {
        return false;
    }
    uintptr_t seen = 0;
    // Nobody writes and nobody waits: this line goes out at once, straight from the caller's buffer.
    if (queue.compare_exchange_strong(seen, kWriting, std::memory_order_acquire, std::memory_order_relaxed))
    {
        const bool written = write(context, data, size);
        WriteAsWriter(1, write, context);
        return written;
    }
    Waiter* const self = AcquireWaiter(data, size);
    if (self == nullptr)
    {
        return false;
    }
    bool claimed = false;
    seen = queue.load(std::memory_order_relaxed);
    for (;;)
    {
        // Queued behind a writer, or, when none is at work, queued and taking the role at once.
        claimed = (seen & kWriting) == 0;
        self->next.store(reinterpret_cast<Waiter*>(seen & ~kWriting), std::memory_order_relaxed);
        if (queue.compare_exchange_weak(seen, reinterpret_cast<uintptr_t>(self) | kWriting,
                                        std::memory_order_acq_rel, std::memory_order_relaxed))
        {
            break;
        }
    }
    if (claimed)
    {
        WriteAsWriter(0, write, context);
    }
    else
    {
        if (LogSeams* const seam = seams.load(std::memory_order_acquire))
        {
            seam->Queued();
        }
        AwaitTurn(*self, write, context);
    }
    const bool written = self->state.load(std::memory_order_acquire) == kWritten;
    ReleaseWaiter(self);
    return written;
}

GroupCommit::Waiter* GroupCommit::AcquireWaiter(const char* data, size_t size) noexcept
{
    Waiter* waiter = nullptr;
    if (SLIST_ENTRY* const entry = InterlockedPopEntrySList(&pool))
    {
        waiter = reinterpret_cast<FreeLink*>(entry)->waiter;
    }
    else
    {
        waiter = new (std::nothrow) Waiter;
        if (waiter == nullptr)
        {
            return nullptr;
        }
        waiter->free.waiter = waiter;
        waiter->woken.reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
        if (!waiter->woken)
        {
            delete waiter;
            return nullptr;
        }
        // Listed before first use, so the destructor finds it whatever becomes of its caller.
        waiter->made = made.load(std::memory_order_relaxed);
        while (!made.compare_exchange_weak(waiter->made, waiter, std::memory_order_release,
                                           std::memory_order_relaxed))
        {
        }
        madeCount.fetch_add(1, std::memory_order_relaxed);
    }
    try
    {
        waiter->line.assign(data, size);
    }
    catch (...)
    {
        ReleaseWaiter(waiter);
        return nullptr;
    }
    waiter->state.store(kWaiting, std::memory_order_relaxed);
    waiter->sleeping.store(0, std::memory_order_relaxed);
    return waiter;
}

void GroupCommit::ReleaseWaiter(Waiter* waiter)
{
    InterlockedPushEntrySList(&pool, &waiter->free.entry);
}

bool GroupCommit::TryClaim()
{
    uintptr_t seen = queue.load(std::memory_order_acquire);
    while (seen != 0 && (seen & kWriting) == 0)
    {
        if (queue.compare_exchange_weak(seen, seen | kWriting, std::memory_order_acquire,
                                        std::memory_order_acquire))
        {
            return true;
        }
    }
    return false;
}

void GroupCommit::AwaitTurn(Waiter& self, WriteBatch write, void* context)
{
    for (;;)
    {
        for (int spin = 0; spin < kSpins; ++spin)
        {
            if (self.state.load(std::memory_order_acquire) != kWaiting)
            {
                return;
            }
            // The queue's word is every caller's to change: looked at now and then only, so the
            // spinners do not pull its cache line away from the writer and the arrivals.
            if (spin % kSpinsPerClaimLook == kSpinsPerClaimLook - 1 && TryClaim())
            {
                WriteAsWriter(0, write, context);
                return;
            }
            YieldProcessor();
        }
        // Announced before the last look, and the writer looks at the announcement after it
        // changes what this waiter waits for: one of the two sees the other.
        self.sleeping.store(1, std::memory_order_seq_cst);
        const bool unwritten = self.state.load(std::memory_order_seq_cst) == kWaiting;
        const bool writerAtWork = (queue.load(std::memory_order_seq_cst) & kWriting) != 0;
        if (unwritten && writerAtWork)
        {
            if (LogSeams* const seam = seams.load(std::memory_order_acquire))
            {
                seam->BeforeSleep();
            }
            WaitForSingleObject(self.woken.get(), INFINITE);
        }
        self.sleeping.store(0, std::memory_order_relaxed);
    }
}

GroupCommit::Waiter* GroupCommit::TakeWaiting()
{
    // The writer keeps its bit; the list comes newest first and is turned round.
    Waiter* newest =
        reinterpret_cast<Waiter*>(queue.exchange(kWriting, std::memory_order_acquire) & ~kWriting);
    Waiter* oldest = nullptr;
    while (newest != nullptr)
    {
        Waiter* const next = newest->next.load(std::memory_order_relaxed);
        newest->next.store(oldest, std::memory_order_relaxed);
        oldest = newest;
        newest = next;
    }
    return oldest;
}

void GroupCommit::Finish(Waiter* waiter, LONG state)
{
    // Once its state is set the waiter may return and its record go to another caller: a wake
    // that reaches the new caller only makes it look once more.
    waiter->state.store(state, std::memory_order_seq_cst);
    if (waiter->sleeping.load(std::memory_order_seq_cst) != 0)
    {
        SetEvent(waiter->woken.get());
    }
}

void GroupCommit::LeaveRole()
{
    uintptr_t seen = queue.load(std::memory_order_relaxed);
    while (!queue.compare_exchange_weak(seen, seen & ~kWriting, std::memory_order_seq_cst,
                                        std::memory_order_relaxed))
    {
    }
    // Every queued caller that sleeps is woken: any of them may be the one that cannot run. The
    // records stay in the pool, so a walk that meets one already written and reused is harmless;
    // it stops once another writer is at work, since that one wakes whom it writes for, and it is
    // bounded by the number of records in case reuse links them in a ring.
    LONG steps = madeCount.load(std::memory_order_relaxed);
    for (Waiter* waiter = reinterpret_cast<Waiter*>(seen & ~kWriting); waiter != nullptr && steps-- > 0;
         waiter = waiter->next.load(std::memory_order_relaxed))
    {
        if ((queue.load(std::memory_order_seq_cst) & kWriting) != 0)
        {
            return;
        }
        if (waiter->sleeping.load(std::memory_order_seq_cst) != 0)
        {
            SetEvent(waiter->woken.get());
        }
    }
}

void GroupCommit::WriteAsWriter(unsigned batches, WriteBatch write, void* context)
{
    for (;; ++batches)
    {
        if (LogSeams* const seam = seams.load(std::memory_order_acquire))
        {
            seam->BetweenBatches(batches);
        }
        uintptr_t seen = kWriting;
        // Nobody waits: the role ends here.
        if (queue.compare_exchange_strong(seen, 0, std::memory_order_release, std::memory_order_relaxed))
        {
            return;
        }
        if (batches >= kBatchesPerWriter)
        {
            // This caller has written enough for others.
            LeaveRole();
            return;
        }
        Waiter* const batch = TakeWaiting();
        bool written = false;
        try
        {
            gathered.clear();
            for (const Waiter* waiter = batch; waiter != nullptr;
                 waiter = waiter->next.load(std::memory_order_relaxed))
            {
                gathered.append(waiter->line);
            }
            written = write(context, gathered.data(), gathered.size());
        }
        catch (...)
        {
            written = false;
        }
        for (Waiter* waiter = batch; waiter != nullptr;)
        {
            Waiter* const next = waiter->next.load(std::memory_order_relaxed);
            Finish(waiter, written ? kWritten : kFailed);
            waiter = next;
        }
    }
}

}  // namespace pagebridge
