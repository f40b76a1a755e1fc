/*
 * Provides what the hub's tests observe with: names for pointers and windows, counted listeners,
 * windows on a thread of their own, reuse of a stale window handle, and a provider that journals
 * its calls. Listeners and windows are entered in one table of names, and the journals look
 * subjects up there, so expected and recorded calls compare as plain text. The provider notes a
 * call and then passes it to a real topic, so subscriptions and deliveries take effect. The names
 * and both journals are shared between threads, each under its own lock.
 */
#include "hub_test_support.h"

#include <cstdio>
#include <map>

#include "pagebridge/ids.h"

using namespace pagebridge;

namespace hubtest
{
namespace
{

Lockable namesLock;  // guards names
// Keyed by address alone, so an entry has to go before its subject does; otherwise a later object
// at the same address would answer to the old name.
std::map<const void*, std::string> names;

void Name(const void* subject, const std::string& name)
{
    ScopedLock lock(namesLock);
    names[subject] = name;
}

void Unname(const void* subject)
{
    ScopedLock lock(namesLock);
    names.erase(subject);
}

constexpr wchar_t kWindowClass[] = L"pagebridge.hubtest.window";

ATOM RegisterWindowClass()
{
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

std::string NameOf(const void* subject)
{
    ScopedLock lock(namesLock);
    const auto found = names.find(subject);
    if (found != names.end())
    {
        return found->second;
    }
    // A subject without a name is shown by its address, so a journal entry can be made for it all
    // the same.
    char text[32];
    std::snprintf(text, sizeof text, "%p", subject);
    return text;
}

ListenerSet::ListenerSet(size_t count, const char* prefix)
{
    for (size_t i = 0; i < count; ++i)
    {
        Listener* const listener = new Listener;
        listener->AddRef();
        listeners.push_back(listener);
        // Named by its InterfaceTable pointer, the one a provider is handed in AddListener; the
        // address of the Listener itself may differ from it.
        Name(static_cast<InterfaceTable*>(listener), prefix + std::to_string(i));
    }
}

ListenerSet::~ListenerSet()
{
    for (Listener* listener : listeners)
    {
        // The name goes first, since the release may end the listener and free its address for
        // another object.
        Unname(static_cast<InterfaceTable*>(listener));
        listener->Release();
    }
}

std::vector<LONG> ListenerSet::Counts() const
{
    std::vector<LONG> counts;
    for (const Listener* listener : listeners)
    {
        counts.push_back(listener->Count());
    }
    return counts;
}

void PrintTo(const Arrival& arrival, std::ostream* out)
{
    // A window W1 that got message 0x8100 with 9 and 77 prints as {W1 0x8100 9 77}.
    char text[96];
    std::snprintf(text, sizeof text, " 0x%04x %lu %ld}", arrival.message,
                  static_cast<unsigned long>(arrival.wParam), static_cast<long>(arrival.lParam));
    *out << '{' << arrival.window << text;
}

WindowThread::WindowThread(int count, const char* prefix, bool record)
    : prefix(prefix), record(record), count(count), destroyed(static_cast<size_t>(count), false)
{
    // ready stays set once signalled, while markerSeen resets itself when a wait succeeds, so the
    // next Take waits for a marker of its own.
    ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    markerSeen = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    thread = CreateThread(nullptr, 0, &WindowThread::Run, this, 0, &threadId);
    if (thread == nullptr || WaitForSingleObject(ready, kWindowStartTimeout + kTimeout) != WAIT_OBJECT_0)
    {
        windows.clear();
    }
}

WindowThread::~WindowThread()
{
    // Closing needs a thread that still pumps, so the windows go before WM_QUIT is posted.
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
    for (HWND window : windows)
    {
        Unname(window);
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
            // The constructor is woken on failure too, instead of sitting out its timeout. The
            // handles are not handed over, so Ready stays false, and the windows already made go
            // with their thread.
            SetEvent(owner->ready);
            return 1;
        }
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(owner));
        SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&WindowThread::Procedure));
        Name(window, owner->prefix + std::to_string(i));
        created.push_back(window);
    }
    // Filled in before the event is set, because the constructor's thread goes on to use the
    // handles once it wakes.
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
    // lParam is a bare pointer to the caller's function, which is why the work has to live until
    // it has run. The message is answered here and so never enters the journal.
    if (message == kRun)
    {
        (*reinterpret_cast<const std::function<void()>*>(lParam))();
        return 0;
    }
    // The hook runs even when recording is off, and before the entry is made: messages handled
    // while the hook runs are journalled ahead of this one.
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
        // A second call for the same index does nothing, and neither does an index out of range:
        // -1 becomes a huge size_t and fails the bound. The handle stays in the list so that tests
        // can use it stale.
        destroyed[at] = true;
        // The default procedure destroys the window on its own thread.
        SendMessageW(windows[at], WM_CLOSE, 0, 0);
    }
}

