// The library's own module handle, stored by DllMain for every notification.
#pragma once

#include <windows.h>

namespace pagebridge
{

extern HMODULE moduleInstance;

}  // namespace pagebridge
