// ThreadSource: describes a thread that somebody else runs, for WorkerThread::Attach to adopt.
//
// Asked only inside Attach, on the attaching thread. Ownership of the handle that
// GetStartedEvent returns passes to the worker, which closes it in Close; the thread itself stays
// its runner's, and the worker never terminates it.
#pragma once

#include <windows.h>

namespace pagebridge
{

class ThreadSource
{
public:
    virtual DWORD GetThreadId() = 0;
    // An event handle (or null) that the worker takes over.
    virtual HANDLE GetStartedEvent() = 0;

protected:
    ~ThreadSource() = default;
};

}  // namespace pagebridge
