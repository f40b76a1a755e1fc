// How other modules of the process reach the hub: AcquireEventHub and ReleaseEventHub.
#include <windows.h>

#include "base/guard.h"
#include "hub/event_hub.h"
#include "hub/hub_messages.h"
#include "log/log_message.h"

namespace pagebridge::hub
{

HRESULT AcquireProcessHub(pagebridge::EventHub** hub)
{
    if (hub == nullptr)
    {
        return E_FAIL;
    }
    return pagebridge::Guarded(E_FAIL, [hub] {
        pagebridge::EventHub* local = nullptr;
        // Only the pointer decides: a failure leaves it empty.
        EventHub::GetInstance(&local);
        EventHub* const instance = local != nullptr ? EventHub::FromInterface(local) : nullptr;
        if (instance == nullptr || !pagebridge::IsLive(local))
        {
            if (local != nullptr)
            {
                EventHub::ReleaseInstance(local);
            }
            return E_FAIL;
        }
        *hub = local;
        // The caller's count is taken before the local one goes, so this never destroys.
        instance->AddCount();
        pagebridge::EventHub* const given = static_cast<pagebridge::EventHub*>(
            InterlockedExchangePointer(reinterpret_cast<void* volatile*>(&local), nullptr));
        EventHub::ReleaseInstance(given);
        return S_OK;
    });
}

// Never destroys and takes no lock: the hub lives while the module is loaded. A release past zero is
// refused, or the next AcquireEventHub would give its local count back to zero.
HRESULT ReleaseProcessHub(pagebridge::EventHub* hub)
{
    if (hub == nullptr)
    {
        return E_FAIL;
    }
    EventHub* const instance = EventHub::FromInterface(hub);
    if (instance == nullptr)
    {
        return E_FAIL;
    }
    if (!instance->LowerCount())
    {
        pagebridge::LogMessage(pagebridge::hub::HubOverReleasedText);
        return E_FAIL;
    }
    return S_OK;
}

}  // namespace pagebridge::hub
