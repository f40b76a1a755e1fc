// One count of the hub, taken through the export and given back when the case ends.
#pragma once

#include <windows.h>

#include "abi_check.h"
#include "harness.h"

namespace hubabi
{

class HubCount
{
public:
    HubCount()
    {
        ABI_CHECK_EQ(acquireHub(&hub), S_OK);
        ABI_CHECK(hub != nullptr);
    }
    HubCount(const HubCount&) = delete;
    HubCount& operator=(const HubCount&) = delete;
    ~HubCount()
    {
        if (hub != nullptr)
        {
            ABI_CHECK_EQ(releaseHub(hub), S_OK);
        }
    }
    HubSlots* operator->() const { return Slots(hub); }
    HubSlots* get() const { return Slots(hub); }
    bool Ready() const { return hub != nullptr; }
    LONG Count() const { return FieldsOf(hub).refCount; }

private:
    pagebridge::EventHub* hub = nullptr;
};

}  // namespace hubabi
