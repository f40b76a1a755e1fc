// One provider of the module, holding the case's count, with its journal read back by name.
// Main thread only.
#pragma once

#include <windows.h>

#include <cstdint>

#include "harness.h"
#include "hub_abi_support.h"
#include "provider_module.h"

namespace hubabi
{

class Provider
{
public:
    Provider(ProviderModule& module, const GUID& service, uint32_t options = kStandard);
    Provider(const Provider&) = delete;
    Provider& operator=(const Provider&) = delete;
    ~Provider() { Reset(); }

    // The query interface: what the hub is given.
    InterfaceTable* get() const { return object; }
    // What the provider answers for its service id, or null.
    void* ServiceInterface() const { return serviceInterface; }
    LONG Count() const { return object->Count(); }
    void Reset();

    // The calls the provider received since the last Take, one line each, subjects by name.
    Lines Take() const;

private:
    ProviderModule& module;
    InterfaceTable* object = nullptr;
    void* serviceInterface = nullptr;
};

// Walks the provider's listeners through the slots of its EventSource, as another module would.
Lines WalkThroughSlots(const Provider& provider, uint32_t key);

}  // namespace hubabi
