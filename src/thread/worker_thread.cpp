#include "thread/worker_thread.h"

#include <new>
#include <utility>

#include "base/guard.h"
#include "base/hresult.h"
#include "base/unique_handle.h"

namespace pagebridge
{

namespace
{

// How long a terminated thread is given to be gone before its run-end steps are performed.
constexpr DWORD kTerminationWait = 5000;

HANDLE TakeHandle(HANDLE volatile* field)
{
    return InterlockedExchangePointer(field, nullptr);
}

// Waiters wait on a duplicate of their own, never on the field: a handle closed by another thread
// during a wait makes the wait undefined, and its value may already name another object.
UniqueHandle DuplicateOf(HANDLE handle)
{
    HANDLE duplicate = nullptr;
    if (handle == nullptr || !DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &duplicate, 0,
                                              FALSE, DUPLICATE_SAME_ACCESS))
    {
        return UniqueHandle();
    }
    return UniqueHandle(duplicate);
}

// Sets an event taken out of its field, so that nobody waiting on it is left behind, and closes it.
void SignalAndClose(HANDLE event)
{
    UniqueHandle owned(event);
    if (owned)
    {
        SetEvent(owned.get());
    }
}

// Any address inside this module names it for GetModuleHandleExW.
LPCWSTR AddressInThisModule()
{
    return reinterpret_cast<LPCWSTR>(reinterpret_cast<uintptr_t>(&WorkerThread::ThreadEntry));
}

}  // namespace

WorkerThread::WorkerThread()
{
    // A missing stop event is not reported here; Start and Attach create it again.
    stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

WorkerThread::~WorkerThread() noexcept(false)
{
    Close();
    runContext.Reset();
}

HRESULT WorkerThread::Start(uintptr_t parameter, Runnable* delegate)
{
    // Nothing that can throw (IsRunning, an override of it) comes after the count is raised.
    return Guarded(E_FAIL, [&]() -> HRESULT {
        ScopedLock guard(lock);
        if (threadHandle != nullptr)
        {
            if (IsRunning(0))
            {
                return S_OK;
            }
            UniqueHandle ended(TakeHandle(&threadHandle));
        }
        threadId.store(0, std::memory_order_release);
        this->parameter.store(parameter, std::memory_order_release);
        this->delegate.store(delegate, std::memory_order_release);
        attached = 0;
        startSignalled = false;
        runEnded = false;
        runModule.store(nullptr, std::memory_order_relaxed);
        runContext.Reset();
        // After Close there is no stop event; without one the new run could never be asked to stop
        // and RequestStop would report success for a request nobody can see.
        if (stopEvent == nullptr)
        {
            stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
            if (stopEvent == nullptr)
            {
                return HresultFromLastError();
            }
        }
        else
        {
            ResetEvent(stopEvent);
        }

        // The end of a run whose thread holds the module is marked by a done event of its own: the
        // thread's exit needs the loader lock, which a waiter in DllMain would be holding.
        HMODULE held = nullptr;
        if (holdModule.load(std::memory_order_relaxed))
        {
            InterfacePtr<RunContext> context;
            context = new (std::nothrow) RunContext();
            if (!context)
            {
                return E_OUTOFMEMORY;
            }
            if (context->GetDoneEvent() == nullptr)
            {
                return HresultFromLastError();
            }
            if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, AddressInThisModule(), &held))
            {
                return HresultFromLastError();
            }
            runContext = std::move(context);
        }

        RaiseCount();
        runEndPending.store(true, std::memory_order_release);
        runModule.store(held, std::memory_order_release);
        DWORD id = 0;
        // The new thread reads threadId only under the lock, so it sees the id stored below.
        const HANDLE thread = CreateThread(nullptr, 0, ThreadEntry, static_cast<SignedObject*>(this), 0, &id);
        if (thread == nullptr)
        {
            const HRESULT result = HresultFromLastError();
            runEndPending.store(false, std::memory_order_release);
            runModule.store(nullptr, std::memory_order_relaxed);
            runContext.Reset();
            LowerCount();
            if (held != nullptr)
            {
                FreeLibrary(held);
            }
            return result;
        }
        threadId.store(id, std::memory_order_release);
        threadHandle = thread;
        return S_OK;
    });
}

