// RecordingProvider: a provider for the hub's tests, registered under its own id, whose
// EventSource records each call as text ("AddListener L0", "AddKeyedWindow W1 key 4") before
// handing it to a real Topic of its own; and Owned, a provider held for the length of a test.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "pagebridge/event_hub.h"
#include "pagebridge/lock.h"
#include "pagebridge/topic.h"

namespace hubtest
{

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
