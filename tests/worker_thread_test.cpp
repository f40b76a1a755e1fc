// The worker thread on real threads and events: runs, counts, stops, attached runs and handles.
#include "thread/worker_thread.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <stdexcept>

#include "base/hresult.h"
#include "base/unique_handle.h"
#include "pagebridge/interface_ptr.h"

using namespace pagebridge;

namespace
{

// Long enough for anything that must happen; only a failing test waits it out.
constexpr DWORD kLong = 10000;
constexpr uintptr_t kParameter = 0x5a5a1234;

UniqueHandle NewEvent()
{
    return UniqueHandle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
}

bool IsSet(HANDLE event)
{
    return WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
}

bool IsOpen(HANDLE handle)
{
    DWORD flags = 0;
    return GetHandleInformation(handle, &flags) != FALSE;
}

DWORD ThreadExitCode(HANDLE thread)
{
    DWORD code = 0xdeadbeef;
    GetExitCodeThread(thread, &code);
    return code;
}

UniqueHandle Duplicate(HANDLE handle)
{
    HANDLE duplicate = nullptr;
    DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &duplicate, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
    return UniqueHandle(duplicate);
}

// Polls a value that no event reports; the deadline only bounds a failure.
template <class Condition>
bool Eventually(Condition condition)
{
    const ULONGLONG deadline = GetTickCount64() + kLong;
    while (!condition())
    {
        if (GetTickCount64() >= deadline)
        {
            return false;
        }
        Sleep(1);
    }
    return true;
}

// Counted, with the worker thread as a virtual base: the shape of every object that runs its own
// code on the thread. Without a body it runs the worker's own Run (the delegate, or nothing).
class TestWorker : public virtual SignedObject,
                   public virtual RefCounted,
                   public virtual Runnable,
                   public virtual WorkerThread
{
public:
    using Body = std::function<uint32_t(TestWorker&, uintptr_t)>;

    explicit TestWorker(Body body = nullptr) : body(std::move(body)) {}

    uint32_t Run(uintptr_t parameter) override
    {
        return body ? body(*this, parameter) : WorkerThread::Run(parameter);
    }
    BOOL IsRunning(DWORD timeout) override
    {
        if (throwFromIsRunning)
        {
            throw std::runtime_error("IsRunning");
        }
        return WorkerThread::IsRunning(timeout);
    }
    LONG Count() const { return refCount; }

    std::atomic<bool> throwFromIsRunning{false};

private:
    Body body;
};

class RecordingDelegate : public Runnable
{
public:
    uint32_t Run(uintptr_t parameter) override
    {
        received = parameter;
        return 7;
    }
    std::atomic<uintptr_t> received{0};
};

class TestSource : public ThreadSource
{
public:
    TestSource(DWORD id, HANDLE started, bool throws = false) : id(id), started(started), throws(throws) {}
    DWORD GetThreadId() override
    {
        if (throws)
        {
            throw std::runtime_error("GetThreadId");
        }
        return id;
    }
    HANDLE GetStartedEvent() override { return started; }

private:
    DWORD id;
    HANDLE started;
    bool throws;
};

// A thread run by the test, not by the worker: it ends its attached run when released.
struct AttachedRun
{
    WorkerThread* worker;
    HANDLE release;
};

DWORD WINAPI AttachedThread(void* argument)
{
    const auto* run = static_cast<AttachedRun*>(argument);
    if (WaitForSingleObject(run->release, kLong) != WAIT_OBJECT_0)
    {
        return 1;
    }
    run->worker->Detach();
    return 77;
}

TEST(WorkerThreadTest, IdleObjectAnswersAtOnceWithoutTouchingItsCount)
{
    InterfacePtr<TestWorker> worker;
    worker = new TestWorker();
    ASSERT_EQ(1, worker->Count());
    ASSERT_NE(nullptr, worker->GetStopEvent());
    EXPECT_FALSE(IsSet(worker->GetStopEvent()));
    EXPECT_EQ(nullptr, worker->GetStartedEvent());
    EXPECT_EQ(nullptr, worker->GetThreadHandle());
    EXPECT_EQ(0u, worker->GetThreadId());

    EXPECT_TRUE(worker->Stop(kLong));
    EXPECT_FALSE(worker->IsRunning(kLong));
    // The bare Windows code, not an HRESULT built from it; the priority fails in the system call.
    EXPECT_EQ(HRESULT{ERROR_INVALID_HANDLE}, worker->SignalStarted());
    EXPECT_EQ(HresultFromWin32(ERROR_INVALID_HANDLE), worker->SetPriority(THREAD_PRIORITY_NORMAL));
    EXPECT_EQ(1, worker->Count());

    // A thread procedure given nothing, or an object that is no worker, returns at once.
    InterfacePtr<RunContext> notAWorker;
    notAWorker = new RunContext();
    EXPECT_EQ(0u, WorkerThread::ThreadEntry(nullptr));
    EXPECT_EQ(0u, WorkerThread::ThreadEntry(static_cast<SignedObject*>(notAWorker.Get())));
}

TEST(WorkerThreadTest, RunResultBecomesTheExitCodeAndEveryRunEndsItsRun)
{
    struct Case
    {
        const char* name;
        bool withDelegate;
        TestWorker::Body body;
        uint32_t expected;
        bool holdModule;
    };
    const Case cases[] = {
        {"neither delegate nor override", false, nullptr, 0, false},
        {"delegate", true, nullptr, 7, false},
        {"override", false, [](TestWorker&, uintptr_t) { return 7u; }, 7, false},
        // Its count must still be given back and its started event set.
        {"throwing run", false, [](TestWorker&, uintptr_t) -> uint32_t { throw std::runtime_error("run"); },
         static_cast<uint32_t>(E_FAIL), false},
        // Leaves through FreeLibraryAndExitThread, which must pass the code on.
        {"delegate, holding the module", true, nullptr, 7, true},
        {"throwing run, holding the module", false,
         [](TestWorker&, uintptr_t) -> uint32_t { throw std::runtime_error("run"); },
         static_cast<uint32_t>(E_FAIL), true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RecordingDelegate delegate;
        InterfacePtr<TestWorker> worker;
        worker = new TestWorker(c.body);
        worker->HoldModuleWhileRunning(c.holdModule);
        ASSERT_EQ(S_OK, worker->SetStartedEvent(nullptr));
        const HANDLE started = worker->GetStartedEvent();

        ASSERT_EQ(S_OK, worker->Start(kParameter, c.withDelegate ? &delegate : nullptr));
        const HANDLE thread = worker->GetThreadHandle();
        ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread, kLong));

        EXPECT_EQ(c.expected, ThreadExitCode(thread));
        EXPECT_EQ(c.expected, worker->GetExitCode());
        EXPECT_EQ(c.withDelegate ? kParameter : 0, delegate.received.load());
        EXPECT_TRUE(IsSet(worker->GetStopEvent()));
        EXPECT_TRUE(IsSet(started));
        EXPECT_EQ(1, worker->Count());
        EXPECT_FALSE(worker->IsRunning(0));
    }
}

