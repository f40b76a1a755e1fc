/*
 * Implements a provider that writes down the calls it receives and passes them to a Topic, so that
 * tests can check both what the hub called and what came of it. Subscription and broadcast methods
 * build a line with one of the Call overloads, store it through Record and return the Topic's
 * result unchanged. Hooks let a test run code in the middle of a call or in the destructor. Take
 * hands over the lines collected so far.
 */
#include "recording_provider.h"

#include <cstdio>

#include "pagebridge/ids.h"
#include "subject_names.h"

using namespace pagebridge;

namespace hubtest
{

std::string Call(const char* operation, const void* subject)
{
    return std::string(operation) + " " + NameOf(subject);
}

std::string Call(const char* operation, const void* subject, uint32_t key)
{
    return Call(operation, subject) + " key " + std::to_string(key);
}

// The message is padded to four hex digits and the parameters are decimal: 0x8100, 9 and 77 after
// PostToWindows give "PostToWindows 0x8100 9 77". Both casts keep 32 bits on Windows.
std::string Call(const char* operation, UINT message, WPARAM wParam, LPARAM lParam)
{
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

// Both ids answer with the same EventSource pointer, which is what tests compare query results
// with. An id that is switched off is simply not registered, so asking for it fails.
RecordingProvider::RecordingProvider(GUID id, Options options) : record(options.record)
{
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
    // The hook runs while the members still exist and the provider still counts as alive; it may
    // call the hub.
    if (onDestroyed)
    {
        onDestroyed();
    }
    --alive;
}

void RecordingProvider::Record(std::string call)
{
    if (record)
    {
        // Calls can arrive from several threads at once, so the list is changed only under its
        // lock.
        ScopedLock lock(callsLock);
        calls.push_back(std::move(call));
    }
}

std::vector<std::string> RecordingProvider::Take()
{
    ScopedLock lock(callsLock);
    std::vector<std::string> taken;
    // Swapping under the lock empties the list in the same step, so a call recorded meanwhile
    // lands in either this batch or the next, never in both.
    taken.swap(calls);
    return taken;
}

HRESULT RecordingProvider::AddListener(InterfaceTable* listener)
{
    // No lock of this class is held here, so the hook may call back into the provider.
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
    // Running the hook before recording means that calls it makes on this provider are listed
    // ahead of the send itself.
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

// The cursor methods and Compact go straight to the Topic without a record, so walking the
// listeners adds no lines to what tests compare.
HRESULT RecordingProvider::BeginListeners(ListenerCursor* cursor)
{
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
