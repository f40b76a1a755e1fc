#include "provider_module.h"

#include "abi_check.h"
#include "harness.h"

namespace hubabi
{

ProviderModule::ProviderModule()
{
    module = LoadLibraryW(BesideHost(L"abi_provider.dll").c_str());
    if (!ABI_CHECK(module != nullptr))
    {
        return;
    }
    attach = Export<AttachFunction>(module, kAttachName);
    detach = Export<DetachFunction>(module, kDetachName);
    create = Export<CreateFunction>(module, kCreateName);
    takeCalls = Export<TakeCallsFunction>(module, kTakeCallsName);
    setAnswer = Export<SetAnswerFunction>(module, kSetAnswerName);
    setLive = Export<SetLiveFunction>(module, kSetLiveName);
    adopt = Export<AdoptFunction>(module, kAdoptName);
    notify = Export<NotifyFunction>(module, kNotifyName);
    walk = Export<WalkFunction>(module, kWalkName);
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
    const LONG alive = attached ? detach() : 0;
    if (ABI_CHECK_EQ(alive, 0))
    {
        FreeLibrary(module);
    }
}

}  // namespace hubabi