TEST(WorkerThreadTest, RunHoldsOneCountAndWaitersOneMoreWhileTheyWait)
{
    struct Case
    {
        const char* name;
        BOOL (*wait)(WorkerThread&);
        BOOL expected;
    };
    const Case cases[] = {
        {"Stop", [](WorkerThread& worker) { return worker.Stop(kLong); }, TRUE},
        {"IsRunning", [](WorkerThread& worker) { return worker.IsRunning(kLong); }, FALSE},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::atomic<bool> sawWaiter{false};
        InterfacePtr<TestWorker> worker;
        worker = new TestWorker([&](TestWorker& self, uintptr_t) {
            self.SignalStarted();
            // Ends only once the waiter's count is seen: the holder's, the run's and the waiter's.
            sawWaiter = Eventually([&] { return self.Count() == 3; });
            return 5u;
        });
        ASSERT_EQ(S_OK, worker->StartAndWait(nullptr, kLong, 0, nullptr));
        EXPECT_EQ(2, worker->Count());

        EXPECT_EQ(c.expected, c.wait(*worker.Get()));
        EXPECT_TRUE(sawWaiter);
        EXPECT_EQ(1, worker->Count());
        EXPECT_EQ(5u, worker->GetExitCode());
    }
}

TEST(WorkerThreadTest, StartWhileRunningChangesNothingAndRestartClearsTheOldStop)
{
    UniqueHandle release = NewEvent();
    std::atomic<int> runs{0};
    std::atomic<bool> stopWasClear{false};
    InterfacePtr<TestWorker> worker;
    worker = new TestWorker([&](TestWorker& self, uintptr_t parameter) {
        ++runs;
        stopWasClear = !IsSet(self.GetStopEvent());
        self.SignalStarted();
        WaitForSingleObject(release.get(), kLong);
        return static_cast<uint32_t>(parameter);
    });
    ASSERT_EQ(S_OK, worker->StartAndWait(nullptr, kLong, 1, nullptr));
    const HANDLE thread = worker->GetThreadHandle();
    const DWORD id = worker->GetThreadId();
    EXPECT_NE(0u, id);

    RecordingDelegate ignored;
    EXPECT_EQ(S_OK, worker->Start(2, &ignored));
    EXPECT_EQ(thread, worker->GetThreadHandle());
    EXPECT_EQ(id, worker->GetThreadId());
    EXPECT_EQ(1u, worker->GetParameter());
    EXPECT_EQ(2, worker->Count());
    EXPECT_EQ(S_OK, worker->SetPriority(THREAD_PRIORITY_BELOW_NORMAL));
    EXPECT_EQ(THREAD_PRIORITY_BELOW_NORMAL, GetThreadPriority(thread));

    SetEvent(release.get());
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread, kLong));
    EXPECT_EQ(1u, ThreadExitCode(thread));
    EXPECT_EQ(1, runs.load());
    EXPECT_TRUE(IsSet(worker->GetStopEvent()));

    // The first run's end set the stop event; the next run must not see that request.
    ASSERT_EQ(S_OK, worker->Start(3, nullptr));
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(worker->GetThreadHandle(), kLong));
    EXPECT_EQ(2, runs.load());
    EXPECT_TRUE(stopWasClear);
    EXPECT_EQ(3u, worker->GetExitCode());
    EXPECT_EQ(1, worker->Count());
}

