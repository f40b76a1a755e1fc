// QueryEventSource: how the hub reaches a provider's subscriptions and windows, through the
// EventSource the provider answers for EventSourceId. Called with no lock of the hub held.
#pragma once

#include "hub/foreign_ref.h"
#include "pagebridge/event_hub.h"

namespace pagebridge::hub
{

// The EventSource behind object (its QueryInterface(EventSourceId)), owned; empty when object is
// null or not live, or has none.
ForeignRef<EventSource> QueryEventSource(InterfaceTable* object);

}  // namespace pagebridge::hub
