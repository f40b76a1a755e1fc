/*
 * Gives the process-wide module handle its single definition.
 */
#include "core/module_instance.h"

namespace pagebridge
{
// Constant-initialised: reads null until DllMain's first store.
std::atomic<HMODULE> moduleInstance{nullptr};
}  // namespace pagebridge
