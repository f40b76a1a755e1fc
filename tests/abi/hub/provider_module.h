// abi_provider.dll, loaded for the length of a case with its exports and a count of the hub of
// its own (taken through the DLL's export, as a module of another vendor would). Main thread only.
#pragma once

#include <windows.h>

#include "hub_abi_support.h"

namespace hubabi
{

class ProviderModule
{
public:
    ProviderModule();
    ProviderModule(const ProviderModule&) = delete;
    ProviderModule& operator=(const ProviderModule&) = delete;
    // Every provider the case made must be gone by now; a module whose objects live on stays
    // loaded rather than leave the hub with pointers into unloaded code.
    ~ProviderModule();

    bool Ready() const { return attached; }
    // The pointer the module's own acquire of the hub got.
    void* Hub() const { return hub; }

    AttachFunction attach = nullptr;
    DetachFunction detach = nullptr;
    CreateFunction create = nullptr;
    TakeCallsFunction takeCalls = nullptr;
    SetAnswerFunction setAnswer = nullptr;
    SetLiveFunction setLive = nullptr;
    AdoptFunction adopt = nullptr;
    NotifyFunction notify = nullptr;
    WalkFunction walk = nullptr;

private:
    HMODULE module = nullptr;
    bool attached = false;
    void* hub = nullptr;
};

}  // namespace hubabi