DWORD WINAPI WorkerThread::ThreadEntry(void* argument)
{
    WorkerThread* const worker =
        argument != nullptr ? dynamic_cast<WorkerThread*>(static_cast<SignedObject*>(argument)) : nullptr;
    if (worker == nullptr)
    {
        return 0;
    }
    // Read now: once the run-end steps are done the object may be gone.
    const HMODULE held = worker->runModule.load(std::memory_order_acquire);

    // A Run that throws still ends its run: otherwise its count would never be given back and a
    // StartAndWait caller would wait out its whole time-out.
    const uint32_t code =
        Guarded(static_cast<uint32_t>(E_FAIL), [worker] { return worker->Run(worker->GetParameter()); });

    // Stop or Terminate has claimed the run and is terminating this thread. Wait for that here,
    // holding no lock (the loader's included, which leaving would take); the claim comes back only
    // when the thread could not be terminated, and then the thread ends its own run.
    while (!worker->runEndPending.exchange(false, std::memory_order_acq_rel))
    {
        Sleep(1);
    }

    const bool ended = Guarded(false, [worker, code] {
        worker->SetExitCode(code);
        worker->RequestStop();
        worker->OnRunEnded();
        return true;
    });
    // From here on only locals. No local with a destructor is alive: neither call unwinds.
    const DWORD exitCode = ended ? code : static_cast<DWORD>(E_FAIL);
    if (held != nullptr)
    {
        FreeLibraryAndExitThread(held, exitCode);
    }
    ExitThread(exitCode);
}

HRESULT WorkerThread::StartAndWait(HANDLE event, DWORD timeout, uintptr_t parameter, Runnable* delegate)
{
    PB_RETURN_IF_FAILED(SetStartedEvent(event));

    // The run may replace or close startedEvent at any time; this call waits on its own duplicate.
    UniqueHandle started;
    GuardedVoid([&] {
        ScopedLock guard(lock);
        started = DuplicateOf(startedEvent);
    });

    PB_RETURN_IF_FAILED(Start(parameter, delegate));
    if (started)
    {
        WaitForSingleObject(started.get(), timeout);
    }
    return S_OK;
}

HRESULT WorkerThread::SetStartedEvent(HANDLE event)
{
    return Guarded(E_FAIL, [&]() -> HRESULT {
        ScopedLock guard(lock);
        UniqueHandle replaced(TakeHandle(&startedEvent));
        if (event == nullptr)
        {
            event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
            if (event == nullptr)
            {
                return HresultFromLastError();
            }
        }
        startedEvent = event;
        return S_OK;
    });
}

HRESULT WorkerThread::SignalStarted()
{
    return Guarded(E_FAIL, [&]() -> HRESULT {
        ScopedLock guard(lock);
        // Only the run's own thread can say that it is past its start, out of the loader.
        if (attached == 0 && GetCurrentThreadId() == threadId.load(std::memory_order_acquire))
        {
            startSignalled = true;
        }
        if (startedEvent == nullptr)
        {
            return ERROR_INVALID_HANDLE;
        }
        return SetEvent(startedEvent) ? S_OK : HresultFromLastError();
    });
}

HRESULT WorkerThread::RequestStop()
{
    return Guarded(E_FAIL, [&]() -> HRESULT {
        ScopedLock guard(lock);
        if (stopEvent != nullptr && !SetEvent(stopEvent))
        {
            return HresultFromLastError();
        }
        return S_OK;
    });
}

WorkerThread::WaitTarget WorkerThread::BeginWait(RunWaiter& waiter)
{
    // Whatever throws once a run is known is waited for all the same.
    return Guarded(WaitTarget::Run, [&] {
        ScopedLock guard(lock);
        if (!runContext && threadHandle == nullptr)
        {
            return WaitTarget::Nothing;
        }
        if (GetCurrentThreadId() == threadId.load(std::memory_order_acquire))
        {
            return WaitTarget::Self;
        }
        waiter.context = runContext;
        waiter.attachedRun = attached != 0;
        if (!waiter.context || (!waiter.attachedRun && runModule.load(std::memory_order_relaxed) != nullptr))
        {
            waiter.thread = DuplicateOf(threadHandle);
        }
        RaiseCount();
        waiter.raised = true;
        return WaitTarget::Run;
    });
}

