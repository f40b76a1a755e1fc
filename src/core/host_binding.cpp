#include "core/host_binding.h"

#include "pagebridge/exports.h"

namespace pagebridge
{

namespace
{

template <class Function>
Function FindHostExport(const char* name)
{
    // The executable's own module: the host that loaded us.
    return reinterpret_cast<Function>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(nullptr), name)));
}

}  // namespace

HostRoot* HostBinding::AcquireRoot()
{
    HostRoot* root = nullptr;
    if (const auto acquire = FindHostExport<AcquireHostRootFunction>(kAcquireHostRootName))
    {
        acquire(&root);
    }
    return root;
}

void HostBinding::ReleaseRoot(HostRoot** holder)
{
    HostRoot* const root = static_cast<HostRoot*>(
        InterlockedExchangePointer(reinterpret_cast<void* volatile*>(holder), nullptr));
    if (root == nullptr)
    {
        return;
    }
    if (const auto release = FindHostExport<ReleaseHostRootFunction>(kReleaseHostRootName))
    {
        release(root);
    }
}

void HostBinding::QueryRoot(GUID id, bool withContext, uint32_t context, void** out)
{
    HostRoot* root = AcquireRoot();
    if (IsLive(root))
    {
        // Only what lands in *out counts; the root's result code is not.
        if (withContext)
        {
            root->QueryContextService(id, out, context);
        }
        else
        {
            root->QueryService(id, out);
        }
    }
    ReleaseRoot(&root);
}

}  // namespace pagebridge
