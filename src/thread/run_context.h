// RunContext: the end-of-run signal of one attached run, or of a created run whose thread holds
// the module (whose thread's exit cannot be waited for under the loader lock).
//
// Created new by every WorkerThread::Attach and by such a Start, and held by the worker; every
// waiter takes a counted copy, so the event stays open for as long as anybody waits on it, and
// the last Release destroys the context with its event. doneEvent is set once, when the run
// ends, and may be waited on from any thread.
#pragma once

#include <windows.h>

#include "base/unique_handle.h"
#include "pagebridge/object_model.h"

namespace pagebridge
{

// Derives from RefCounted directly: AddRef and Release are the first operations of its table.
class RunContext : public RefCounted
{
public:
    RunContext() : doneEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

    // Manual reset; null only if the event could not be created, and then every wait on it fails,
    // which the worker reads as "not running".
    HANDLE GetDoneEvent() const { return doneEvent.get(); }

private:
    UniqueHandle doneEvent;
};

}  // namespace pagebridge
