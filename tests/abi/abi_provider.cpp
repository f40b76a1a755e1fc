// abi_provider.dll: the provider module of the hub's conformance host. It loads beside
// pagebridge.dll, reaches the hub through the DLL's exports and calls it by slot, and makes
// providers whose EventSource is its own: a recording one that journals every call it receives
// (QueryInterface included), keeps its listeners and windows in plain lists and delivers to the
// windows itself. So what the hub does with a foreign EventSource is what the host sees.
//
// Any thread may call the exports and any operation of a provider; each provider guards its
// lists and journal with one critical section, never held while it posts, sends or releases.
#include <windows.h>

#include <cstdio>
#include <map>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "hub_abi_support.h"

using namespace hubabi;

namespace
{

// Raised by each constructor and lowered at the end of each destructor. AbiProviderDetach returns
// it, so the host can tell whether a provider outlived the run.
volatile LONG providersAlive = 0;
// Never goes down: it is the source of serials. InterlockedIncrement returns the new value, so the
// first provider gets serial 1 and destroying one does not free its number.
volatile LONG providersMade = 0;
// Non-null exactly while this module is attached. It is the acquired hub seen through its slot
// mirror, so Adopt and Notify call by slot.
HubSlots* moduleHub = nullptr;
// Looked up before the hub is acquired, so a non-null moduleHub implies that this can be called.
pagebridge::ReleaseEventHubFunction releaseHub = nullptr;

// Holds the critical section for the lifetime of a scope. The extent of the enclosing braces
// therefore decides what runs under the lock, and several methods below end a scope early for that
// reason.
class Guard
{
public:
    explicit Guard(CRITICAL_SECTION& section) : section(section) { EnterCriticalSection(&section); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { LeaveCriticalSection(&section); }

private:
    CRITICAL_SECTION& section;
};

// Writes the low 32 bits of the pointer as eight padded hex digits, so the host can rebuild the
// same text from the pointer it passed. A listener at 0x12AB40 gives "AddListener @0012AB40".
std::string Subject(const char* operation, const void* subject)
{
    char line[96];
    std::snprintf(line, sizeof line, "%s @%08lX", operation,
                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(subject)));
    return line;
}

// Appends the key in decimal, on top of what Subject or Message wrote: key 7 turns
// "BeginKeyedListeners" into "BeginKeyedListeners key 7".
std::string Keyed(std::string line, uint32_t key)
{
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, " key %lu", static_cast<unsigned long>(key));
    return line + suffix;
}

// The message is hex, wParam unsigned and lParam signed: message 0x401 with 5 and -1 reads
// "PostToWindows 0x401 5 -1". Both parameters are cut to 32 bits, the size of long on Windows.
std::string Message(const char* operation, UINT message, WPARAM wParam, LPARAM lParam)
{
    char line[96];
    std::snprintf(line, sizeof line, "%s 0x%X %lu %ld", operation, message,
                  static_cast<unsigned long>(wParam), static_cast<long>(lParam));
    return line;
}

// Every EventSource operation starts with Fails, which journals the call and then says whether to
// refuse it, so refused calls and calls with null arguments show up in the journal too. Listeners
// are held by count, windows as bare handles. The options are fixed at construction; the service
// answer and the live state can be changed while the provider is in use.
class RecordingProvider : public EventSource, public Service
{
public:
    RecordingProvider(const GUID& service, uint32_t options)
        : service(service),
          options(options),
          serial(static_cast<uint32_t>(InterlockedIncrement(&providersMade)))
    {
        InitializeCriticalSection(&lock);
        InterlockedIncrement(&providersAlive);
    }
    RecordingProvider(const RecordingProvider&) = delete;
    RecordingProvider& operator=(const RecordingProvider&) = delete;

    ~RecordingProvider() override
    {
        // Releases what the lists still hold, outside the lock, as the last holder.
        for (InterfaceTable* listener : listeners)
        {
            listener->Release();
        }
        for (auto& [key, list] : keyedListeners)
        {
            for (InterfaceTable* listener : list)
            {
                listener->Release();
            }
        }
        DeleteCriticalSection(&lock);
        InterlockedDecrement(&providersAlive);
    }