TEST(WorkerThreadTest, StartAndWaitReturnsOnceTheRunSignalsOrEnds)
{
    struct Case
    {
        const char* name;
        bool ownEvent;
        DWORD delayBeforeSignal;
        bool signals;
        bool keepsRunning;
        DWORD timeout;
    };
    const Case cases[] = {
        {"signals late", false, 200, true, true, 60000},
        {"ends without signalling", true, 0, false, false, 60000},
        {"never signals", false, 0, false, true, 100},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        UniqueHandle neverSet = NewEvent();
        UniqueHandle release = NewEvent();
        std::atomic<bool> signalled{false};
        InterfacePtr<TestWorker> worker;
        worker = new TestWorker([&](TestWorker& self, uintptr_t) {
            WaitForSingleObject(neverSet.get(), c.delayBeforeSignal);
            if (c.signals)
            {
                signalled = true;
                self.SignalStarted();
            }
            if (c.keepsRunning)
            {
                WaitForSingleObject(release.get(), kLong);
            }
            return 0u;
        });
        // Handed over: the worker closes it.
        const HANDLE own = c.ownEvent ? CreateEventW(nullptr, TRUE, FALSE, nullptr) : nullptr;

        const ULONGLONG before = GetTickCount64();
        EXPECT_EQ(S_OK, worker->StartAndWait(own, c.timeout, 0, nullptr));
        EXPECT_LT(GetTickCount64() - before, ULONGLONG{kLong});
        EXPECT_EQ(c.signals, signalled.load());
        // A run that ended may still be leaving its thread when the started event frees the caller.
        EXPECT_EQ(c.keepsRunning, worker->IsRunning(c.keepsRunning ? 0 : kLong) != FALSE);
        if (own != nullptr)
        {
            EXPECT_EQ(own, worker->GetStartedEvent());
        }

        SetEvent(release.get());
        ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(worker->GetThreadHandle(), kLong));
        EXPECT_EQ(1, worker->Count());
    }
}

