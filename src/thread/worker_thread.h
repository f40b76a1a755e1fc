// WorkerThread: a reusable object that owns one background thread at a time, or adopts a thread
// that somebody else runs (Attach/Detach), and the two events that steer it: the stop event that
// tells the running code to finish and the started event that the running code sets once it is up.
//
// Lifetime: the object owns every handle stored in it, including those handed in through the
// setters and Attach, and closes them in Close (also run by the destructor). From Start or Attach
// until the run has ended, the run holds one count on the object's SignedObject, and Stop and
// IsRunning hold one more while they wait. These are plain interlocked changes of the count that
// never destroy: holders must end the run (Stop, Close) before they give back the last reference.
// With HoldModuleWhileRunning set, a created thread also holds a reference on the module that
// contains this code from Start until it has left, so the module cannot be unmapped under it.
//
// Termination: a created thread is terminated only once it has signalled its start from its own
// thread (SignalStarted). Before that it may still be inside the loader, holding its lock, and
// terminating it could hang or crash the process; Stop and Terminate then only ask it to stop.
//
// Threading: any thread may call any operation. The run's own thread calls Run, the run-end
// steps and usually SignalStarted and GetStopEvent. One lock guards every field and is never held
// across a wait; the plain accessors read and write their field without it. A run never waits for
// itself. Operations that call other operations of the object call them through the virtual
// table, so a derived class's overrides take part. Slots are the order of declaration.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>

#include "base/lock.h"
#include "base/unique_handle.h"
#include "pagebridge/interface_ptr.h"
#include "pagebridge/object_model.h"
#include "thread/run_context.h"
#include "thread/runnable.h"
#include "thread/thread_source.h"

namespace pagebridge
{

class WorkerThread : public virtual SignedObject, public virtual Runnable
{
public:
    WorkerThread();

    // S_OK without changing anything while a run is going on; otherwise closes the handle of an
    // ended thread and starts a new one that runs Run(parameter).
    virtual HRESULT Start(uintptr_t parameter, Runnable* delegate);
    // Start, then wait up to the time-out until the run signals that it is up or ends. A null event
    // makes the object create its own started event.
    virtual HRESULT StartAndWait(HANDLE startedEvent, DWORD timeout, uintptr_t parameter, Runnable* delegate);
    // Closes the current started event and stores the given one, or a new one when it is null.
    virtual HRESULT SetStartedEvent(HANDLE event);
    // S_OK, or the bare code ERROR_INVALID_HANDLE (6) when there is no started event. Called on
    // the run's own thread, it also marks the run as started, which makes it terminable.
    virtual HRESULT SignalStarted();
    virtual HRESULT RequestStop();
    // Waits up to the time-out for the run to end. A created thread that outlasts it is terminated
    // with exit code 0 if it has signalled its start; otherwise it is only asked to stop and FALSE
    // says that it has not stopped: it keeps its count and ends its run itself. An attached run is
    // only asked to stop and ends when its runner detaches. TRUE also when there is nothing to
    // stop; FALSE when called by the run itself.
    virtual BOOL Stop(DWORD timeout);
    // TRUE when the run has not ended within the time-out, or when called by the run itself.
    virtual BOOL IsRunning(DWORD timeout);
    virtual HRESULT SetPriority(int priority);
    // Terminates a created thread that has signalled its start and is still running, and performs
    // its run-end steps in its place; one that has not signalled is only asked to stop. Never
    // touches an attached run.
    virtual void Terminate(uint32_t exitCode);
    // The accessors: one field each, without the lock. The setters do not close what they replace.
    virtual void SetThreadHandle(HANDLE handle);
    virtual HANDLE GetThreadHandle();
    virtual void SetStopEvent(HANDLE event);
    virtual HANDLE GetStopEvent();
    virtual void SetExitCode(uint32_t code);
    virtual uint32_t GetExitCode();
    virtual void SetParameter(uintptr_t value);
    virtual uintptr_t GetParameter();
    // Adopts the source's thread as the current run; FALSE when nothing was attached.
    virtual BOOL Attach(ThreadSource* source);
    // Called by the runner of an attached thread when its run ends.
    virtual void Detach();
    virtual DWORD GetThreadId();
    virtual HANDLE GetStartedEvent();
    // Asks the run to stop, waits for it without a time-out (unless called by the run itself) and
    // closes every handle. A thread that holds the module is waited for only until its run has
    // ended, never for its exit.
    virtual void Close();
    // The run-end steps: sets the started event, clears the attached flag, gives back the run's
    // count and sets the attached run's done event.
    virtual void OnRunEnded();

