// What the hub's tests share: the fixture that holds one count of the process's hub for the
// length of a test, the tests' ids, and bounded waits for threads that may hang. Each test file
// of the hub derives its one fixture from HubTest.
//
// The hub lives until the process ends, so every test uses ids and keys of its own.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "base/unique_handle.h"
#include "hub/process_hub.h"
#include "pagebridge/event_hub.h"
#include "pagebridge/exports.h"
#include "window_thread.h"

namespace hubtest
{

using Strings = std::vector<std::string>;
using Counts = std::vector<LONG>;
using Arrivals = std::vector<Arrival>;

constexpr UINT kMessage = kFirstMessage + 2;

constexpr GUID TestId(uint32_t n)
{
    return {0x5eed0000 + n, 0x0002, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x02}};
}

// One count of the hub for the length of each test, taken through the DLL's export.
class HubTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_EQ(AcquireEventHub(&hub), S_OK); }
    void TearDown() override { EXPECT_EQ(ReleaseEventHub(hub), S_OK); }

    pagebridge::hub::ProcessHub* Internal() const { return pagebridge::hub::ProcessHub::FromInterface(hub); }

    pagebridge::EventHub* hub = nullptr;
};

// A thread caught in a deadlock cannot be freed, and cleaning up after it would hang too: the
// failure is reported and the run ends here, within the bound.
inline void EndIfHung(bool finished, const char* what)
{
    if (!finished)
    {
        ADD_FAILURE() << what;
        std::fflush(stdout);
        TerminateProcess(GetCurrentProcess(), 3);
    }
}

// Waits for a thread with a bound: a hang is a failed test, not a stuck run.
inline bool Joined(HANDLE thread, DWORD timeout = 5000)
{
    const bool joined = WaitForSingleObject(thread, timeout) == WAIT_OBJECT_0;
    if (joined)
    {
        CloseHandle(thread);
    }
    return joined;
}

inline DWORD WINAPI RunWork(void* work)
{
    (*static_cast<std::function<void()>*>(work))();
    return 0;
}

// Runs work, which must outlive the thread, on a thread of its own.
inline HANDLE Start(std::function<void()>* work)
{
    return CreateThread(nullptr, 0, RunWork, work, 0, nullptr);
}

struct Event
{
    Event() : handle(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    bool Wait(DWORD timeout = 5000) const
    {
        return WaitForSingleObject(handle.get(), timeout) == WAIT_OBJECT_0;
    }
    void Set() const { SetEvent(handle.get()); }
    pagebridge::UniqueHandle handle;
};

}  // namespace hubtest