TEST(WorkerThreadTest, RunIgnoringTheStopEventIsTerminatedAndItsRunEnded)
{
    struct Case
    {
        const char* name;
        bool stop;
        uint32_t exitCode;
        bool holdModule;
    };
    const Case cases[] = {
        {"Stop after its time-out", true, 0, false},
        {"Terminate", false, 9, false},
        // Its end is then marked by its own done event, which the terminating call must set.
        {"Stop after its time-out, holding the module", true, 0, true},
        {"Terminate, holding the module", false, 9, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Never set: the run would end only when this wait gives up.
        UniqueHandle neverSet = NewEvent();
        InterfacePtr<TestWorker> worker;
        worker = new TestWorker([&](TestWorker& self, uintptr_t) {
            self.SignalStarted();
            WaitForSingleObject(neverSet.get(), 3 * kLong);
            return 5u;
        });
        worker->HoldModuleWhileRunning(c.holdModule);
        ASSERT_EQ(S_OK, worker->StartAndWait(nullptr, kLong, 0, nullptr));
        const HANDLE thread = worker->GetThreadHandle();
        const HANDLE started = worker->GetStartedEvent();
        // Set again only by the run's end.
        ResetEvent(started);

        if (c.stop)
        {
            EXPECT_TRUE(worker->Stop(100));
        }
        else
        {
            worker->Terminate(c.exitCode);
        }
        ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread, kLong));
        EXPECT_EQ(c.exitCode, ThreadExitCode(thread));
        EXPECT_EQ(0u, worker->GetExitCode());
        EXPECT_TRUE(IsSet(started));
        EXPECT_TRUE(IsSet(worker->GetStopEvent()));
        EXPECT_EQ(1, worker->Count());
        EXPECT_FALSE(worker->IsRunning(0));
    }
}