DWORD WorkerThread::WaitForRun(RunWaiter& waiter, DWORD timeout)
{
    // A failed wait, or nothing to wait on, counts as ended.
    if (waiter.context && waiter.thread)
    {
        const HANDLE ends[] = {waiter.context->GetDoneEvent(), waiter.thread.get()};
        const DWORD wait = WaitForMultipleObjects(2, ends, FALSE, timeout);
        return wait == WAIT_OBJECT_0 + 1 ? WAIT_OBJECT_0 : wait;
    }
    if (waiter.context)
    {
        return WaitForSingleObject(waiter.context->GetDoneEvent(), timeout);
    }
    if (waiter.thread)
    {
        return WaitForSingleObject(waiter.thread.get(), timeout);
    }
    return WAIT_FAILED;
}

void WorkerThread::EndWait(RunWaiter& waiter)
{
    waiter.context.Drop();
    // Given back last: until now the waiter still uses the object.
    if (waiter.raised)
    {
        waiter.raised = false;
        LowerCount();
    }
}

BOOL WorkerThread::IsRunning(DWORD timeout)
{
    RunWaiter waiter;
    const WaitTarget target = BeginWait(waiter);
    if (target != WaitTarget::Run)
    {
        // The run itself is running, by definition.
        return target == WaitTarget::Self ? TRUE : FALSE;
    }
    const DWORD wait = WaitForRun(waiter, timeout);
    EndWait(waiter);
    return wait == WAIT_TIMEOUT ? TRUE : FALSE;
}

BOOL WorkerThread::Stop(DWORD timeout)
{
    RunWaiter waiter;
    const WaitTarget target = BeginWait(waiter);
    if (target != WaitTarget::Run)
    {
        // Nothing to stop counts as stopped; the run cannot wait for its own end.
        return target == WaitTarget::Nothing ? TRUE : FALSE;
    }
    BOOL stopped = TRUE;
    if (WaitForRun(waiter, timeout) == WAIT_TIMEOUT)
    {
        if (waiter.attachedRun)
        {
            // An attached run is never terminated, and its runner still ends it with Detach:
            // ending it here as well would give its count back twice.
            RequestStop();
        }
        else if (!TerminateRun(0))
        {
            stopped = FALSE;
        }
    }
    EndWait(waiter);
    return stopped;
}

bool WorkerThread::TerminateRun(uint32_t code)
{
    enum class Outcome
    {
        Nothing,  // no created run left to end, or its thread has taken over its own end
        Refused,  // not terminated: the thread ends its run itself
        Claimed,
    };
    UniqueHandle thread;
    Outcome outcome = Outcome::Nothing;
    GuardedVoid([&] {
        // Terminating under the lock means the thread never dies holding it.
        ScopedLock guard(lock);
        if (attached != 0 || threadHandle == nullptr)
        {
            return;
        }
        // Until it has signalled, the thread may still be starting, inside the loader's lock.
        if (!startSignalled)
        {
            outcome = Outcome::Refused;
            return;
        }
        if (!runEndPending.exchange(false, std::memory_order_acq_rel))
        {
            return;
        }
        outcome = Outcome::Claimed;
        thread = DuplicateOf(threadHandle);
        if (!TerminateThread(threadHandle, code) &&
            (!thread || WaitForSingleObject(thread.get(), 0) == WAIT_TIMEOUT))
        {
            // Not terminated and not known to be gone: the claim goes back while the lock is still
            // held, and the thread ends its run itself when Run returns.
            runEndPending.store(true, std::memory_order_release);
            outcome = Outcome::Refused;
        }
    });
    if (outcome == Outcome::Refused)
    {
        RequestStop();
        return false;
    }
    if (outcome == Outcome::Nothing)
    {
        return true;
    }

    // TerminateThread returns before the thread is gone, and until then its Run may still use the
    // object that the run-end steps below may let go.
    if (thread)
    {
        WaitForSingleObject(thread.get(), kTerminationWait);
    }
    RequestStop();
    OnRunEnded();
    return true;
}

HRESULT WorkerThread::SetPriority(int priority)
{
    return Guarded(E_FAIL, [&]() -> HRESULT {
        ScopedLock guard(lock);
        return SetThreadPriority(threadHandle, priority) ? S_OK : HresultFromLastError();
    });
}

