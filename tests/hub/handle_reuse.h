// HandleReuse: windows of the calling thread whose handles take the values of windows destroyed
// before, for the tests of what the hub does with a handle that has come to name a stranger.
#pragma once

#include <windows.h>

#include <vector>

namespace hubtest
{

// Windows of the calling thread whose handles take the values of windows destroyed before, as a
// handle value comes back once its slot of the system's handle table has been used often enough.
// Under Wine that is 65,534 uses, and short-lived menus, which share the table, make them in a
// second or two, where windows would take minutes. Make the object before the window whose value
// it awaits is destroyed: it makes a first window of its own, so that whatever the thread needs
// for its windows exists before a freed slot is reused.
class HandleReuse
{
public:
    HandleReuse();
    HandleReuse(const HandleReuse&) = delete;
    HandleReuse& operator=(const HandleReuse&) = delete;
    ~HandleReuse();

    // A new window of this thread whose handle has the value of stale, a destroyed window; null
    // when the value did not come back within the bound.
    HWND WindowAt(HWND stale);
    // Whether WindowAt gave up because another process kept the slot it awaited (the handle
    // table is shared by every process of the session, tests run beside this one included).
    bool SlotTaken() const { return slotTaken; }
    // Pumps this thread's messages, then says how many of the recorded range this object's
    // windows have received.
    LONG Received();

private:
    static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    std::vector<HWND> windows;
    LONG received = 0;
    bool slotTaken = false;
};

}  // namespace hubtest