TEST(WorkerThreadTest, RunThatHasNotSignalledItsStartIsNeverTerminated)
{
    // Held at its start until the test has tried to end it: a thread that has not signalled may
    // still be inside the loader, and terminating it there can hang or crash the process.
    struct Case
    {
        const char* name;
        bool signalsLate;  // signals once let go, before it sees the stop
        bool stop;         // Stop with the time-out, or Terminate
        DWORD timeout;
        bool holdModule;
    };
    const Case cases[] = {
        {"Stop(0), never signals", false, true, 0, false},
        {"Stop(20), signals late", true, true, 20, false},
        {"Terminate, never signals", false, false, 0, false},
        {"Terminate, signals late", true, false, 0, false},
        {"Stop(0), signals late, holding the module", true, true, 0, true},
        {"Stop(20), never signals, holding the module", false, true, 20, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        UniqueHandle letGo = NewEvent();
        InterfacePtr<TestWorker> worker;
        worker = new TestWorker([&](TestWorker& self, uintptr_t) {
            WaitForSingleObject(letGo.get(), kLong);
            if (c.signalsLate)
            {
                self.SignalStarted();
            }
            return WaitForSingleObject(self.GetStopEvent(), kLong) == WAIT_OBJECT_0 ? 21u : 1u;
        });
        worker->HoldModuleWhileRunning(c.holdModule);
        ASSERT_EQ(S_OK, worker->SetStartedEvent(nullptr));
        ASSERT_EQ(S_OK, worker->Start(0, nullptr));
        UniqueHandle thread = Duplicate(worker->GetThreadHandle());

        if (c.stop)
        {
            // Not stopped: the run goes on and keeps its count.
            EXPECT_FALSE(worker->Stop(c.timeout));
        }
        else
        {
            worker->Terminate(9);
        }
        EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(thread.get(), 0));
        EXPECT_TRUE(worker->IsRunning(0));
        EXPECT_EQ(2, worker->Count());
        EXPECT_FALSE(IsSet(worker->GetStartedEvent()));
        // Asked to stop all the same.
        EXPECT_TRUE(IsSet(worker->GetStopEvent()));

        // Let go, it ends its run itself, on its own thread, with its own code.
        SetEvent(letGo.get());
        ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread.get(), kLong));
        EXPECT_EQ(21u, ThreadExitCode(thread.get()));
        EXPECT_EQ(21u, worker->GetExitCode());
        EXPECT_TRUE(IsSet(worker->GetStartedEvent()));
        EXPECT_FALSE(worker->IsRunning(0));
        EXPECT_EQ(1, worker->Count());
        // Once it has ended, stopping has nothing left to refuse.
        EXPECT_TRUE(worker->Stop(0));
    }
}

// The loader's lock, taken the way the loader itself takes it around DllMain. A thread cannot
// leave while another one holds it, which is what a worker's holder in DllMain faces.
class ScopedLoaderLock
{
public:
    ScopedLoaderLock()
    {
        using LockFunction = LONG(WINAPI*)(ULONG flags, ULONG * result, ULONG_PTR * cookie);
        const auto lockLoader = reinterpret_cast<LockFunction>(
            reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "LdrLockLoaderLock")));
        locked = lockLoader != nullptr && lockLoader(0, nullptr, &cookie) == 0;
    }
    ScopedLoaderLock(const ScopedLoaderLock&) = delete;
    ScopedLoaderLock& operator=(const ScopedLoaderLock&) = delete;
    ~ScopedLoaderLock() { Unlock(); }

    bool Locked() const { return locked; }
    void Unlock()
    {
        using UnlockFunction = LONG(WINAPI*)(ULONG flags, ULONG_PTR cookie);
        const auto unlockLoader = reinterpret_cast<UnlockFunction>(
            reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "LdrUnlockLoaderLock")));
        if (locked && unlockLoader != nullptr)
        {
            unlockLoader(0, cookie);
        }
        locked = false;
    }

private:
    ULONG_PTR cookie = 0;
    bool locked = false;
};

// Closes the worker on a thread of its own and says so with an event: its own exit, too, would
// wait for the loader lock.
struct CloseCall
{
    WorkerThread* worker;
    HANDLE ready;
    HANDLE go;
    HANDLE closed;
};

DWORD WINAPI CloseOnGo(void* argument)
{
    const auto* call = static_cast<CloseCall*>(argument);
    SetEvent(call->ready);
    if (WaitForSingleObject(call->go, kLong) != WAIT_OBJECT_0)
    {
        return 1;
    }
    call->worker->Close();
    SetEvent(call->closed);
    return 0;
}

