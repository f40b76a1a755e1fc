/*
 * Makes listeners on the heap, each with one count of the set's own and a name built from prefix
 * and index, reads their counts back on request, and drops name and count at the end.
 */
#include "listener_set.h"

#include <string>

#include "subject_names.h"

using namespace pagebridge;

namespace hubtest
{

ListenerSet::ListenerSet(size_t count, const char* prefix)
{
    for (size_t i = 0; i < count; ++i)
    {
        Listener* const listener = new Listener;
        listener->AddRef();
        listeners.push_back(listener);
        NameSubject(static_cast<InterfaceTable*>(listener), prefix + std::to_string(i));
    }
}

ListenerSet::~ListenerSet()
{
    for (Listener* listener : listeners)
    {
        // Goes before Release, which may free the listener whose address the name belongs to.
        ForgetSubject(static_cast<InterfaceTable*>(listener));
        listener->Release();
    }
}

std::vector<LONG> ListenerSet::Counts() const
{
    std::vector<LONG> counts;
    for (const Listener* listener : listeners)
    {
        counts.push_back(listener->Count());
    }
    return counts;
}

}  // namespace hubtest