    // Unlike the source operations this does not consult kFailsEveryCall, so a source that fails
    // every call can still be obtained. The out value is written only on success.
    HRESULT QueryInterface(GUID id, void** out) override
    {
        if (IsEqualGUID(id, service))
        {
            Record("QueryInterface service");
            // Read once, because SetAnswer may change it from another thread; the test and the
            // returned value then agree.
            const HRESULT answer = serviceAnswer;
            // A configured answer wins over the option. With S_FALSE set, S_FALSE comes back and
            // no count is taken; with S_OK set but kAnswersService absent, the result is E_FAIL.
            if (answer != S_OK || (options & kAnswersService) == 0)
            {
                return answer != S_OK ? answer : E_FAIL;
            }
            // The count belongs to the caller. The cast that follows matters because a void
            // pointer carries no type: each base has its own table pointer, and the caller must
            // get the one of the interface it asked for.
            AddRef();
            *out = static_cast<Service*>(this);
            return S_OK;
        }
        if (IsEqualGUID(id, pagebridge::EventSourceId))
        {
            Record("QueryInterface EventSource");
            if ((options & kAnswersEventSource) == 0)
            {
                return E_FAIL;
            }
            AddRef();
            *out = static_cast<EventSource*>(this);
            return S_OK;
        }
        Record("QueryInterface other");
        return E_FAIL;
    }

    // Not journalled, so reading the serial leaves the recorded sequence as it was.
    uint32_t Serial() override { return serial; }

    // Duplicates are kept: a listener added twice has two entries and two counts, and needs two
    // removals.
    HRESULT AddListener(InterfaceTable* listener) override
    {
        if (Fails(Subject("AddListener", listener)))
        {
            return kSourceFailure;
        }
        if (listener == nullptr)
        {
            return E_FAIL;
        }
        // Taken before the lock, since AddRef runs the listener's own code, and before the entry
        // exists, so no other thread can find an entry without its count.
        listener->AddRef();
        Guard guard(lock);
        listeners.push_back(listener);
        return S_OK;
    }

    HRESULT RemoveListener(InterfaceTable* listener) override
    {
        if (Fails(Subject("RemoveListener", listener)))
        {
            return kSourceFailure;
        }
        return Remove(listeners, listener);
    }

    // The handle is stored without asking whether the window exists; Deliver makes that test at
    // each delivery.
    HRESULT AddWindow(HWND window) override
    {
        if (Fails(Subject("AddWindow", window)))
        {
            return kSourceFailure;
        }
        if (window == nullptr)
        {
            return E_FAIL;
        }
        Guard guard(lock);
        windows.push_back(window);
        return S_OK;
    }

    HRESULT RemoveWindow(HWND window) override
    {
        if (Fails(Subject("RemoveWindow", window)))
        {
            return kSourceFailure;
        }
        Guard guard(lock);
        // Erases every entry equal to the handle, so one call undoes repeated adds, whereas
        // removing a listener takes out a single entry. An unknown or null handle is no error.
        std::erase(windows, window);
        return S_OK;
    }

    HRESULT PostToWindows(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        if (Fails(Message("PostToWindows", message, wParam, lParam)))
        {
            return kSourceFailure;
        }
        // Delivers to a snapshot, so the list may change meanwhile without disturbing the loop.
        return Deliver(Copy(windows), false, message, wParam, lParam);
    }

    HRESULT SendToWindows(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        if (Fails(Message("SendToWindows", message, wParam, lParam)))
        {
            return kSourceFailure;
        }
        // Here the snapshot matters most: a window procedure runs inside the send and may add or
        // remove windows on this very provider.
        return Deliver(Copy(windows), true, message, wParam, lParam);
    }

    HRESULT AddKeyedListener(InterfaceTable* listener, uint32_t key) override
    {
        if (Fails(Keyed(Subject("AddKeyedListener", listener), key)))
        {
            return kSourceFailure;
        }
        if (listener == nullptr)
        {
            return E_FAIL;
        }
        listener->AddRef();
        Guard guard(lock);
        // The first use of a key creates its list, and the list stays when its last listener goes.
        // BeginKeyedListeners therefore fails for a key never used but succeeds for one that has
        // been emptied.
        keyedListeners[key].push_back(listener);
        return S_OK;
    }

