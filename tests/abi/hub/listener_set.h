// Listeners: objects of the model that answer nothing, named L0, L1, ... (or another prefix),
// each with one count of the set's own until the set goes. Main thread only.
#pragma once

#include <windows.h>

#include <vector>

#include "harness.h"
#include "hub_abi_support.h"

namespace hubabi
{

class ListenerSet
{
    class Listener : public InterfaceTable
    {};

public:
    explicit ListenerSet(size_t count, const char* prefix = "L")
    {
        for (size_t i = 0; i < count; ++i)
        {
            Listener* const listener = new Listener;
            listener->AddRef();
            Name(static_cast<InterfaceTable*>(listener), Numbered(prefix, i));
            listeners.push_back(listener);
        }
    }
    ListenerSet(const ListenerSet&) = delete;
    ListenerSet& operator=(const ListenerSet&) = delete;
    ~ListenerSet()
    {
        for (Listener* listener : listeners)
        {
            listener->Release();
        }
    }

    InterfaceTable* operator[](size_t index) const { return listeners[index]; }
    // 1 each while nothing but this set holds them.
    CountList Counts() const
    {
        CountList counts;
        for (Listener* listener : listeners)
        {
            counts.push_back(listener->Count());
        }
        return counts;
    }

private:
    std::vector<Listener*> listeners;
};

}  // namespace hubabi
