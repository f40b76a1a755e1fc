// The scripted host's ThresholdService: the one value of the host's behaviour for every context.
#pragma once

#include <cstdint>

#include "pagebridge/pagebridge.h"

namespace scripted
{

class ScriptedHost;

class ScriptedThresholdService : public pagebridge::ThresholdService
{
public:
    explicit ScriptedThresholdService(ScriptedHost& host) : host(host) {}

    int64_t GetValue() override;

private:
    ScriptedHost& host;
};

}  // namespace scripted
