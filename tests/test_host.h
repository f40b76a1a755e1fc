// The host every unit test program plays for the plug-in: the scripted host double, made on first
// use, reporting into a call log. Its services start with one count of the host's own, so after a
// balanced run their count is 1. Host and log live until the process ends, past every count the
// plug-in still holds.
#pragma once

#include "call_log.h"
#include "scripted_host.h"

namespace testhost
{

// The process's host (scripted::ProcessHost()).
scripted::ScriptedHost& Host();
// What the plug-in asked of it since its last Reset or the log's last Take.
CallLog& HostCalls();

}  // namespace testhost
