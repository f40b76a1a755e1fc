// What the hub's tests share: counted listeners, real windows on their own thread that record
// what their window procedure saw, and a provider whose EventSource records every call before
// handing it to a real Topic. Subjects carry names ("L0", "W1") so that expected call and
// message sequences can be written as data.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "pagebridge/event_hub.h"
#include "pagebridge/lock.h"
#include "pagebridge/topic.h"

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

// The name given to a subject, or its address.
std::string NameOf(const void* subject);

class Listener : public pagebridge::InterfaceTable
{
public:
    LONG Count() const { return refCount; }
};

// Listeners named L0, L1, ... (or with another prefix), each holding the test's own count.
class ListenerSet
{
public:
    explicit ListenerSet(size_t count, const char* prefix = "L");
    ListenerSet(const ListenerSet&) = delete;
    ListenerSet& operator=(const ListenerSet&) = delete;
    ~ListenerSet();

    Listener* operator[](size_t index) const { return listeners[index]; }
    size_t Size() const { return listeners.size(); }
    // 1 each while nothing else holds them.
    std::vector<LONG> Counts() const;

private:
    std::vector<Listener*> listeners;
};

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

// "AddListener L0", "AddKeyedWindow W1 key 4", "PostToKeyedWindows 0x8100 9 77 key 9".
std::string Call(const char* operation, const void* subject);
std::string Call(const char* operation, const void* subject, uint32_t key);
std::string Call(const char* operation, UINT message, WPARAM wParam, LPARAM lParam);
std::string Call(const char* operation, UINT message, WPARAM wParam, LPARAM lParam, uint32_t key);

// A provider registered under its own id whose EventSource records each call, then forwards it
// to a Topic of its own. It may refuse its id or EventSourceId.
class RecordingProvider : public pagebridge::EventSource
{
public:
    struct Options
    {
        bool answersId = true;
        bool answersEventSource = true;
        bool record = true;
    };

    RecordingProvider(GUID id, Options options);
    explicit RecordingProvider(GUID id) : RecordingProvider(id, Options{}) {}
    ~RecordingProvider() override;

    LONG Count() const { return refCount; }
    // The calls so far, forgotten once taken.
    std::vector<std::string> Take();
    pagebridge::Topic& Subscriptions() { return topic; }
    // Runs on each AddListener before it is recorded and forwarded.
    std::function<void(pagebridge::InterfaceTable* listener)> onAddListener;
    // Runs first thing in the destructor.
    std::function<void()> onDestroyed;
    // Runs on each sending broadcast before it is forwarded.
    std::function<void()> onSend;
    // Providers of this class alive in the process.
    static LONG Alive() { return alive.load(); }

    HRESULT AddListener(pagebridge::InterfaceTable* listener) override;
    HRESULT RemoveListener(pagebridge::InterfaceTable* listener) override;
    HRESULT AddWindow(HWND window) override;
    HRESULT RemoveWindow(HWND window) override;
    HRESULT PostToWindows(UINT message, WPARAM wParam, LPARAM lParam) override;
    HRESULT SendToWindows(UINT message, WPARAM wParam, LPARAM lParam) override;
    HRESULT AddKeyedListener(pagebridge::InterfaceTable* listener, uint32_t key) override;
    HRESULT RemoveKeyedListener(pagebridge::InterfaceTable* listener, uint32_t key) override;
    HRESULT AddKeyedWindow(HWND window, uint32_t key) override;
    HRESULT RemoveKeyedWindow(HWND window, uint32_t key) override;
    HRESULT PostToKeyedWindows(UINT message, WPARAM wParam, LPARAM lParam, uint32_t key) override;
    HRESULT SendToKeyedWindows(UINT message, WPARAM wParam, LPARAM lParam, uint32_t key) override;
    HRESULT BeginListeners(pagebridge::ListenerCursor* cursor) override;
    HRESULT NextListener(pagebridge::ListenerCursor* cursor, pagebridge::InterfaceTable** listener) override;
    HRESULT BeginKeyedListeners(pagebridge::ListenerCursor* cursor, uint32_t key) override;
    HRESULT NextKeyedListener(pagebridge::ListenerCursor* cursor, pagebridge::InterfaceTable** listener,
                              uint32_t key) override;
    HRESULT Compact(void* entries) override;

private:
    void Record(std::string call);

    static std::atomic<LONG> alive;
    bool record;
    pagebridge::Lockable callsLock;  // guards calls
    std::vector<std::string> calls;
    pagebridge::Topic topic;
};

// A provider created for the length of a test, holding the test's own count.
template <class T>
class Owned
{
public:
    template <class... Arguments>
    explicit Owned(Arguments&&... arguments) : object(new T(std::forward<Arguments>(arguments)...))
    {
        object->AddRef();
    }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    ~Owned() { object->Release(); }
    T* operator->() const { return object; }
    T* get() const { return object; }

private:
    T* object;
};

}  // namespace hubtest
