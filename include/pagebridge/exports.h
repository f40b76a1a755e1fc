// The functions a host executable exports for the plug-in, and those the plug-in exports.
//
// All are plain C functions with the caller-cleans-the-stack convention, exported under their
// undecorated names. The plug-in finds the host's two with GetProcAddress on the executable's own
// module, on every use; a host finds the plug-in's the same way on pagebridge.dll, or links
// against its import library.
#pragma once

#include <windows.h>

#include <type_traits>

#include "pagebridge/platform.h"

namespace pagebridge
{
class EventHub;
class HostRoot;
class LogInterface;

// Exported by the host executable under these names.
typedef void(__cdecl* AcquireHostRootFunction)(HostRoot** root);
typedef void(__cdecl* ReleaseHostRootFunction)(HostRoot* root);

// Exported by pagebridge.dll, for modules that link its import library. Declared in this namespace
// so that a function a host declares under the same name in its own scope (a C++ function that
// stands in for the plug-in, say) is another function; with C linkage these are the exports
// themselves (pagebridge::AcquireEventHub links as _AcquireEventHub).
extern "C"
{
    HRESULT __cdecl InitializePlugin(void);

    // The process-wide logger: *logger receives a counted reference; give it back with
    // ReleaseLogger (or Release).
    HRESULT __cdecl GetLogger(LogInterface** logger);
    HRESULT __cdecl ReleaseLogger(LogInterface* logger);

    // The process-wide event hub: the first call creates it, and it lives while the DLL stays
    // loaded. *hub receives the hub with one count for the caller, given back with ReleaseEventHub.
    HRESULT __cdecl AcquireEventHub(EventHub** hub);
    HRESULT __cdecl ReleaseEventHub(EventHub* hub);
}

typedef HRESULT(__cdecl* InitializePluginFunction)(void);
typedef HRESULT(__cdecl* GetLoggerFunction)(LogInterface** logger);
typedef HRESULT(__cdecl* ReleaseLoggerFunction)(LogInterface* logger);
typedef HRESULT(__cdecl* AcquireEventHubFunction)(EventHub** hub);
typedef HRESULT(__cdecl* ReleaseEventHubFunction)(EventHub* hub);

inline constexpr char kAcquireHostRootName[] = "AcquireHostRoot";
inline constexpr char kReleaseHostRootName[] = "ReleaseHostRoot";
inline constexpr char kInitializePluginName[] = "InitializePlugin";
inline constexpr char kGetLoggerName[] = "GetLogger";
inline constexpr char kReleaseLoggerName[] = "ReleaseLogger";
inline constexpr char kAcquireEventHubName[] = "AcquireEventHub";
inline constexpr char kReleaseEventHubName[] = "ReleaseEventHub";

// The function module exports under name, as the pointer type F (one of the *Function types
// above); null when the module does not export it (GetLastError then says why). GetProcAddress
// hands back a generic function pointer whatever the export's type: going through void* is the
// one conversion between function pointer types that compilers accept without a cast-function-
// type warning, and it is done here only. The caller vouches that F matches the export.
template <class F>
F FindExport(HMODULE module, const char* name)
{
    static_assert(std::is_pointer_v<F> && std::is_function_v<std::remove_pointer_t<F>>,
                  "FindExport returns a pointer to a function");
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}
}  // namespace pagebridge
