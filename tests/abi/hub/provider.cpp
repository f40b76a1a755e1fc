/*
 * Makes a provider through the module's create export, keeps one count of it until Reset, and
 * splits the module's text journal into lines with their subjects renamed. The slot walk queries
 * the EventSource anew, and its own calls land in the same journal, so a case takes them
 * afterwards.
 */
#include "provider.h"

#include <string>
#include <vector>

#include "abi_check.h"

namespace hubabi
{

Provider::Provider(ProviderModule& module, const GUID& service, uint32_t options) : module(module)
{
    ABI_CHECK_EQ(module.create(service, options, &object), S_OK);
    if (object != nullptr && object->QueryInterface(service, &serviceInterface) == S_OK)
    {
        // Kept for comparison only: the count goes back at once, so Count starts at 1, held
        // through object.
        static_cast<Service*>(serviceInterface)->Release();
    }
    // Clears the query just made from the journal.
    Take();
}

void Provider::Reset()
{
    if (object != nullptr)
    {
        object->Release();
        object = nullptr;
    }
}

Lines Provider::Take() const
{
    Lines lines;
    if (object == nullptr)
    {
        return lines;
    }
    std::vector<char> buffer(1 << 16);
    module.takeCalls(object, buffer.data(), static_cast<uint32_t>(buffer.size()));
    std::string line;
    for (const char* c = buffer.data(); *c != '\0'; ++c)
    {
        if (*c == '\n')
        {
            lines.push_back(Rename(line));
            line.clear();
        }
        else
        {
            line += *c;
        }
    }
    return lines;
}

Lines WalkThroughSlots(const Provider& provider, uint32_t key)
{
    void* answer = nullptr;
    if (provider.get()->QueryInterface(pagebridge::EventSourceId, &answer) != S_OK || answer == nullptr)
    {
        return {"no EventSource"};
    }
    EventSourceSlots* const source = reinterpret_cast<EventSourceSlots*>(answer);
    Lines walked;
    ListenerCursor cursor = {};
    HRESULT step =
        key == kNoKey ? source->BeginListeners(&cursor) : source->BeginKeyedListeners(&cursor, key);
    // Any result but S_OK ends the walk, a refused begin included. One listener takes two steps,
    // the second to find the end.
    while (step == S_OK)
    {
        InterfaceTable* listener = nullptr;
        step = key == kNoKey ? source->NextListener(&cursor, &listener)
                             : source->NextKeyedListener(&cursor, &listener, key);
        if (step == S_OK && listener != nullptr)
        {
            walked.push_back(NameOf(listener));
        }
    }
    static_cast<EventSource*>(answer)->Release();
    return walked;
}

}  // namespace hubabi
