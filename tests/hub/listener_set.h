// Counted listeners for the hub's tests, named L0, L1, ... (or with another prefix), each holding
// the test's own count, so that what the hub or a Topic holds shows in Counts.
#pragma once

#include <windows.h>

#include <vector>

#include "pagebridge/object_model.h"

namespace hubtest
{

class Listener : public pagebridge::InterfaceTable
{
public:
    LONG Count() const { return refCount; }
};

// Listeners named L0, L1, ... (or with another prefix), each holding the test's own count.
class ListenerSet
{
public:
    explicit ListenerSet(size_t count, const char* prefix = "L");
    ListenerSet(const ListenerSet&) = delete;
    ListenerSet& operator=(const ListenerSet&) = delete;
    ~ListenerSet();

    Listener* operator[](size_t index) const { return listeners[index]; }
    size_t Size() const { return listeners.size(); }
    // 1 each while nothing else holds them.
    std::vector<LONG> Counts() const;

private:
    std::vector<Listener*> listeners;
};

}  // namespace hubtest
