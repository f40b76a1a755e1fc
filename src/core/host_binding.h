// The host binding, the functions of namespace host: how the library reaches the host's services.
//
// The host executable exports AcquireHostRoot and ReleaseHostRoot. Every lookup finds them anew,
// acquires the root, asks it for the service and gives the root back; nothing is cached, so any
// thread may call. The returned holder owns exactly the count the root added. A UniqueHostRoot
// holds a root that a caller keeps for longer, and gives it back when it goes.
#pragma once

#include <windows.h>

#include <cstdint>

#include "base/unique_handle.h"
#include "pagebridge/host.h"
#include "pagebridge/interface_id.h"
#include "pagebridge/interface_ptr.h"

namespace pagebridge
{

namespace host
{

// The step under GetService: acquires the root, asks it for id (with context when withContext)
// into *out, and gives the root back. *out is left alone when no live root answers.
void QueryRoot(GUID id, bool withContext, uint32_t context, void** out);

template <class Service>
InterfacePtr<Service> GetService(const InterfaceId& id)
{
    InterfacePtr<Service> service;
    QueryRoot(id.Guid(), false, 0, service.PutVoid());
    return service;
}

// The service that belongs to the context value; the value reaches the root unchanged.
template <class Service>
InterfacePtr<Service> GetService(const InterfaceId& id, uint32_t context)
{
    InterfacePtr<Service> service;
    QueryRoot(id.Guid(), true, context, service.PutVoid());
    return service;
}

// Calls the host's AcquireHostRoot; null when the export is missing or fills in nothing.
HostRoot* AcquireRoot();

// Empties *holder and gives a non-null root back through the host's ReleaseHostRoot.
void ReleaseRoot(HostRoot** holder);

}  // namespace host

// A root from AcquireRoot, live or not, goes back through ReleaseRoot; null is no root.
struct HostRootTraits
{
    using Type = HostRoot*;
    static HostRoot* Invalid() { return nullptr; }
    static void Close(HostRoot* root) { host::ReleaseRoot(&root); }
};

using UniqueHostRoot = UniqueAny<HostRootTraits>;

}  // namespace pagebridge
