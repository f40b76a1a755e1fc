// GroupCommit: lines from many threads reach the file in as few writes as possible, and each
// caller returns only once its own line has been handed to the system.
//
// The first caller that finds no write going on becomes the writer: it writes its own line at
// once, straight from its buffer, then everything that queued up meanwhile, one write per batch.
// A caller that arrives during a write queues its line (which stays in its own buffer) and waits
// until a writer has written it. After a few batches the writer hands its role to the newest
// caller of the next batch, so that nobody writes for the others for long.
//
// The queue is one atomic word: the newest waiting caller, with the low bit set while a writer is
// at work. Taking the role and leaving it when nobody waits cost one interlocked operation each,
// which keeps a lone writer's line as cheap as its write.
//
// Threading: any thread. The write function is called by one thread at a time, in the order the
// lines were queued, and never with a lock of this class held.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace pagebridge
{

class GroupCommit
{
public:
    // Writes size bytes of data to wherever context leads; true when all of them were written.
    // Must not throw.
    using WriteBatch = bool (*)(void* context, const char* data, size_t size);

    GroupCommit() = default;
    GroupCommit(const GroupCommit&) = delete;
    GroupCommit& operator=(const GroupCommit&) = delete;

    // True when the write that carried the line took all of its bytes. False also when there was
    // no memory to gather a batch; its lines are then not written.
    bool Commit(const char* data, size_t size, WriteBatch write, void* context) noexcept;

    // The number of writes done so far, for tests and figures.
    unsigned long Writes() const { return writes.load(std::memory_order_relaxed); }

private:
    enum State : LONG
    {
        kWaiting,
        kWritten,
        kFailed,
        kWriter,  // the role was handed over, with the batch in handed
    };

    struct alignas(8) Waiter
    {
        const char* data;
        size_t size;
        Waiter* next = nullptr;    // the caller queued before this one
        Waiter* handed = nullptr;  // with kWriter: the batch to write, oldest first
        std::atomic<LONG> state{kWaiting};
    };

    // As the writer: writes batch (oldest first, may be null), then what waits, until nobody
    // waits or the role is handed on.
    void WriteAsWriter(Waiter* batch, WriteBatch write, void* context);
    // Takes every waiting caller, oldest first; null when none waits.
    Waiter* TakeWaiting();
    void Finish(Waiter* waiter, LONG state);
    void AwaitTurn(Waiter& self);
    void WakeSleepers();

    static constexpr uintptr_t kWriting = 1;
    std::atomic<uintptr_t> queue{0};  // newest waiter | kWriting
    std::string gathered;             // the writer's batch; touched by the writer only
    std::atomic<unsigned long> writes{0};

    // Waiters that gave up spinning sleep here.
    SRWLOCK sleepLock = SRWLOCK_INIT;
    CONDITION_VARIABLE woken = CONDITION_VARIABLE_INIT;
    std::atomic<LONG> sleepers{0};
};

}  // namespace pagebridge
