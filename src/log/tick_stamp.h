// TickStamp: a tick count that only moves forward, compared with by any thread without a lock.
// A value member of its owner; any thread.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>

#include "base/lock.h"

namespace pagebridge
{

// It is kept in two 32-bit halves: a 64-bit atomic load costs an x87 round trip on this target,
// and the level test of every message must stay as cheap as two loads. Writers queue for
// storeLock; the high half is stored last with release order and read first with acquire order,
// so a reader sees the value stored last or an earlier one, never a later one: an early value
// only sends the reader on to the exact test.
class TickStamp
{
public:
    // Moves the stamp to tick, unless it is already there or later.
    void Store(ULONGLONG tick)
    {
        ScopedLock guard(storeLock);
        if (tick <= Load())
        {
            return;
        }
        low.store(static_cast<uint32_t>(tick), std::memory_order_relaxed);
        high.store(static_cast<uint32_t>(tick >> 32), std::memory_order_release);
    }

    // True while the tick, given in its halves, is before the stamp; the high half is read first:
    // on the way of every message.
    bool IsAfter(ULONG tickHigh, const volatile ULONG& tickLow) const
    {
        const uint32_t stampHigh = high.load(std::memory_order_acquire);
        if (tickHigh != stampHigh)
        {
            return tickHigh < stampHigh;
        }
        return tickLow < low.load(std::memory_order_relaxed);
    }

    // Back to 0, before every tick.
    void Reset()
    {
        ScopedLock guard(storeLock);
        high.store(0, std::memory_order_release);
        low.store(0, std::memory_order_relaxed);
    }

    ULONGLONG Value() const { return Load(); }

private:
    ULONGLONG Load() const
    {
        const uint32_t stampHigh = high.load(std::memory_order_acquire);
        const uint32_t stampLow = low.load(std::memory_order_relaxed);
        return (ULONGLONG{stampHigh} << 32) | stampLow;
    }

    std::atomic<uint32_t> high{0};
    std::atomic<uint32_t> low{0};
    Lockable storeLock;  // serialises Store; taken alone
};

}  // namespace pagebridge
