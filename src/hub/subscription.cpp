/*
 * Turns a subscription's kind into the matching EventSource call, passing the key only for the
 * keyed kinds. AddTo and RemoveFrom work on any EventSource; RemoveFromPending works on a Topic,
 * where a listener's count has to come out unreleased so that the caller can let it go after its
 * locks.
 */
#include "hub/subscription.h"

namespace pagebridge::hub
{

HRESULT Subscription::AddTo(EventSource& source) const
{
    switch (kind)
    {
        case Kind::Listener:
            return source.AddListener(AsListener());
        case Kind::KeyedListener:
            return source.AddKeyedListener(AsListener(), key);
        case Kind::Window:
            return source.AddWindow(AsWindow());
        case Kind::KeyedWindow:
            return source.AddKeyedWindow(AsWindow(), key);
    }
    return E_FAIL;
}

HRESULT Subscription::RemoveFrom(EventSource& source) const
{
    switch (kind)
    {
        case Kind::Listener:
            return source.RemoveListener(AsListener());
        case Kind::KeyedListener:
            return source.RemoveKeyedListener(AsListener(), key);
        case Kind::Window:
            return source.RemoveWindow(AsWindow());
        case Kind::KeyedWindow:
            return source.RemoveKeyedWindow(AsWindow(), key);
    }
    return E_FAIL;
}

HRESULT Subscription::RemoveFromPending(Topic& topic, ForeignRef<InterfaceTable>* released) const
{
    switch (kind)
    {
        // The result is S_OK whatever the detach returns.
        case Kind::Listener:
            // The count the entry held, handed over as it is.
            *released = ForeignRef<InterfaceTable>(topic.DetachListener(AsListener()));
            return S_OK;
        case Kind::KeyedListener:
            *released = ForeignRef<InterfaceTable>(topic.DetachKeyedListener(AsListener(), key));
            return S_OK;
        case Kind::Window:
        case Kind::KeyedWindow:
            // A window is a bare handle with no count, so released stays untouched and the Topic
            // serves as a plain EventSource.
            return RemoveFrom(topic);
    }
    return E_FAIL;
}

}  // namespace pagebridge::hub