    HRESULT RemoveKeyedListener(InterfaceTable* listener, uint32_t key) override
    {
        if (Fails(Keyed(Subject("RemoveKeyedListener", listener), key)))
        {
            return kSourceFailure;
        }
        // The guard covers only the lookup. A critical section can be entered again by its owner,
        // so holding it across Remove would not deadlock, but Remove would then call the
        // listener's Release with the lock still held.
        std::vector<InterfaceTable*>* list = nullptr;
        {
            Guard guard(lock);
            const auto found = keyedListeners.find(key);
            if (found == keyedListeners.end())
            {
                // An unknown key counts as already removed, even for a null listener; with a known
                // key, Remove answers null with E_FAIL.
                return S_OK;
            }
            list = &found->second;
        }
        // Lists of keys are never erased, so the pointer outlives the guard.
        return Remove(*list, listener);
    }

    HRESULT AddKeyedWindow(HWND window, uint32_t key) override
    {
        if (Fails(Keyed(Subject("AddKeyedWindow", window), key)))
        {
            return kSourceFailure;
        }
        if (window == nullptr)
        {
            return E_FAIL;
        }
        Guard guard(lock);
        keyedWindows[key].push_back(window);
        return S_OK;
    }

    HRESULT RemoveKeyedWindow(HWND window, uint32_t key) override
    {
        if (Fails(Keyed(Subject("RemoveKeyedWindow", window), key)))
        {
            return kSourceFailure;
        }
        Guard guard(lock);
        // Uses find and not the index operator, which would create an empty list and turn the
        // E_FAIL that delivery gives for an unknown key into S_OK.
        const auto found = keyedWindows.find(key);
        if (found != keyedWindows.end())
        {
            std::erase(found->second, window);
        }
        return S_OK;
    }

    HRESULT PostToKeyedWindows(UINT message, WPARAM wParam, LPARAM lParam, uint32_t key) override
    {
        return KeyedDelivery("PostToKeyedWindows", false, message, wParam, lParam, key);
    }

    HRESULT SendToKeyedWindows(UINT message, WPARAM wParam, LPARAM lParam, uint32_t key) override
    {
        return KeyedDelivery("SendToKeyedWindows", true, message, wParam, lParam, key);
    }

    // A cursor names the list (first) and the index of the next entry (second).
    HRESULT BeginListeners(ListenerCursor* cursor) override
    {
        if (Fails("BeginListeners"))
        {
            return kSourceFailure;
        }
        if (cursor == nullptr)
        {
            return E_FAIL;
        }
        *cursor = {&listeners, nullptr};
        return S_OK;
    }

    HRESULT NextListener(ListenerCursor* cursor, InterfaceTable** listener) override
    {
        if (Fails("NextListener"))
        {
            return kSourceFailure;
        }
        return Next(cursor, listener);
    }

    HRESULT BeginKeyedListeners(ListenerCursor* cursor, uint32_t key) override
    {
        if (Fails(Keyed("BeginKeyedListeners", key)))
        {
            return kSourceFailure;
        }
        // Guards the map lookup only; the cursor keeps a pointer to the list, and each later step
        // takes the lock again.
        Guard guard(lock);
        const auto found = keyedListeners.find(key);
        if (cursor == nullptr || found == keyedListeners.end())
        {
            return E_FAIL;
        }
        *cursor = {&found->second, nullptr};
        return S_OK;
    }

    // The key serves the journal alone. Which list is walked was settled by BeginKeyedListeners
    // and is held in the cursor.
    HRESULT NextKeyedListener(ListenerCursor* cursor, InterfaceTable** listener, uint32_t key) override
    {
        if (Fails(Keyed("NextKeyedListener", key)))
        {
            return kSourceFailure;
        }
        return Next(cursor, listener);
    }

    // Removal erases at once, so there is never anything to compact.
    HRESULT Compact(void*) override
    {
        // Called for its journal entry; the result is not used, so the answer is S_OK whatever the
        // options say.
        Fails("Compact");
        return S_OK;
    }

    // Hands over the journal and empties it under one lock, so a call recorded by another thread
    // lands in this batch or the next, never in both or neither. Each call ends with a newline,
    // the last one included.
    std::string TakeCalls()
    {
        Guard guard(lock);
        std::string all;
        for (const std::string& call : calls)
        {
            all += call;
            all += '\n';
        }
        calls.clear();
        return all;
    }

    // Affects only later queries for the service id; any value other than S_OK is returned to the
    // caller as it stands.
    void SetAnswer(HRESULT answer) { serviceAnswer = answer; }

