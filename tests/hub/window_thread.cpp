/*
 * Runs message-only windows on a thread of their own and journals what they receive. The
 * constructor starts the thread and waits while it creates and names the windows and hands over
 * their handles; after that the thread pumps until WM_QUIT. The window procedure appends to the
 * journal on that thread, and Take empties it from the test's thread, both under journalLock. The
 * windows have to be closed while their thread still pumps, so the destructor does that before it
 * posts WM_QUIT.
 */
#include "window_thread.h"

#include <cstdio>

#include "subject_names.h"

using namespace pagebridge;

namespace hubtest
{
namespace
{

constexpr wchar_t kWindowClass[] = L"pagebridge.hubtest.window";

ATOM RegisterWindowClass()
{
    // The static makes the registration happen once, whichever thread comes first; registering the
    // same class name again would fail.
    static const ATOM atom = [] {
        WNDCLASSW windowClass = {};
        windowClass.lpfnWndProc = DefWindowProcW;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = kWindowClass;
        return RegisterClassW(&windowClass);
    }();
    return atom;
}

}  // namespace

void PrintTo(const Arrival& arrival, std::ostream* out)
{
    char text[96];
    std::snprintf(text, sizeof text, " 0x%04x %lu %ld}", arrival.message,
                  static_cast<unsigned long>(arrival.wParam), static_cast<long>(arrival.lParam));
    *out << '{' << arrival.window << text;
}

WindowThread::WindowThread(int count, const char* prefix, bool record)
    : prefix(prefix), record(record), count(count), destroyed(static_cast<size_t>(count), false)
{
    ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    markerSeen = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    thread = CreateThread(nullptr, 0, &WindowThread::Run, this, 0, &threadId);
    // The thread gives up on its first window after 30000 ms, so the extra 10000 ms let its signal
    // of failure arrive before this wait ends. An empty list of windows makes Ready false.
    if (thread == nullptr || WaitForSingleObject(ready, kWindowStartTimeout + kTimeout) != WAIT_OBJECT_0)
    {
        windows.clear();
    }
}

WindowThread::~WindowThread()
{
    for (int i = 0; i < static_cast<int>(windows.size()); ++i)
    {
        Destroy(i);
    }
    if (thread != nullptr)
    {
        PostThreadMessageW(threadId, WM_QUIT, 0, 0);
        WaitForSingleObject(thread, kTimeout);
        CloseHandle(thread);
    }
    // The names go after the wait for the thread, since the procedure looks them up for the
    // journal.
    for (HWND window : windows)
    {
        ForgetSubject(window);
    }
    CloseHandle(markerSeen);
    CloseHandle(ready);
}

DWORD WINAPI WindowThread::Run(void* self)
{
    WindowThread* const owner = static_cast<WindowThread*>(self);
    RegisterWindowClass();
    std::vector<HWND> created;
    for (int i = 0; i < owner->count; ++i)
    {
        // The first window of a fresh prefix waits for Wine's desktop, which may give up while
        // the machine is busy: try again until the start is overdue.
        HWND window = nullptr;
        const ULONGLONG start = GetTickCount64();
        while ((window = CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                         GetModuleHandleW(nullptr), nullptr)) == nullptr &&
               GetTickCount64() - start < kWindowStartTimeout)
        {
            Sleep(200);
        }
        if (window == nullptr)
        {
            std::fprintf(stderr, "CreateWindowExW failed: error %lu\n", GetLastError());
            SetEvent(owner->ready);
            return 1;
        }
        // The owner is stored before the procedure is installed, so the procedure finds it from
        // its first message on.
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(owner));
        SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&WindowThread::Procedure));
        NameSubject(window, owner->prefix + std::to_string(i));
        created.push_back(window);
    }
    // The handles must be in place before the event is set, because the constructor's thread reads
    // them as soon as it wakes.
    owner->windows = created;
    SetEvent(owner->ready);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0)
    {
        DispatchMessageW(&message);
    }
    return 0;
}

LRESULT CALLBACK WindowThread::Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    WindowThread* const owner = reinterpret_cast<WindowThread*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (owner != nullptr && message == kMarker)
    {
        SetEvent(owner->markerSeen);
        return 0;
    }
    if (message == kRun)
    {
        (*reinterpret_cast<const std::function<void()>*>(lParam))();
        return 0;
    }
    // The hook runs without the journal's lock, so it may take its time or call the hub while
    // another thread takes the journal.
    if (owner != nullptr && owner->onMessage && message >= kFirstMessage && message < kRun)
    {
        owner->onMessage(window, message);
    }
    if (owner != nullptr && owner->record && message >= kFirstMessage && message < kRun)
    {
        ScopedLock lock(owner->journalLock);
        owner->journal.push_back({NameOf(window), message, wParam, lParam});
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

void WindowThread::Destroy(int index)
{
    const size_t at = static_cast<size_t>(index);
    if (at < windows.size() && !destroyed[at])
    {
        destroyed[at] = true;
        // The default procedure destroys the window on its own thread.
        SendMessageW(windows[at], WM_CLOSE, 0, 0);
    }
}

std::vector<Arrival> WindowThread::Take()
{
    for (size_t i = 0; i < windows.size(); ++i)
    {
        if (!destroyed[i])
        {
            // One marker is enough for all the windows: they share their thread's queue, so it
            // comes behind whatever this thread posted to them before.
            PostMessageW(windows[i], kMarker, 0, 0);
            if (WaitForSingleObject(markerSeen, kTimeout) != WAIT_OBJECT_0)
            {
                return {{"(marker lost)", 0, 0, 0}};
            }
            break;
        }
    }
    ScopedLock lock(journalLock);
    std::vector<Arrival> taken;
    taken.swap(journal);
    return taken;
}

bool WindowThread::Run(const std::function<void()>* work)
{
    return !windows.empty() &&
           PostMessageW(windows.front(), kRun, 0, reinterpret_cast<LPARAM>(work)) != FALSE;
}

}  // namespace hubtest
