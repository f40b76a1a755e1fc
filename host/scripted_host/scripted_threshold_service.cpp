/*
 * Reads the threshold once, so sink and caller get the same value.
 */
#include "scripted_threshold_service.h"

#include "scripted_host.h"

namespace scripted
{

int64_t ScriptedThresholdService::GetValue()
{
    const int64_t value = host.behaviour.threshold;
    host.Sink().OnGetValue(value);
    return value;
}

}  // namespace scripted
