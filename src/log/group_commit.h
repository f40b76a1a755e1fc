// GroupCommit: lines from many threads reach the file in as few writes as possible, and each
// caller returns only once its own line has been handed to the system.
//
// The first caller that finds no write going on becomes the writer: it writes its own line at
// once, then everything that queued up while it wrote, one write per batch. Callers that arrive
// during a write append their line to the waiting batch and sleep until a writer has written it.
// A writer hands the role on after a few batches, so that no caller writes for others for long.
//
// Threading: any thread. The queue's lock is taken alone and never held across a write; the
// write function is called by one thread at a time, in the order the lines were queued.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>

namespace pagebridge
{

class GroupCommit
{
public:
    // Writes size bytes of data to wherever context leads; true when all of them were written.
    using WriteBatch = bool (*)(void* context, const char* data, size_t size);

    GroupCommit() = default;
    GroupCommit(const GroupCommit&) = delete;
    GroupCommit& operator=(const GroupCommit&) = delete;

    // True when the batch that carried the line was written whole. False also when there was no
    // memory to queue it; the line is then not written at all.
    bool Commit(const char* data, size_t size, WriteBatch write, void* context) noexcept;

    // The number of writes done so far; for tests and figures.
    unsigned long Writes() const { return writes; }

private:
    struct Waiter
    {
        Waiter* next = nullptr;
        bool done = false;
        bool written = false;
    };

    // Writes the waiting batches as the writer, with the lock held on entry and on return.
    void WriteWaiting(WriteBatch write, void* context);

    SRWLOCK lock = SRWLOCK_INIT;                  // guards everything below
    CONDITION_VARIABLE written = CONDITION_VARIABLE_INIT;  // a batch was written, or the role is free
    bool writing = false;                         // a writer is at work
    std::string waiting;                          // the bytes of the waiting lines, in order
    std::string batch;                            // the batch being written; kept for its capacity
    Waiter* first = nullptr;                      // the callers whose lines are in waiting
    Waiter* last = nullptr;
    unsigned long writes = 0;
};

}  // namespace pagebridge