    // Forwards to the delegate, or returns 0 at once without one.
    uint32_t Run(uintptr_t parameter) override;

    // The thread procedure of created threads; its argument is the object's SignedObject. Returns
    // 0 at once for anything that is not a WorkerThread.
    static DWORD WINAPI ThreadEntry(void* argument);

    // For runs started from now on: the thread takes a reference on the module that contains this
    // code before it is created and gives it back with FreeLibraryAndExitThread, so a DLL built
    // with this code stays mapped until the thread is out of it. Once its run has ended, such a
    // thread runs none of the object's code again, so Close does not wait for it to leave: its exit
    // waits for the loader lock, which a caller in DllMain holds. A terminated thread never gives
    // its reference back, and the module stays loaded. Not virtual: the table's slots are fixed.
    void HoldModuleWhileRunning(bool hold) { holdModule.store(hold, std::memory_order_relaxed); }

    // Declared after the operations so that they keep their slots.
    ~WorkerThread() noexcept(false) override;

private:
    // The run's and the waiters' counts: never destroy, whatever the count reaches.
    // What Stop and IsRunning hold while they wait without the lock: the run's count, and a
    // done event or a thread handle of their own, which a concurrent Close cannot take away.
    // A run that holds the module is waited on through its context and its thread both: the
    // context's done event marks the end of its run, and a thread that is gone (terminated by
    // somebody else, or by the end of the process) can no longer end it.
    struct RunWaiter
    {
        InterfacePtr<RunContext> context;
        UniqueHandle thread;
        bool attachedRun = false;
        bool raised = false;
    };
    enum class WaitTarget
    {
        Nothing,  // no run was ever started or attached
        Self,     // called by the run itself, which cannot wait for its own end
        Run,
    };
    WaitTarget BeginWait(RunWaiter& waiter);
    DWORD WaitForRun(RunWaiter& waiter, DWORD timeout);
    void EndWait(RunWaiter& waiter);

    void RaiseCount() { InterlockedIncrement(&refCount); }
    void LowerCount() { InterlockedDecrement(&refCount); }

    // Terminates the created thread unless it has already taken over its own run-end steps, and
    // performs those steps in its place once it is gone. A thread that has not signalled its
    // start, or that could not be terminated, is asked to stop instead: false then.
    bool TerminateRun(uint32_t exitCode);

    // Raw handles, owned by the object: each is taken out with an interlocked exchange with null
    // before it is closed, so it is closed exactly once. Stored under lock, or by their setters;
    // the accessors read them without it.
    HANDLE volatile stopEvent = nullptr;
    HANDLE volatile startedEvent = nullptr;
    HANDLE volatile threadHandle = nullptr;
    // Stored under lock (or by their setters) and read without it by the accessors and by the
    // run's own thread. Each publishes only its own value: release stores, acquire loads.
    std::atomic<uintptr_t> parameter{0};
    std::atomic<DWORD> threadId{0};
    std::atomic<uint32_t> exitCode{0};
    std::atomic<Runnable*> delegate{nullptr};
    LONG attached = 0;  // guarded by lock; 1 while an attached run is on
    // Guarded by lock; both cleared by Start and Attach. startSignalled: the created run's own
    // thread has called SignalStarted. runEnded: OnRunEnded has run for the current run.
    bool startSignalled = false;
    bool runEnded = false;
    // The reference the current created run's thread holds on the module, or null. Stored under
    // lock by Start before the thread exists, and read once by the thread as it begins.
    std::atomic<HMODULE> runModule{nullptr};
    std::atomic<bool> holdModule{false};  // read by Start; nothing is published through it
    // Guards every field above and runContext. Taken last: a derived class may hold its own locks
    // when it calls in, and nothing but this lock itself is taken inside it (Start calls
    // IsRunning while holding it, hence re-entrant).
    Lockable lock;
    // Guarded by lock; present after Attach and after Start of a run that holds the module, and
    // reached through counted copies.
    InterfacePtr<RunContext> runContext;
    // True from Start until the created thread's run-end steps are taken over, by the thread
    // itself when Run returns or by TerminateRun; exchanged (acq_rel), so exactly one of them
    // gives back the count.
    std::atomic<bool> runEndPending{false};
};

}  // namespace pagebridge
