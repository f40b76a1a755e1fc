// The plug-in's start: binds to the host, offers the host its handler and registers the command.
#pragma once

#include <windows.h>

namespace pagebridge
{

// InitializePlugin, the DLL's export: S_OK once the host has been offered what it accepts; E_FAIL
// when there is no live host root, the host blocks the module or refuses its handler.
HRESULT StartPlugin();

}  // namespace pagebridge
