#include "core/host_binding.h"

#include "pagebridge/exports.h"

namespace pagebridge::host
{

namespace
{

template <class Function>
Function FindHostExport(const char* name)
{
    // The executable's own module: the host that loaded us.
    return FindExport<Function>(GetModuleHandleW(nullptr), name);
}

}  // namespace

HostRoot* AcquireRoot()
{
    HostRoot* root = nullptr;
    if (const auto acquire = FindHostExport<AcquireHostRootFunction>(kAcquireHostRootName))
    {
        acquire(&root);
    }
    return root;
}

void ReleaseRoot(HostRoot** holder)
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

void QueryRoot(GUID id, bool withContext, uint32_t context, void** out)
{
    const UniqueHostRoot root(AcquireRoot());
    if (!IsLive(root.get()))
    {
        return;
    }
    // Only what lands in *out counts; the root's result code is not.
    if (withContext)
    {
        root.get()->QueryContextService(id, out, context);
    }
    else
    {
        root.get()->QueryService(id, out);
    }
}

}  // namespace pagebridge::host
