// The ids the plug-in hands the host, as the host's reports name them.
#pragma once

#include <windows.h>

#include <string>

namespace scripted
{

// The name of a service id, ModuleId or PluginInterfaceId; null for any other id.
const char* KnownIdName(const GUID& id);

// The id in registry form, "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
std::string IdText(const GUID& id);

}  // namespace scripted