TEST(WorkerThreadTest, ThreadHoldingTheModuleIsNotWaitedForOnceItsRunHasEnded)
{
    UniqueHandle release = NewEvent();
    InterfacePtr<TestWorker> worker;
    worker = new TestWorker([&](TestWorker& self, uintptr_t) {
        self.SignalStarted();
        WaitForSingleObject(release.get(), kLong);
        return 12u;
    });
    worker->HoldModuleWhileRunning(true);
    ASSERT_EQ(S_OK, worker->StartAndWait(nullptr, kLong, 0, nullptr));
    UniqueHandle thread = Duplicate(worker->GetThreadHandle());
    EXPECT_TRUE(worker->IsRunning(0));

    // Up before the loader lock is taken: a new thread could not start under it.
    UniqueHandle ready = NewEvent();
    UniqueHandle go = NewEvent();
    UniqueHandle closedEvent = NewEvent();
    CloseCall call{worker.Get(), ready.get(), go.get(), closedEvent.get()};
    UniqueHandle closer(CreateThread(nullptr, 0, CloseOnGo, &call, 0, nullptr));
    ASSERT_TRUE(closer);
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(ready.get(), kLong));

    ScopedLoaderLock loaderLock;
    ASSERT_TRUE(loaderLock.Locked());
    SetEvent(release.get());
    // The run has ended, while its thread cannot leave: FreeLibraryAndExitThread needs the lock.
    EXPECT_FALSE(worker->IsRunning(kLong));
    EXPECT_EQ(1, worker->Count());
    EXPECT_EQ(12u, worker->GetExitCode());
    EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(thread.get(), 200));
    SetEvent(go.get());
    const DWORD closed = WaitForSingleObject(closedEvent.get(), kLong);
    loaderLock.Unlock();
    EXPECT_EQ(WAIT_OBJECT_0, closed);
    EXPECT_EQ(nullptr, worker->GetThreadHandle());

    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread.get(), kLong));
    EXPECT_EQ(12u, ThreadExitCode(thread.get()));
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(closer.get(), kLong));
    EXPECT_EQ(1, worker->Count());
}

TEST(WorkerThreadTest, RunNeverWaitsForItselfAndMayCloseItsObject)
{
    UniqueHandle go = NewEvent();
    std::atomic<BOOL> stopResult{TRUE};
    std::atomic<BOOL> runningResult{FALSE};
    std::atomic<ULONGLONG> waited{kLong};
    InterfacePtr<TestWorker> worker;
    worker = new TestWorker([&](TestWorker& self, uintptr_t) {
        self.SignalStarted();
        if (WaitForSingleObject(go.get(), kLong) != WAIT_OBJECT_0)
        {
            return 1u;
        }
        const ULONGLONG before = GetTickCount64();
        stopResult = self.Stop(kLong);
        runningResult = self.IsRunning(kLong);
        waited = GetTickCount64() - before;
        self.Close();
        return 4u;
    });
    ASSERT_EQ(S_OK, worker->StartAndWait(nullptr, kLong, 0, nullptr));
    const HANDLE handles[] = {worker->GetStopEvent(), worker->GetStartedEvent(), worker->GetThreadHandle()};
    UniqueHandle thread = Duplicate(worker->GetThreadHandle());

    SetEvent(go.get());
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread.get(), kLong));
    EXPECT_FALSE(stopResult);
    EXPECT_TRUE(runningResult);
    EXPECT_LT(waited.load(), ULONGLONG{kLong});
    EXPECT_EQ(4u, ThreadExitCode(thread.get()));
    EXPECT_EQ(nullptr, worker->GetStopEvent());
    EXPECT_EQ(nullptr, worker->GetStartedEvent());
    EXPECT_EQ(nullptr, worker->GetThreadHandle());
    for (const HANDLE handle : handles)
    {
        EXPECT_FALSE(IsOpen(handle));
    }
    EXPECT_EQ(1, worker->Count());
}

