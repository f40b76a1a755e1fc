#include "core/module_instance.h"

namespace pagebridge
{
HMODULE moduleInstance = nullptr;
}  // namespace pagebridge
