// PluginHandler: the stateless object handed to the host's PluginControlService.
// Created with count 0; the host keeps it alive with its own counts.
#pragma once

#include "pagebridge/host.h"

namespace pagebridge
{

class PluginHandler : public virtual SignedObject, public virtual RefCounted, public PluginHandlerInterface
{};

}  // namespace pagebridge
