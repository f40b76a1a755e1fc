/*
 * Holds subscriptions for ids without a provider and lets a newly registered provider take them
 * over without being overtaken. Add and Remove work on an id's Topic under topicsLock; Take and
 * TakeForAdoption move it out to the caller. While its subscriptions are moved, an entry in
 * adoptions gives other threads a wait, until EndAdoption removes the entry and sets its event.
 */
#include "hub/pending_topics.h"

#include <new>
#include <utility>

#include "base/guard.h"

namespace pagebridge::hub
{

void DestroyTopic::operator()(Topic* topic) const noexcept
{
    GuardedVoid([topic] { delete topic; });
}

void PendingTopics::AdoptionWait::Wait() const
{
    if (done)
    {
        WaitForSingleObject(done.get(), INFINITE);
    }
    else
    {
        Sleep(1);
    }
}

PendingTopics::~PendingTopics()
{
    // release() gives up each pointer without running DestroyTopic, so the map's own destruction
    // deletes no Topic and releases no listener.
    for (auto& [id, topic] : topics)
    {
        static_cast<void>(topic.release());
    }
}

Topic* PendingTopics::TopicFor(const InterfaceId& name)
{
    const auto found = topics.find(name);
    if (found != topics.end())
    {
        return found->second.get();
    }
    PendingTopic topic(new (std::nothrow) Topic);
    if (topic == nullptr)
    {
        return nullptr;
    }
    Topic* const made = topic.get();
    // A Topic that cannot be stored goes again at once; it holds nothing yet.
    return Guarded<Topic*>(nullptr, [&] {
        topics.emplace(name, std::move(topic));
        return made;
    });
}

PendingTopic PendingTopics::TakeEntry(Topics::iterator pending)
{
    // Moved out before the erase, which would otherwise destroy the Topic under topicsLock.
    PendingTopic topic = std::move(pending->second);
    topics.erase(pending);
    return topic;
}

HRESULT PendingTopics::Add(const InterfaceId& name, const Subscription& subscription)
{
    ScopedLock lock(topicsLock);
    Topic* const topic = TopicFor(name);
    return topic == nullptr ? E_FAIL : subscription.AddTo(*topic);
}

HRESULT PendingTopics::Remove(const InterfaceId& name, const Subscription& subscription,
                              ForeignRef<InterfaceTable>* released, PendingTopic* emptied)
{
    ScopedLock lock(topicsLock);
    // Removing makes no Topic, and one it leaves empty goes.
    const auto found = topics.find(name);
    if (found == topics.end())
    {
        return E_FAIL;
    }
    Topic* const topic = found->second.get();
    const HRESULT result = subscription.RemoveFromPending(*topic, released);
    // Checked whatever the removal returned. The caller passes emptied empty: assigning over a
    // Topic would destroy that one under the lock.
    if (topic->IsEmpty())
    {
        *emptied = TakeEntry(found);
    }
    return result;
}

PendingTopics::AdoptionWait PendingTopics::AdoptionOnAnotherThread(const InterfaceId& name)
{
    AdoptionWait wait;
    ScopedLock lock(topicsLock);
    const auto running = adoptions.find(name);
    // The adopting thread gets an empty wait; waiting would block the very move that ends in
    // SetEvent.
    if (running != adoptions.end() && running->second.thread != GetCurrentThreadId())
    {
        wait.underWay = true;
        // The duplicate outlives the entry's own handle. If it cannot be made, underWay stays true
        // and Wait falls back to its short sleep.
        if (!DuplicateHandle(GetCurrentProcess(), running->second.done.get(), GetCurrentProcess(),
                             wait.done.put(), 0, FALSE, DUPLICATE_SAME_ACCESS))
        {
            *wait.done.put() = nullptr;
        }
    }
    return wait;
}

PendingTopic PendingTopics::Take(const InterfaceId& name)
{
    ScopedLock lock(topicsLock);
    const auto pending = topics.find(name);
    return pending == topics.end() ? PendingTopic() : TakeEntry(pending);
}

PendingTopic PendingTopics::TakeForAdoption(const InterfaceId& name, bool registered, bool* adopting)
{
    ScopedLock lock(topicsLock);
    const auto found = topics.find(name);
    if (found == topics.end())
    {
        return PendingTopic();
    }
    // Only a provider that now takes the routing can be overtaken; without an event to wait on,
    // nothing waits.
    if (registered)
    {
        // adopting is written only on this path, so the caller sets it to false first. The event
        // is manual-reset: one SetEvent releases every waiter, even one that starts waiting later.
        // If name already has an adoption, emplace refuses and adopting becomes false.
        Adoption made;
        made.thread = GetCurrentThreadId();
        *made.done.put() = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        *adopting = made.done && adoptions.emplace(name, std::move(made)).second;
    }
    return TakeEntry(found);
}

void PendingTopics::EndAdoption(const InterfaceId& name)
{
    UniqueHandle done;
    {
        ScopedLock lock(topicsLock);
        // The entry is taken to exist, so call this only after adopting came back true. It goes
        // before the event is set, so a woken waiter that asks again does not find it.
        const auto running = adoptions.find(name);
        done = std::move(running->second.done);
        adoptions.erase(running);
    }
    SetEvent(done.get());
}

bool PendingTopics::Has(const InterfaceId& name)
{
    ScopedLock lock(topicsLock);
    return topics.find(name) != topics.end();
}

}  // namespace pagebridge::hub