void WorkerThread::Terminate(uint32_t exitCode)
{
    TerminateRun(exitCode);
}

void WorkerThread::SetThreadHandle(HANDLE handle)
{
    threadHandle = handle;
}

HANDLE WorkerThread::GetThreadHandle()
{
    return threadHandle;
}

void WorkerThread::SetStopEvent(HANDLE event)
{
    stopEvent = event;
}

HANDLE WorkerThread::GetStopEvent()
{
    return stopEvent;
}

void WorkerThread::SetExitCode(uint32_t code)
{
    exitCode.store(code, std::memory_order_release);
}

uint32_t WorkerThread::GetExitCode()
{
    return exitCode.load(std::memory_order_acquire);
}

void WorkerThread::SetParameter(uintptr_t value)
{
    parameter.store(value, std::memory_order_release);
}

uintptr_t WorkerThread::GetParameter()
{
    return parameter.load(std::memory_order_acquire);
}

BOOL WorkerThread::Attach(ThreadSource* source)
{
    if (source == nullptr)
    {
        return FALSE;
    }
    return Guarded(FALSE, [&]() -> BOOL {
        ScopedLock guard(lock);
        if (stopEvent != nullptr)
        {
            ResetEvent(stopEvent);
        }
        else
        {
            stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        }
        UniqueHandle replaced(TakeHandle(&startedEvent));

        InterfacePtr<RunContext> context;
        context = new (std::nothrow) RunContext();
        if (!context)
        {
            return FALSE;
        }
        // The source is asked before anything is stored: if it throws, nothing is attached and
        // there is no count that a later Detach could give back.
        const DWORD id = source->GetThreadId();
        const HANDLE started = source->GetStartedEvent();

        runContext = std::move(context);
        threadId.store(id, std::memory_order_release);
        startedEvent = started;
        attached = 1;
        startSignalled = false;
        runEnded = false;
        runModule.store(nullptr, std::memory_order_relaxed);
        RaiseCount();
        return TRUE;
    });
}

void WorkerThread::Detach()
{
    OnRunEnded();
}

DWORD WorkerThread::GetThreadId()
{
    return threadId.load(std::memory_order_acquire);
}

HANDLE WorkerThread::GetStartedEvent()
{
    return startedEvent;
}

void WorkerThread::Close()
{
    RequestStop();

    RunWaiter waiter;
    GuardedVoid([&] {
        ScopedLock guard(lock);
        if (GetCurrentThreadId() == threadId.load(std::memory_order_acquire))
        {
            return;
        }
        if (attached == 0 && runModule.load(std::memory_order_relaxed) != nullptr)
        {
            // Its thread's exit may wait for the loader lock that this caller holds, and once its
            // run has ended the thread touches nothing of the object: only the run is waited for.
            if (!runEnded)
            {
                waiter.context = runContext;
                waiter.thread = DuplicateOf(threadHandle);
            }
        }
        else if (threadHandle != nullptr)
        {
            waiter.thread = DuplicateOf(threadHandle);
        }
        else
        {
            waiter.context = runContext;
        }
    });
    WaitForRun(waiter, INFINITE);
    waiter.context.Drop();

    GuardedVoid([&] {
        ScopedLock guard(lock);
        SignalAndClose(TakeHandle(&stopEvent));
        SignalAndClose(TakeHandle(&startedEvent));
        UniqueHandle closed(TakeHandle(&threadHandle));
        runContext.Reset();
    });
}

void WorkerThread::OnRunEnded()
{
    InterfacePtr<RunContext> context;
    GuardedVoid([&] {
        ScopedLock guard(lock);
        if (startedEvent != nullptr)
        {
            SetEvent(startedEvent);
        }
        context = runContext;
        attached = 0;
        runEnded = true;
    });
    // From here on the object may be gone: only the counted copy is used.
    LowerCount();
    if (context)
    {
        SetEvent(context->GetDoneEvent());
    }
    context.Drop();
}

uint32_t WorkerThread::Run(uintptr_t parameter)
{
    Runnable* const target = delegate.load(std::memory_order_acquire);
    return target != nullptr ? target->Run(parameter) : 0;
}

}  // namespace pagebridge
