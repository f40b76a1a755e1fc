#include "hub/query_event_source.h"

#include "pagebridge/ids.h"

namespace pagebridge::hub
{

ForeignRef<EventSource> QueryEventSource(InterfaceTable* object)
{
    void* answer = nullptr;
    if (IsLive(object) && object->QueryInterface(EventSourceId, &answer) == S_OK && answer != nullptr)
    {
        // The answer carries the count the owner keeps.
        return ForeignRef<EventSource>(static_cast<EventSource*>(answer));
    }
    return ForeignRef<EventSource>();
}

}  // namespace pagebridge::hub
