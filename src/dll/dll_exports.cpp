// What pagebridge.dll offers the process: its five exports (pagebridge.def lists them), each handing
// on to the area that implements it.
#include <windows.h>

#include "core/plugin_start.h"
#include "hub/process_hub.h"
#include "log/logger.h"
#include "pagebridge/exports.h"

extern "C" HRESULT __cdecl InitializePlugin(void)
{
    return pagebridge::StartPlugin();
}

extern "C" HRESULT __cdecl GetLogger(pagebridge::LogInterface** logger)
{
    return pagebridge::AcquireProcessLogger(logger);
}

extern "C" HRESULT __cdecl ReleaseLogger(pagebridge::LogInterface* logger)
{
    return pagebridge::ReleaseProcessLogger(logger);
}

extern "C" HRESULT __cdecl AcquireEventHub(pagebridge::EventHub** hub)
{
    return pagebridge::hub::AcquireProcessHub(hub);
}

extern "C" HRESULT __cdecl ReleaseEventHub(pagebridge::EventHub* hub)
{
    return pagebridge::hub::ReleaseProcessHub(hub);
}
