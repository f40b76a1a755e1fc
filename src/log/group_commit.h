// GroupCommit: lines from many threads reach the file in as few writes as possible, and each
// caller returns only once its own line has been handed to the system.
//
// The first caller that finds no write going on becomes the writer: it writes its own line at
// once, straight from its buffer, then everything that queued up meanwhile, oldest first, one
// write per batch. A caller that arrives during a write queues a copy of its line and waits until
// a writer has written it.
//
// The writer's role is never handed to a chosen thread, since that thread may be suspended (a
// debugger, a sampling profiler) or gone. After a few batches the writer leaves the role with the
// lines still queued and wakes their callers; the role then goes to whoever runs and finds work:
// a waiter that sees its line unwritten and no writer at work, or the next caller to arrive. A
// queued caller that is suspended or terminated therefore stalls nobody but itself, and its line
// is still written from the copy. Only a thread stopped inside a write, holding the role, holds
// up the others, as the holder of a lock would.
//
// The queue is one atomic word: the newest waiting caller, with the low bit set while a writer is
// at work. Taking the role and leaving it when nobody waits cost one interlocked operation each,
// which keeps a lone writer's line as cheap as its write. A waiter's record comes from a pool the
// GroupCommit owns and frees only when it goes, and each record sleeps on an event of its own, so
// no thread's stack is ever linked into shared state: a terminated waiter leaves nothing behind
// that another thread could touch.
//
// Threading: any thread. The write function is called by one thread at a time, in the order the
// lines were queued, and never with a lock of this class held.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/unique_handle.h"
#include "log/log_seams.h"

namespace pagebridge
{

class GroupCommit
{
public:
    // Writes size bytes of data to wherever context leads; true when all of them were written.
    // Must not throw.
    using WriteBatch = bool (*)(void* context, const char* data, size_t size);

    // After this many batches a writer leaves its role to whoever runs.
    static constexpr unsigned kBatchesPerWriter = 4;

    GroupCommit();
    ~GroupCommit();
    GroupCommit(const GroupCommit&) = delete;
    GroupCommit& operator=(const GroupCommit&) = delete;

    // True when the write that carried the line took all of its bytes. False also when there was
    // no memory to queue the line or gather a batch; that line is then not written.
    bool Commit(const char* data, size_t size, WriteBatch write, void* context) noexcept;

private:
    friend class LogTestAccess;

    enum State : LONG
    {
        kWaiting,
        kWritten,
        kFailed,
    };

    struct Waiter;
    // The link of the pool's free list, which the system wants aligned and first.
    struct alignas(MEMORY_ALLOCATION_ALIGNMENT) FreeLink
    {
        SLIST_ENTRY entry;
        Waiter* waiter;
    };
    struct alignas(8) Waiter
    {
        FreeLink free;
        // In the queue: the caller queued before this one; in a batch: the next one, oldest
        // first. Atomic because a writer that leaves its role walks the queue while a new writer
        // may be turning it round.
        std::atomic<Waiter*> next{nullptr};
        Waiter* made = nullptr;  // the record made before this one, for the destructor
        std::string line;        // the caller's copy; its buffer is kept for the next use
        std::atomic<LONG> state{kWaiting};
        std::atomic<LONG> sleeping{0};  // set while the caller may be waiting on woken
        UniqueHandle woken;             // auto-reset
    };

    // A record of the pool holding a copy of the line; null when there is no memory for one.
    Waiter* AcquireWaiter(const char* data, size_t size) noexcept;
    void ReleaseWaiter(Waiter* waiter);
    // As the writer: writes what waits, until nobody waits or the role is left to others.
    // batches counts what this writer has written already.
    void WriteAsWriter(unsigned batches, WriteBatch write, void* context);
    // Waits until the line is written, taking the role on the way when nobody else writes.
    void AwaitTurn(Waiter& self, WriteBatch write, void* context);
    // Takes the role when lines wait and nobody writes them.
    bool TryClaim();
    // Leaves the role with lines still queued, and wakes their callers so that one that runs
    // takes it.
    void LeaveRole();
    // Takes every waiting caller, oldest first; null when none waits.
    Waiter* TakeWaiting();
    void Finish(Waiter* waiter, LONG state);

    static constexpr uintptr_t kWriting = 1;
    std::atomic<uintptr_t> queue{0};     // newest waiter | kWriting
    std::string gathered;                // the writer's batch; touched by the writer only
    SLIST_HEADER pool;                   // records not in use
    std::atomic<Waiter*> made{nullptr};  // every record made, newest first
    std::atomic<LONG> madeCount{0};
    std::atomic<LogSeams*> seams{nullptr};
};

}  // namespace pagebridge