TEST(WorkerThreadTest, AttachedRunIsNeverTerminatedAndEndsOnlyWithDetach)
{
    UniqueHandle release = NewEvent();
    InterfacePtr<TestWorker> worker;
    worker = new TestWorker();
    AttachedRun run{worker.Get(), release.get()};
    DWORD id = 0;
    UniqueHandle thread(CreateThread(nullptr, 0, AttachedThread, &run, 0, &id));
    ASSERT_TRUE(thread);
    // Handed over with the thread: the worker closes it.
    const HANDLE started = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    TestSource source(id, started);

    ASSERT_TRUE(worker->Attach(&source));
    EXPECT_EQ(2, worker->Count());
    EXPECT_EQ(id, worker->GetThreadId());
    EXPECT_EQ(started, worker->GetStartedEvent());
    EXPECT_FALSE(IsSet(worker->GetStopEvent()));
    EXPECT_TRUE(worker->IsRunning(0));

    EXPECT_TRUE(worker->Stop(100));
    EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(thread.get(), 0));
    EXPECT_TRUE(IsSet(worker->GetStopEvent()));
    // Still the runner's to end: its count stays and no waiter sees it ended.
    EXPECT_TRUE(worker->IsRunning(0));
    EXPECT_EQ(2, worker->Count());
    EXPECT_FALSE(IsSet(started));

    SetEvent(release.get());
    EXPECT_FALSE(worker->IsRunning(kLong));
    EXPECT_EQ(1, worker->Count());
    EXPECT_TRUE(IsSet(started));
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread.get(), kLong));
    EXPECT_EQ(77u, ThreadExitCode(thread.get()));

    worker->Close();
    EXPECT_EQ(nullptr, worker->GetStartedEvent());
    EXPECT_FALSE(IsOpen(started));
    EXPECT_EQ(1, worker->Count());
}

TEST(WorkerThreadTest, FailuresInsideLockedSectionsAreNotReportedAsSuccess)
{
    InterfacePtr<TestWorker> worker;
    worker = new TestWorker();

    // Neither attaches anything, so no later Detach can give back a count that was never taken.
    TestSource throwing(GetCurrentThreadId(), nullptr, true);
    EXPECT_FALSE(worker->Attach(nullptr));
    EXPECT_FALSE(worker->Attach(&throwing));
    EXPECT_EQ(1, worker->Count());
    EXPECT_FALSE(worker->IsRunning(0));
    EXPECT_EQ(0u, worker->GetThreadId());

    ASSERT_EQ(S_OK, worker->Start(kParameter, nullptr));
    const HANDLE ended = worker->GetThreadHandle();
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(ended, kLong));
    worker->throwFromIsRunning = true;
    EXPECT_EQ(E_FAIL, worker->Start(1, nullptr));
    EXPECT_EQ(ended, worker->GetThreadHandle());
    EXPECT_EQ(kParameter, worker->GetParameter());
    EXPECT_EQ(1, worker->Count());
    worker->throwFromIsRunning = false;
}

TEST(WorkerThreadTest, CloseClosesEveryHandleExactlyOnce)
{
    bool destroyed = false;
    struct Counted : TestWorker
    {
        explicit Counted(bool* destroyed) : destroyed(destroyed) {}
        ~Counted() noexcept(false) override { *destroyed = true; }
        bool* destroyed;
    };
    InterfacePtr<TestWorker> worker;
    worker = new Counted(&destroyed);

    // Handed in through the setters, replaced by SetStartedEvent, created by the object itself.
    const HANDLE ownStop = worker->GetStopEvent();
    const HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    worker->SetStopEvent(stop);
    CloseHandle(ownStop);
    ASSERT_EQ(S_OK, worker->SetStartedEvent(nullptr));
    const HANDLE replaced = worker->GetStartedEvent();
    const HANDLE started = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_EQ(S_OK, worker->SetStartedEvent(started));
    EXPECT_FALSE(IsOpen(replaced));
    ASSERT_EQ(S_OK, worker->Start(0, nullptr));
    const HANDLE thread = worker->GetThreadHandle();
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread, kLong));

    worker->Close();
    EXPECT_EQ(nullptr, worker->GetStopEvent());
    EXPECT_EQ(nullptr, worker->GetStartedEvent());
    EXPECT_EQ(nullptr, worker->GetThreadHandle());
    for (const HANDLE handle : {stop, started, thread})
    {
        EXPECT_FALSE(IsOpen(handle));
    }

    // New handles may reuse the closed values: a second Close and the destructor's must leave them.
    UniqueHandle bystanders[] = {NewEvent(), NewEvent(), NewEvent()};
    worker->Close();
    worker.Reset();
    EXPECT_TRUE(destroyed);
    for (const UniqueHandle& bystander : bystanders)
    {
        EXPECT_TRUE(IsOpen(bystander.get()));
    }
}

