// The library's own module handle, stored by DllMain for every notification.
#pragma once

#include <windows.h>

#include <atomic>

namespace pagebridge
{

// Stored again (with the same value) by every thread's attach notification while other threads
// may read it, and nothing else is published through it: relaxed loads and stores.
extern std::atomic<HMODULE> moduleInstance;

}  // namespace pagebridge
