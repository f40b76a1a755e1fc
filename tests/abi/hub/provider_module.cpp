/*
 * Loads the provider DLL from beside the host, looks up its exports and attaches to the hub;
 * destruction detaches before it unloads. Ready turns true only once every export was found and
 * attach returned S_OK, so a case checks it before calling through the pointers.
 */
#include "provider_module.h"

#include "abi_check.h"
#include "abi_host.h"
#include "harness.h"

using abihost::BesideHost;
using abihost::FindExport;

namespace hubabi
{

ProviderModule::ProviderModule()
{
    module = LoadLibraryW(BesideHost(L"abi_provider.dll").c_str());
    if (!ABI_CHECK(module != nullptr))
    {
        return;
    }
    attach = FindExport<AttachFunction>(module, kAttachName);
    detach = FindExport<DetachFunction>(module, kDetachName);
    create = FindExport<CreateFunction>(module, kCreateName);
    takeCalls = FindExport<TakeCallsFunction>(module, kTakeCallsName);
    setAnswer = FindExport<SetAnswerFunction>(module, kSetAnswerName);
    setLive = FindExport<SetLiveFunction>(module, kSetLiveName);
    adopt = FindExport<AdoptFunction>(module, kAdoptName);
    notify = FindExport<NotifyFunction>(module, kNotifyName);
    walk = FindExport<WalkFunction>(module, kWalkName);
    const bool complete = attach != nullptr && detach != nullptr && create != nullptr &&
                          takeCalls != nullptr && setAnswer != nullptr && setLive != nullptr &&
                          adopt != nullptr && notify != nullptr && walk != nullptr;
    if (ABI_CHECK(complete))
    {
        attached = ABI_CHECK_EQ(attach(&hub), S_OK);
    }
}

ProviderModule::~ProviderModule()
{
    if (module == nullptr)
    {
        return;
    }
    // detach reports how many objects are still alive. A module that never attached counts as
    // having none and is unloaded, without a call through a detach pointer that may be null.
    const LONG alive = attached ? detach() : 0;
    if (ABI_CHECK_EQ(alive, 0))
    {
        FreeLibrary(module);
    }
}

}  // namespace hubabi