    // Writes the two inherited fields that a host reads directly to judge an object live. Both are
    // changed together, and the reference count is left alone, so a provider marked dead can still
    // be released normally.
    void SetLive(bool alive)
    {
        signature = alive ? kLiveSignature : 0;
        live = alive ? 1 : 0;
    }

private:
    // Takes and drops the lock by itself, before the operation takes it for its lists. With
    // several threads, the journal's order can thus differ from the order in which the lists
    // changed.
    void Record(std::string call)
    {
        if ((options & kRecords) != 0)
        {
            Guard guard(lock);
            calls.push_back(std::move(call));
        }
    }

    // Records the call; true when this source fails every call.
    bool Fails(std::string call)
    {
        // Recorded before the option is tested, so the host sees which calls were attempted on a
        // failing source.
        Record(std::move(call));
        return (options & kFailsEveryCall) != 0;
    }

    // Takes out the first match only and gives back the one count that entry held. A listener that
    // is not in the list still yields S_OK. The caller must not hold the lock.
    HRESULT Remove(std::vector<InterfaceTable*>& list, InterfaceTable* listener)
    {
        if (listener == nullptr)
        {
            return E_FAIL;
        }
        // Carries the entry out of the locked scope: Release may be the last one and run a
        // destructor that calls back into this provider.
        InterfaceTable* removed = nullptr;
        {
            Guard guard(lock);
            for (auto entry = list.begin(); entry != list.end(); ++entry)
            {
                if (*entry == listener)
                {
                    removed = *entry;
                    list.erase(entry);
                    // Required after the erase, which invalidates the iterator, and it also limits
                    // the removal to one entry.
                    break;
                }
            }
        }
        if (removed != nullptr)
        {
            removed->Release();
        }
        return S_OK;
    }

    // Steps by index. With two listeners, the calls return entries 0 and 1 and leave 1, then 2, in
    // the cursor; the third finds 2 >= 2 and fails. The listener is handed out without a count, so
    // the caller borrows it and must not release it.
    HRESULT Next(ListenerCursor* cursor, InterfaceTable** listener)
    {
        if (cursor == nullptr || listener == nullptr || cursor->first == nullptr)
        {
            return E_FAIL;
        }
        const auto& list = *static_cast<const std::vector<InterfaceTable*>*>(cursor->first);
        const size_t index = reinterpret_cast<uintptr_t>(cursor->second);
        Guard guard(lock);
        if (index >= list.size())
        {
            // Marks the cursor as finished, so further calls fail at the first test even if a
            // listener has been added since.
            cursor->first = nullptr;
            return E_FAIL;
        }
        *listener = list[index];
        cursor->second = reinterpret_cast<void*>(index + 1);
        return S_OK;
    }

    // Returns by value, and the copy is complete before the guard's destructor leaves the lock.
    std::vector<HWND> Copy(const std::vector<HWND>& list)
    {
        Guard guard(lock);
        return list;
    }

    // Works only on its arguments and must be called without the lock, since a send waits for each
    // window procedure in turn. The outcome of single posts and sends is dropped: the result is
    // S_OK even with no targets.
    static HRESULT Deliver(const std::vector<HWND>& targets, bool send, UINT message, WPARAM wParam,
                           LPARAM lParam)
    {
        for (HWND window : targets)
        {
            // Windows may have been destroyed since they were added; these are skipped and stay in
            // the list.
            if (IsWindow(window))
            {
                send ? static_cast<void>(SendMessageW(window, message, wParam, lParam))
                     : static_cast<void>(PostMessageW(window, message, wParam, lParam));
            }
        }
        return S_OK;
    }

    HRESULT KeyedDelivery(const char* operation, bool send, UINT message, WPARAM wParam, LPARAM lParam,
                          uint32_t key)
    {
        if (Fails(Keyed(Message(operation, message, wParam, lParam), key)))
        {
            return kSourceFailure;
        }
        // Declared outside the guarded scope so that the copy survives it and delivery runs
        // unlocked.
        std::vector<HWND> targets;
        {
            Guard guard(lock);
            const auto found = keyedWindows.find(key);
            if (found == keyedWindows.end())
            {
                // Only a key that never had a window fails. One whose windows were all removed
                // keeps its empty list and gives S_OK.
                return E_FAIL;
            }
            targets = found->second;
        }
        return Deliver(targets, send, message, wParam, lParam);
    }

