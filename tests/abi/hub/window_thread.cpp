/*
 * Runs a set of message-only windows on a thread of their own and journals what they receive. The
 * constructor starts Run and waits until the windows exist; Run then pumps until the destructor
 * posts WM_QUIT. Procedure adds lines to the journal on the window thread and Take swaps them out
 * on the caller's, so both hold journalLock for that.
 */
#include "window_thread.h"

#include <cstdio>
#include <cwchar>

#include "abi_check.h"

namespace hubabi
{

namespace
{

volatile LONG windowClassesMade = 0;

}  // namespace

WindowThread::WindowThread(int count, const char* prefix, bool record)
    : prefix(prefix), record(record), count(count)
{
    InitializeCriticalSection(&journalLock);
    // The running number gives each instance its own class name, so a second one can register
    // while the first still lives; the first gets hubabi.window.1.
    swprintf(className, sizeof className / sizeof className[0], L"hubabi.window.%ld",
             static_cast<long>(InterlockedIncrement(&windowClassesMade)));
    ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Auto-reset, so each wait in Take uses up one signal and the next Take waits for its own
    // marker.
    markerSeen = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    thread = CreateThread(nullptr, 0, &WindowThread::Run, this, 0, &threadId);
    if (thread == nullptr || WaitForSingleObject(ready, kTimeout) != WAIT_OBJECT_0)
    {
        windows.clear();
    }
    for (size_t i = 0; i < windows.size(); ++i)
    {
        Name(windows[i], Numbered(this->prefix, i));
    }
}

WindowThread::~WindowThread()
{
    if (thread != nullptr)
    {
        // Ends the pump so that Run destroys the windows itself, as only their creating thread
        // can. The wait comes before the handles and the lock go, because Procedure uses them.
        PostThreadMessageW(threadId, WM_QUIT, 0, 0);
        ABI_CHECK_EQ(WaitForSingleObject(thread, kTimeout), WAIT_OBJECT_0);
        CloseHandle(thread);
    }
    CloseHandle(markerSeen);
    CloseHandle(ready);
    DeleteCriticalSection(&journalLock);
}

Lines WindowThread::Take()
{
    if (Ready())
    {
        // One marker to the first window is enough: all windows share one thread's queue, so it is
        // handled after whatever this thread posted earlier to any of them.
        PostMessageW(windows[0], kMarker, 0, 0);
        ABI_CHECK_EQ(WaitForSingleObject(markerSeen, kTimeout), WAIT_OBJECT_0);
    }
    EnterCriticalSection(&journalLock);
    Lines taken;
    taken.swap(journal);
    LeaveCriticalSection(&journalLock);
    return taken;
}

LRESULT CALLBACK WindowThread::Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    WindowThread* const self = reinterpret_cast<WindowThread*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    // Messages sent during creation arrive before Run stores the pointer and find self null.
    if (self == nullptr || message < kFirstMessage || message > kMarker)
    {
        return DefWindowProcW(window, message, wParam, lParam);
    }
    if (message == kMarker)
    {
        SetEvent(self->markerSeen);
        return 0;
    }
    if (self->record)
    {
        size_t index = 0;
        while (index < self->windows.size() && self->windows[index] != window)
        {
            ++index;
        }
        char line[96];
        std::snprintf(line, sizeof line, "%s%u 0x%X %lu %ld %s", self->prefix.c_str(),
                      static_cast<unsigned>(index), message, static_cast<unsigned long>(wParam),
                      static_cast<long>(lParam), InSendMessage() ? "sent" : "posted");
        EnterCriticalSection(&self->journalLock);
        self->journal.push_back(line);
        LeaveCriticalSection(&self->journalLock);
    }
    return 0;
}

DWORD WINAPI WindowThread::Run(void* parameter)
{
    WindowThread* const self = static_cast<WindowThread*>(parameter);
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = &WindowThread::Procedure;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = self->className;
    RegisterClassW(&windowClass);
    for (int i = 0; i < self->count; ++i)
    {
        const HWND window = CreateWindowExW(0, windowClass.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                            nullptr, windowClass.hInstance, nullptr);
        if (window == nullptr)
        {
            // Leaves fewer windows than count, so Ready() is false, yet ready is still set and the
            // constructor need not time out.
            break;
        }
        self->windows.push_back(window);
    }
    // Before any message of ours can arrive: only this thread has the handles so far.
    for (size_t i = 0; i < self->windows.size(); ++i)
    {
        SetWindowLongPtrW(self->windows[i], GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    SetEvent(self->ready);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0)
    {
        DispatchMessageW(&message);
    }
    for (HWND window : self->windows)
    {
        DestroyWindow(window);
    }
    // Succeeds only once no window of the class is left.
    UnregisterClassW(windowClass.lpszClassName, windowClass.hInstance);
    return 0;
}

}  // namespace hubabi
