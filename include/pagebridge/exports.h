// The functions a host executable exports for the plug-in, and those the plug-in exports.
//
// All are plain C functions with the caller-cleans-the-stack convention, exported under their
// undecorated names. The plug-in finds the host's two with GetProcAddress on the executable's own
// module, on every use; a host finds the plug-in's the same way on pagebridge.dll, or links
// against its import library.
#pragma once

#include <windows.h>

namespace pagebridge
{
class EventHub;
class HostRoot;
class LogInterface;
}  // namespace pagebridge

extern "C"
{
    // Exported by the host executable under these names.
    typedef void(__cdecl* AcquireHostRootFunction)(pagebridge::HostRoot** root);
    typedef void(__cdecl* ReleaseHostRootFunction)(pagebridge::HostRoot* root);

    // Exported by pagebridge.dll.
    HRESULT __cdecl InitializePlugin(void);
    typedef HRESULT(__cdecl* InitializePluginFunction)(void);

    // The process-wide logger: *logger receives a counted reference; give it back with
    // ReleaseLogger (or Release).
    HRESULT __cdecl GetLogger(pagebridge::LogInterface** logger);
    HRESULT __cdecl ReleaseLogger(pagebridge::LogInterface* logger);
    typedef HRESULT(__cdecl* GetLoggerFunction)(pagebridge::LogInterface** logger);
    typedef HRESULT(__cdecl* ReleaseLoggerFunction)(pagebridge::LogInterface* logger);

    // The process-wide event hub: the first call creates it, and it lives until the process
    // ends. *hub receives the hub with one count for the caller, given back with ReleaseEventHub.
    HRESULT __cdecl AcquireEventHub(pagebridge::EventHub** hub);
    HRESULT __cdecl ReleaseEventHub(pagebridge::EventHub* hub);
    typedef HRESULT(__cdecl* AcquireEventHubFunction)(pagebridge::EventHub** hub);
    typedef HRESULT(__cdecl* ReleaseEventHubFunction)(pagebridge::EventHub* hub);
}

namespace pagebridge
{
inline constexpr char kAcquireHostRootName[] = "AcquireHostRoot";
inline constexpr char kReleaseHostRootName[] = "ReleaseHostRoot";
inline constexpr char kInitializePluginName[] = "InitializePlugin";
inline constexpr char kGetLoggerName[] = "GetLogger";
inline constexpr char kReleaseLoggerName[] = "ReleaseLogger";
inline constexpr char kAcquireEventHubName[] = "AcquireEventHub";
inline constexpr char kReleaseEventHubName[] = "ReleaseEventHub";
}  // namespace pagebridge
