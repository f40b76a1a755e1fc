// The log reads time through this one seam: seconds as _time64 counts them. The default reads the
// wall clock once, when the module loads, and then follows the tick count, which costs
// nanoseconds, so the level re-read test can sit on every message. Tests set their own.
#pragma once

#include <cstdint>

namespace pagebridge
{

using LogClock = int64_t (*)();
int64_t DefaultLogClock();

}  // namespace pagebridge