std::vector<Arrival> WindowThread::Take()
{
    for (size_t i = 0; i < windows.size(); ++i)
    {
        // A destroyed window would not get the marker, so the first live one takes it for the
        // whole thread. With none left, the journal is handed out without waiting.
        if (!destroyed[i])
        {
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
    // False means that there is no window or that the post failed, so the work will not run.
    return !windows.empty() &&
           PostMessageW(windows.front(), kRun, 0, reinterpret_cast<LPARAM>(work)) != FALSE;
}

namespace
{

constexpr wchar_t kReuseClass[] = L"pagebridge.hubtest.reuse";
// Well above the 65,534 uses one slot needs, for slots other processes take meanwhile.
constexpr long kReuseCycles = 400000;
constexpr ULONGLONG kReuseTimeout = 30000;
// Uses of other slots in a row after which the one awaited counts as kept by another process.
constexpr long kSlotGone = 5000;
// Slots freed after the awaited one that are held out of the way, at most.
constexpr int kMostBlockers = 64;

// The handle value a slot gives out on its use before the one that gives value; Wine counts a
// slot's uses from 1 to 0xFFFE in the high word.
uintptr_t PreviousUse(uintptr_t value)
{
    // The low word, the slot, stays the same and the use in the high word steps back by one:
    // 0x00030042 gives 0x00020042, and 0x00010042 wraps to 0xFFFE0042.
    const uintptr_t use = value >> 16;
    return (value & 0xFFFF) | ((use <= 1 ? 0xFFFE : use - 1) << 16);
}

}  // namespace

HandleReuse::HandleReuse()
{
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = &HandleReuse::Procedure;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = kReuseClass;
    RegisterClassW(&windowClass);
    windows.push_back(CreateWindowExW(0, kReuseClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                      GetModuleHandleW(nullptr), nullptr));
    if (windows.back() != nullptr)
    {
        SetWindowLongPtrW(windows.back(), GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }
}

HandleReuse::~HandleReuse()
{
    // DestroyWindow works only on the thread that made the window, so the object must end on the
    // thread that used it. The windows go first, because a class cannot be unregistered while it
    // has windows.
    for (HWND window : windows)
    {
        DestroyWindow(window);
    }
    UnregisterClassW(kReuseClass, GetModuleHandleW(nullptr));
}

// Makes a window whose handle equals a stale one, by making and destroying menus until the slot's
// next use gives that value. For a stale 0x00050042 the next use is 6; after 65,533 undisturbed
// cycles, through the wrap from 0xFFFE to 1, the menu was 0x00040042 and the window made next gets
// 0x00050042. Returns null if the handle is still alive, the slot is lost or the limits run out.
// The window stays owned by this object.
HWND HandleReuse::WindowAt(HWND stale)
{
    if (windows.empty() || windows.front() == nullptr || IsWindow(stale))
    {
        return nullptr;
    }
    const uintptr_t before = PreviousUse(reinterpret_cast<uintptr_t>(stale));
    const auto slotOf = [](const void* handle) { return reinterpret_cast<uintptr_t>(handle) & 0xFFFF; };
    // Freed slots are reused last freed first, and a window may free others after its own (a
    // thread's hidden windows, a thread that ended): menus hold those until the next one made
    // takes the awaited slot, and keep holding them while it is used over and over.
    std::vector<HMENU> blockers;
    const auto release = [&blockers] {
        for (HMENU blocker : blockers)
        {
            DestroyMenu(blocker);
        }
    };
    // Stops once a menu lands in the awaited slot; destroying that menu last makes its slot the
    // first to be reused.
    for (int i = 0; i < kMostBlockers; ++i)
    {
        const HMENU menu = CreateMenu();
        if (slotOf(menu) == slotOf(stale))
        {
            DestroyMenu(menu);
            break;
        }
        blockers.push_back(menu);
    }
    const ULONGLONG start = GetTickCount64();
    long elsewhere = 0;
    for (long cycle = 0; cycle < kReuseCycles && GetTickCount64() - start < kReuseTimeout; ++cycle)
    {
        const HMENU menu = CreateMenu();
        DestroyMenu(menu);
        if (reinterpret_cast<uintptr_t>(menu) != before)
        {
            // Another process that made a window or menu in between took the slot; it comes back
            // when that goes. One that keeps it leaves nothing to wait for.
            elsewhere = slotOf(menu) == slotOf(stale) ? 0 : elsewhere + 1;
            if (elsewhere > kSlotGone)
            {
                slotTaken = true;
                break;
            }
            continue;
        }
        const HWND window = CreateWindowExW(0, kReuseClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                            GetModuleHandleW(nullptr), nullptr);
        // The blockers are freed only after the window is made, since a slot freed before it would
        // be taken in place of the awaited one.
        release();
        if (window == nullptr)
        {
            return nullptr;
        }
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        windows.push_back(window);
        // The value is compared once more, because another process may have used the slot between
        // the menu and the window. The window was kept in either case, so the destructor destroys
        // it.
        return window == stale ? window : nullptr;
    }
    release();
    return nullptr;
}

LONG HandleReuse::Received()
{
    MSG message;
    // Messages are fetched only for the calling thread, so this has to run on the thread that made
    // the windows. The count is a running total and is not reset here.
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
    {
        DispatchMessageW(&message);
    }
    return received;
}

LRESULT CALLBACK HandleReuse::Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    HandleReuse* const owner = reinterpret_cast<HandleReuse*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (owner != nullptr && message >= kFirstMessage && message < kRun)
    {
        ++owner->received;
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

std::string Call(const char* operation, const void* subject)
{
    // A window named W0 gives "AddWindow W0"; the keyed form below adds the key, as in
    // "AddKeyedWindow W1 key 9".
    return std::string(operation) + " " + NameOf(subject);
}

std::string Call(const char* operation, const void* subject, uint32_t key)
{
    return Call(operation, subject) + " key " + std::to_string(key);
}

std::string Call(const char* operation, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Message 0x8100 with 1 and 2 gives "PostToWindows 0x8100 1 2". Tests build their expected
    // entries with the same functions, so a change of format holds for both sides.
    char text[96];
    std::snprintf(text, sizeof text, " 0x%04x %lu %ld", message, static_cast<unsigned long>(wParam),
                  static_cast<long>(lParam));
    return operation + std::string(text);
}

std::string Call(const char* operation, UINT message, WPARAM wParam, LPARAM lParam, uint32_t key)
{
    return Call(operation, message, wParam, lParam) + " key " + std::to_string(key);
}

std::atomic<LONG> RecordingProvider::alive{0};

RecordingProvider::RecordingProvider(GUID id, Options options) : record(options.record)
{
    // Both ids lead to the same EventSource pointer. Leaving one out lets a test see how the hub
    // treats an object that does not answer to it.
    if (options.answersId)
    {
        RegisterInterface(id, static_cast<EventSource*>(this));
    }
    if (options.answersEventSource)
    {
        RegisterInterface(EventSourceId, static_cast<EventSource*>(this));
    }
    ++alive;
}

RecordingProvider::~RecordingProvider()
{
    // The hook runs before the count falls, so it still finds this provider among those alive.
    if (onDestroyed)
    {
        onDestroyed();
    }
    --alive;
}

void RecordingProvider::Record(std::string call)
{
    // Turns off the journal alone; the hooks and the calls to the topic go on as before.
    if (record)
    {
        ScopedLock lock(callsLock);
        calls.push_back(std::move(call));
    }
}

std::vector<std::string> RecordingProvider::Take()
{
    ScopedLock lock(callsLock);
    std::vector<std::string> taken;
    taken.swap(calls);
    return taken;
}

HRESULT RecordingProvider::AddListener(InterfaceTable* listener)
{
    // Called with no lock of this class held and before the topic knows the listener, so a test
    // can act in the middle of a subscription.
    if (onAddListener)
    {
        onAddListener(listener);
    }
    Record(Call("AddListener", listener));
    return topic.AddListener(listener);
}

HRESULT RecordingProvider::RemoveListener(InterfaceTable* listener)
{
    Record(Call("RemoveListener", listener));
    return topic.RemoveListener(listener);
}

HRESULT RecordingProvider::AddWindow(HWND window)
{
    Record(Call("AddWindow", window));
    return topic.AddWindow(window);
}

HRESULT RecordingProvider::RemoveWindow(HWND window)
{
    Record(Call("RemoveWindow", window));
    return topic.RemoveWindow(window);
}

HRESULT RecordingProvider::PostToWindows(UINT message, WPARAM wParam, LPARAM lParam)
{
    Record(Call("PostToWindows", message, wParam, lParam));
    return topic.PostToWindows(message, wParam, lParam);
}

HRESULT RecordingProvider::SendToWindows(UINT message, WPARAM wParam, LPARAM lParam)
{
    // Runs on the sending thread before the topic delivers, so a test learns that a send has got
    // this far even if a window then holds it up. Posts have no such hook.
    if (onSend)
    {
        onSend();
    }
    Record(Call("SendToWindows", message, wParam, lParam));
    return topic.SendToWindows(message, wParam, lParam);
}

HRESULT RecordingProvider::AddKeyedListener(InterfaceTable* listener, uint32_t key)
{
    Record(Call("AddKeyedListener", listener, key));
    return topic.AddKeyedListener(listener, key);
}

HRESULT RecordingProvider::RemoveKeyedListener(InterfaceTable* listener, uint32_t key)
{
    Record(Call("RemoveKeyedListener", listener, key));
    return topic.RemoveKeyedListener(listener, key);
}

HRESULT RecordingProvider::AddKeyedWindow(HWND window, uint32_t key)
{
    Record(Call("AddKeyedWindow", window, key));
    return topic.AddKeyedWindow(window, key);
}

HRESULT RecordingProvider::RemoveKeyedWindow(HWND window, uint32_t key)
{
    Record(Call("RemoveKeyedWindow", window, key));
    return topic.RemoveKeyedWindow(window, key);
}

HRESULT RecordingProvider::PostToKeyedWindows(UINT message, WPARAM wParam, LPARAM lParam, uint32_t key)
{
    Record(Call("PostToKeyedWindows", message, wParam, lParam, key));
    return topic.PostToKeyedWindows(message, wParam, lParam, key);
}

HRESULT RecordingProvider::SendToKeyedWindows(UINT message, WPARAM wParam, LPARAM lParam, uint32_t key)
{
    if (onSend)
    {
        onSend();
    }
    Record(Call("SendToKeyedWindows", message, wParam, lParam, key));
    return topic.SendToKeyedWindows(message, wParam, lParam, key);
}

HRESULT RecordingProvider::BeginListeners(ListenerCursor* cursor)
{
    // The cursor calls and Compact go straight to the topic and leave no entry, so expected
    // journals need not list them.
    return topic.BeginListeners(cursor);
}

HRESULT RecordingProvider::NextListener(ListenerCursor* cursor, InterfaceTable** listener)
{
    return topic.NextListener(cursor, listener);
}

HRESULT RecordingProvider::BeginKeyedListeners(ListenerCursor* cursor, uint32_t key)
{
    return topic.BeginKeyedListeners(cursor, key);
}

HRESULT RecordingProvider::NextKeyedListener(ListenerCursor* cursor, InterfaceTable** listener, uint32_t key)
{
    return topic.NextKeyedListener(cursor, listener, key);
}

HRESULT RecordingProvider::Compact(void* entries)
{
    return topic.Compact(entries);
}

}  // namespace hubtest