TEST(WorkerThreadTest, RunStartedAfterCloseCanStillBeAskedToStop)
{
    InterfacePtr<TestWorker> worker;
    worker = new TestWorker([](TestWorker& self, uintptr_t) {
        return WaitForSingleObject(self.GetStopEvent(), kLong) == WAIT_OBJECT_0 ? 6u : 1u;
    });
    worker->Close();
    ASSERT_EQ(nullptr, worker->GetStopEvent());

    ASSERT_EQ(S_OK, worker->Start(0, nullptr));
    EXPECT_NE(nullptr, worker->GetStopEvent());
    EXPECT_EQ(S_OK, worker->RequestStop());
    EXPECT_TRUE(worker->Stop(kLong));
    EXPECT_EQ(6u, worker->GetExitCode());
    EXPECT_EQ(6u, ThreadExitCode(worker->GetThreadHandle()));
    EXPECT_EQ(1, worker->Count());
}

// Another interface over the object-model bases, as the logger's own interface is.
class OwnInterface : public virtual ObjectBase
{
public:
    virtual int Changes() = 0;
};

// Declared the way the logger is: its own interface beside Runnable and WorkerThread, with Run
// overridden by a loop that waits on the stop event and a change event.
class WatchLoop : public virtual SignedObject,
                  public virtual RefCounted,
                  public virtual OwnInterface,
                  public virtual Runnable,
                  public virtual WorkerThread
{
public:
    explicit WatchLoop(bool* destroyed) : destroyed(destroyed) {}
    ~WatchLoop() noexcept(false) override { *destroyed = true; }

    uint32_t Run(uintptr_t) override
    {
        const HANDLE handles[] = {GetStopEvent(), changeEvent.get()};
        for (;;)
        {
            switch (WaitForMultipleObjects(2, handles, FALSE, kLong))
            {
                case WAIT_OBJECT_0:
                    return 3;
                case WAIT_OBJECT_0 + 1:
                    ++changes;
                    SetEvent(seenEvent.get());
                    break;
                default:
                    return 1;
            }
        }
    }
    int Changes() override { return changes; }
    LONG Count() const { return refCount; }

    UniqueHandle changeEvent{CreateEventW(nullptr, FALSE, FALSE, nullptr)};
    UniqueHandle seenEvent{CreateEventW(nullptr, FALSE, FALSE, nullptr)};

private:
    bool* destroyed;
    std::atomic<int> changes{0};
};

TEST(WorkerThreadTest, ObjectRunningItsOwnLoopIsStoppedClosedAndDestroyed)
{
    bool destroyed = false;
    InterfacePtr<WatchLoop> loop;
    loop = new WatchLoop(&destroyed);
    EXPECT_FALSE(loop->IsRunning(0));
    ASSERT_EQ(S_OK, loop->Start(0, nullptr));
    EXPECT_TRUE(loop->IsRunning(0));
    EXPECT_EQ(2, loop->Count());

    SetEvent(loop->changeEvent.get());
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(loop->seenEvent.get(), kLong));
    EXPECT_EQ(1, loop->Changes());

    EXPECT_EQ(S_OK, loop->RequestStop());
    EXPECT_TRUE(loop->Stop(500));
    EXPECT_EQ(3u, loop->GetExitCode());
    EXPECT_EQ(1, loop->Count());
    loop->Close();
    loop.Reset();
    EXPECT_TRUE(destroyed);
}

}  // namespace
