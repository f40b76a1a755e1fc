// The whole SDK of pagebridge: what a host or another module includes to call the plug-in.
#pragma once

#include "pagebridge/event_hub.h"
#include "pagebridge/exports.h"
#include "pagebridge/host.h"
#include "pagebridge/ids.h"
#include "pagebridge/interface_id.h"
#include "pagebridge/interface_ptr.h"
#include "pagebridge/log.h"
#include "pagebridge/object_lifetime.h"
#include "pagebridge/object_model.h"
#include "pagebridge/platform.h"
#include "pagebridge/plugin.h"
#include "pagebridge/version.h"
