// Runnable: the code that a WorkerThread runs on its thread.
//
// Either a class built on WorkerThread overrides Run, or a separate Runnable is handed to
// WorkerThread::Start as its delegate. A delegate is neither owned nor counted by the worker: it
// must outlive every run it is given to. Run executes on the worker's own thread.
#pragma once

#include <windows.h>

#include <cstdint>

namespace pagebridge
{

class Runnable
{
public:
    // Runs until the work is done or the worker's stop event is set; the result becomes the
    // thread's exit code.
    virtual uint32_t Run(uintptr_t parameter) = 0;

protected:
    // Never destroyed through this interface: a delegate belongs to whoever handed it over.
    ~Runnable() = default;
};

}  // namespace pagebridge
