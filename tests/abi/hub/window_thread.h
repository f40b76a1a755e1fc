// Message-only windows W0, W1, ... (or another prefix) on one thread of their own that only
// pumps, so the messages one thread posts to them arrive in the order it posted them. Each
// window records what it receives between kFirstMessage and kMarker; Take hands that out.
// Made, taken from and ended on the main thread; the windows' own thread only records.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "harness.h"

namespace hubabi
{

class WindowThread
{
public:
    explicit WindowThread(int count, const char* prefix = "W", bool record = true);
    WindowThread(const WindowThread&) = delete;
    WindowThread& operator=(const WindowThread&) = delete;
    ~WindowThread();

    HWND operator[](int index) const { return windows[static_cast<size_t>(index)]; }
    bool Ready() const { return thread != nullptr && static_cast<int>(windows.size()) == count; }

    // Waits until the windows have handled what this thread posted to them, then hands out what
    // the window procedures saw, in order ("W1 0x8101 9 77 posted"), and forgets it.
    Lines Take();

private:
    static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    static DWORD WINAPI Run(void* parameter);

    std::string prefix;
    bool record;
    int count;
    wchar_t className[32] = {};
    std::vector<HWND> windows;  // written by the window thread before ready is set
    HANDLE ready = nullptr;
    HANDLE markerSeen = nullptr;
    HANDLE thread = nullptr;
    DWORD threadId = 0;
    CRITICAL_SECTION journalLock;  // guards journal
    Lines journal;
};

}  // namespace hubabi