    const GUID service;
    const uint32_t options;
    const uint32_t serial;
    // Volatile because SetAnswer writes it without the lock while another thread may be in
    // QueryInterface.
    volatile HRESULT serviceAnswer = S_OK;
    CRITICAL_SECTION lock;  // guards every list and the journal; held alone, never while calling out
    std::vector<InterfaceTable*> listeners;                           // one count each
    std::map<uint32_t, std::vector<InterfaceTable*>> keyedListeners;  // one count each; keys never erased
    std::vector<HWND> windows;
    std::map<uint32_t, std::vector<HWND>> keyedWindows;
    std::vector<std::string> calls;
};

// Null comes back for a null pointer as well as for an object of another class, so the exports
// need just one test.
RecordingProvider* FromQueryInterface(InterfaceTable* provider)
{
    return dynamic_cast<RecordingProvider*>(provider);
}

}  // namespace

// Acquires the hub once for the module. A second attach without a detach between fails, and the
// out value is written only on success. The host must not release the pointer it receives on this
// module's behalf: AbiProviderDetach gives the hub back.
extern "C" __declspec(dllexport) HRESULT __cdecl AbiProviderAttach(void** hub)
{
    // Finds the DLL only if the process has it loaded already; it neither loads it nor adds to its
    // load count, so the host has to load it first and keep it loaded.
    const HMODULE library = GetModuleHandleW(L"pagebridge.dll");
    if (hub == nullptr || library == nullptr || moduleHub != nullptr)
    {
        return E_FAIL;
    }
    const auto acquire = reinterpret_cast<pagebridge::AcquireEventHubFunction>(
        reinterpret_cast<void*>(GetProcAddress(library, pagebridge::kAcquireEventHubName)));
    releaseHub = reinterpret_cast<pagebridge::ReleaseEventHubFunction>(
        reinterpret_cast<void*>(GetProcAddress(library, pagebridge::kReleaseEventHubName)));
    if (acquire == nullptr || releaseHub == nullptr)
    {
        return E_FAIL;
    }
    pagebridge::EventHub* acquired = nullptr;
    const HRESULT result = acquire(&acquired);
    if (result != S_OK)
    {
        return result;
    }
    moduleHub = reinterpret_cast<HubSlots*>(acquired);
    *hub = acquired;
    return S_OK;
}

// May be called again, or without an attach; it then only reports the count.
extern "C" __declspec(dllexport) LONG __cdecl AbiProviderDetach(void)
{
    if (moduleHub != nullptr)
    {
        releaseHub(reinterpret_cast<pagebridge::EventHub*>(moduleHub));
        moduleHub = nullptr;
    }
    // Read after the hub is released, so providers destroyed by that release are no longer
    // counted.
    return providersAlive;
}

extern "C" __declspec(dllexport) HRESULT __cdecl AbiProviderCreate(GUID service, uint32_t options,
                                                                   InterfaceTable** provider)
{
    if (provider == nullptr)
    {
        return E_FAIL;
    }
    // The non-throwing form turns a failed allocation of the object into E_OUTOFMEMORY, as an
    // exception must not cross the export.
    RecordingProvider* const made = new (std::nothrow) RecordingProvider(service, options);
    if (made == nullptr)
    {
        return E_OUTOFMEMORY;
    }
    // This count is the caller's, to be given back with Release.
    made->AddRef();
    *provider = made;
    return S_OK;
}

// Returns the full length of the journal text without the terminator, even when less was copied. A
// result equal to or above the capacity means the text was cut, and the rest is gone because the
// journal has been emptied.
extern "C" __declspec(dllexport) uint32_t __cdecl AbiProviderTakeCalls(InterfaceTable* provider, char* buffer,
                                                                       uint32_t capacity)
{
    RecordingProvider* const recording = FromQueryInterface(provider);
    if (recording == nullptr || buffer == nullptr || capacity == 0)
    {
        return 0;
    }
    const std::string calls = recording->TakeCalls();
    // Leaves room for the terminator: 20 characters with capacity 8 copy 7, put the zero at index
    // 7 and return 20.
    const size_t length = calls.size() < capacity ? calls.size() : capacity - 1;
    calls.copy(buffer, length);
    buffer[length] = '\0';
    return static_cast<uint32_t>(calls.size());
}

