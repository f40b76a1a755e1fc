// The reference host's use of the event hub: windows and a listener subscribe before any
// provider exists, then demo_provider.dll registers, adopts them and broadcasts.
#pragma once

#include <windows.h>

namespace refhost
{

// library is the loaded pagebridge.dll.
void RunHubDemo(HMODULE library);

}  // namespace refhost
