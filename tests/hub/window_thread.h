// Real windows for the hub's tests: message-only windows named W0, W1, ... (or with another
// prefix), all owned by one thread of their own that only pumps messages, and the record of what
// their window procedure saw, in order.
//
// Lifetime: the windows and their thread go with the object. Threading: the test's thread makes,
// takes and destroys; the windows' thread records.
#pragma once

#include <windows.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "pagebridge/lock.h"

namespace hubtest
{

// The recorded messages are those from kFirstMessage up to, not including, kRun.
constexpr UINT kFirstMessage = WM_APP + 0x100;
constexpr UINT kMarker = WM_APP + 0x3FFF;
// Runs the std::function<void()> that lParam points at, on the windows' thread.
constexpr UINT kRun = WM_APP + 0x3FFE;
constexpr DWORD kTimeout = 10000;
// The first windows of a fresh prefix can take many seconds to appear on a loaded machine.
constexpr DWORD kWindowStartTimeout = 30000;

// One message as a subscribed window's procedure saw it.
struct Arrival
{
    std::string window;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;

    bool operator==(const Arrival& other) const = default;
};
void PrintTo(const Arrival& arrival, std::ostream* out);

// Message-only windows named W0, W1, ... (or with another prefix), all owned by one thread of
// their own that only pumps messages, so posted messages arrive in the order they were posted.
class WindowThread
{
public:
    explicit WindowThread(int count, const char* prefix = "W", bool record = true);
    WindowThread(const WindowThread&) = delete;
    WindowThread& operator=(const WindowThread&) = delete;
    ~WindowThread();

    HWND operator[](int index) const { return windows[static_cast<size_t>(index)]; }
    bool Ready() const { return thread != nullptr && !windows.empty(); }
    // Destroys the window on its thread; its handle stays behind, stale.
    void Destroy(int index);
    // Waits until every message the calling thread posted to these windows has arrived, then
    // hands out what the window procedures saw, in order, and forgets it.
    std::vector<Arrival> Take();
    // Has the windows' thread run work, which must outlive the run, as it next pumps; returns at
    // once. While work runs the thread pumps nothing, unless work does.
    bool Run(const std::function<void()>* work);
    DWORD ThreadId() const { return threadId; }

    // Runs on the windows' thread for each recorded message, before it is recorded. Set before
    // the first message.
    std::function<void(HWND window, UINT message)> onMessage;

private:
    static DWORD WINAPI Run(void* self);
    static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    std::string prefix;
    bool record;
    int count;
    std::vector<HWND> windows;
    std::vector<bool> destroyed;
    HANDLE thread = nullptr;
    DWORD threadId = 0;
    HANDLE ready = nullptr;
    HANDLE markerSeen = nullptr;
    pagebridge::Lockable journalLock;  // guards journal
    std::vector<Arrival> journal;
};

}  // namespace hubtest
