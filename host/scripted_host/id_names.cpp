/*
 * Turns ids into readable text for reports, by a linear search of a fixed table or by formatting
 * the id itself.
 */
#include "id_names.h"

#include <cstdio>
#include <utility>

#include "pagebridge/pagebridge.h"

using namespace pagebridge;

namespace scripted
{

const char* KnownIdName(const GUID& id)
{
    static const std::pair<GUID, const char*> kNames[] = {
        {PluginControlServiceId, "PluginControlService"},
        {HostCommandServiceId, "HostCommandService"},
        {PageServiceId, "PageService"},
        {ThresholdServiceId, "ThresholdService"},
        {TextServiceId, "TextService"},
        {RequestServiceId, "RequestService"},
        {ModuleId, "ModuleId"},
        {PluginInterfaceId, "PluginInterface"},
    };
    const InterfaceId key(id);
    for (const auto& [known, name] : kNames)
    {
        // Both sides are wrapped in InterfaceId so that its equality operator decides the match;
        // the first matching entry wins.
        if (InterfaceId(known) == key)
        {
            return name;
        }
    }
    return nullptr;
}

std::string IdText(const GUID& id)
{
    InterfaceId text(id);
    char narrow[InterfaceId::kTextLength];
    // %ls converts the wide text to narrow characters, and snprintf terminates the result within
    // the array.
    std::snprintf(narrow, sizeof narrow, "%ls", text.Text());
    return narrow;
}

}  // namespace scripted