extern "C"
    __declspec(dllexport) HRESULT __cdecl AbiProviderSetAnswer(InterfaceTable* provider, HRESULT answer)
{
    RecordingProvider* const recording = FromQueryInterface(provider);
    if (recording == nullptr)
    {
        return E_FAIL;
    }
    recording->SetAnswer(answer);
    return S_OK;
}

extern "C" __declspec(dllexport) HRESULT __cdecl AbiProviderSetLive(InterfaceTable* provider, BOOL live)
{
    RecordingProvider* const recording = FromQueryInterface(provider);
    if (recording == nullptr)
    {
        return E_FAIL;
    }
    // Any nonzero BOOL counts as true, not just TRUE.
    recording->SetLive(live != FALSE);
    return S_OK;
}

// Lets the host have a registration come from this module rather than from itself. Without an
// attached hub nothing is called.
extern "C" __declspec(dllexport) HRESULT __cdecl AbiProviderAdopt(GUID id, InterfaceTable* provider)
{
    return moduleHub != nullptr ? moduleHub->RegisterServiceAndAdopt(id, provider) : E_FAIL;
}

// Relays one keyed notification to the hub from this module; the flag picks between sending and
// posting, and the hub's result is passed back unchanged.
extern "C" __declspec(dllexport) HRESULT __cdecl AbiProviderNotify(GUID id, UINT message, LPARAM lParam,
                                                                   uint32_t key, BOOL alsoAll, BOOL send)
{
    if (moduleHub == nullptr)
    {
        return E_FAIL;
    }
    return send ? moduleHub->SendToKeyedWindows(id, message, lParam, key, alsoAll)
                : moduleHub->PostToKeyedWindows(id, message, lParam, key, alsoAll);
}

// Returns how many listeners the walk met, which may exceed the capacity: five listeners with room
// for three fill three places and return 5. A null array just counts. The pointers are borrowed,
// and the walk itself is journalled, here as one begin and six next calls.
extern "C"
    __declspec(dllexport) uint32_t __cdecl AbiProviderWalk(InterfaceTable* provider, uint32_t key,
                                                           InterfaceTable** listeners, uint32_t capacity)
{
    RecordingProvider* const recording = FromQueryInterface(provider);
    if (recording == nullptr)
    {
        return 0;
    }
    // The iteration protocol: clear the out value, call Next until it fails, use what it wrote.
    ListenerCursor cursor = {};
    // kNoKey selects the unkeyed list, and every later step must make the same choice as this one.
    const HRESULT begun =
        key == kNoKey ? recording->BeginListeners(&cursor) : recording->BeginKeyedListeners(&cursor, key);
    uint32_t count = 0;
    // The condition never changes inside the loop: a failed begin skips it, and otherwise a
    // failing next call is the way out.
    while (begun == S_OK)
    {
        InterfaceTable* listener = nullptr;
        const HRESULT next = key == kNoKey ? recording->NextListener(&cursor, &listener)
                                           : recording->NextKeyedListener(&cursor, &listener, key);
        if (next != S_OK)
        {
            break;
        }
        // A step that succeeds without writing a listener is passed over and not counted.
        if (listener != nullptr)
        {
            if (listeners != nullptr && count < capacity)
            {
                listeners[count] = listener;
            }
            ++count;
        }
    }
    return count;
}

// The host calls these through the types it shares with this module.
static_assert(std::is_same_v<decltype(&AbiProviderAttach), AttachFunction>);
// The exports have C names, which carry no parameter types, and a lookup by name cannot notice a
// mismatch. These checks make a changed signature stop the build instead of upsetting a call at
// run time.
static_assert(std::is_same_v<decltype(&AbiProviderDetach), DetachFunction>);
static_assert(std::is_same_v<decltype(&AbiProviderCreate), CreateFunction>);
static_assert(std::is_same_v<decltype(&AbiProviderTakeCalls), TakeCallsFunction>);
static_assert(std::is_same_v<decltype(&AbiProviderSetAnswer), SetAnswerFunction>);
static_assert(std::is_same_v<decltype(&AbiProviderSetLive), SetLiveFunction>);
static_assert(std::is_same_v<decltype(&AbiProviderAdopt), AdoptFunction>);
static_assert(std::is_same_v<decltype(&AbiProviderNotify), NotifyFunction>);
static_assert(std::is_same_v<decltype(&AbiProviderWalk), WalkFunction>);
