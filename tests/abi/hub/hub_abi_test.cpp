// hub_abi_test.exe: the event hub's conformance host. It loads pagebridge.dll and calls the hub
// by slot through the slot tables of hub_abi_support.h, and loads abi_provider.dll, whose
// providers carry an EventSource of their own that journals what the hub calls on it. Checked:
// the exports and the hub's count, every slot of the hub with its arguments, what each slot calls
// on a provider's EventSource and what real windows receive, the counts every holder keeps on
// listeners and providers, adoption of waiting subscriptions by the provider module, the failure
// results, and a run of eight threads at once.
//
// Each case runs in a process of its own (see RunInChild), so each meets a fresh hub; within a
// case the hub lives on, so every table row uses ids of its own.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "abi_check.h"
#include "hub_abi_support.h"
// Only to reach the hub's SignedObject, a virtual base, the way the Microsoft ABI lays it out.
#include "pagebridge/event_hub.h"

using namespace hubabi;

namespace
{

using Lines = std::vector<std::string>;
using CountList = std::vector<LONG>;

// Generous but below a case's limit: the first windows of a fresh prefix can take seconds to appear.
constexpr DWORD kTimeout = 25000;
// Windows record the messages from kFirstMessage up to, not including, kMarker. The journal and
// delivery lines below spell kMessage as 0x8101.
constexpr UINT kFirstMessage = WM_APP + 0x100;
constexpr UINT kMessage = WM_APP + 0x101;
constexpr UINT kMarker = WM_APP + 0x3FFF;
void* const kSentinel = reinterpret_cast<void*>(0xbdbdbdbd);
// A handle no window has: whether a handle is a window is for the EventSource to judge.
const HWND kNoWindow = reinterpret_cast<HWND>(0x0badf00c);

HMODULE library = nullptr;
pagebridge::AcquireEventHubFunction acquireHub = nullptr;
pagebridge::ReleaseEventHubFunction releaseHub = nullptr;

volatile LONG idsMade = 0;

GUID NewId()
{
    const unsigned long n = static_cast<unsigned long>(InterlockedIncrement(&idsMade));
    return {0x4ab10000 + n, 0x7e57, 0x4d1b, {0x9a, 0xb1, 0x68, 0x75, 0x62, 0x00, 0x00, 0x01}};
}

std::wstring BesideHost(const wchar_t* name)
{
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, length);
    folder.resize(folder.find_last_of(L"\\/") + 1);
    folder += name;
    return folder;
}

template <class Function>
Function Export(HMODULE module, const char* name)
{
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// ---- Names: journals spell subjects as @XXXXXXXX; the host reads them back as L0, W1.

std::map<uintptr_t, std::string> names;  // main thread only

void Name(const void* subject, std::string name)
{
    names[reinterpret_cast<uintptr_t>(subject)] = std::move(name);
}

std::string NameOf(const void* subject)
{
    const auto found = names.find(reinterpret_cast<uintptr_t>(subject));
    if (found != names.end())
    {
        return found->second;
    }
    char text[16];
    std::snprintf(text, sizeof text, "@%08lX",
                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(subject)));
    return text;
}

std::string Rename(const std::string& line)
{
    std::string out;
    for (size_t i = 0; i < line.size(); ++i)
    {
        if (line[i] == '@' && i + 9 <= line.size())
        {
            const std::string digits = line.substr(i + 1, 8);
            const uintptr_t value = std::strtoul(digits.c_str(), nullptr, 16);
            out += NameOf(reinterpret_cast<const void*>(value));
            i += 8;
            continue;
        }
        out += line[i];
    }
    return out;
}

// libc++'s to_string lives in its compiled library, which this build does not have.
std::string Numbered(const std::string& prefix, size_t number)
{
    char text[24];
    std::snprintf(text, sizeof text, "%lu", static_cast<unsigned long>(number));
    return prefix + text;
}

std::string Join(const Lines& lines, const char* separator = " | ")
{
    std::string all;
    for (const std::string& line : lines)
    {
        all += all.empty() ? "" : separator;
        all += line;
    }
    return all;
}

std::string Join(const CountList& counts)
{
    std::string all;
    for (LONG count : counts)
    {
        all += all.empty() ? "" : " ";
        char text[16];
        std::snprintf(text, sizeof text, "%ld", static_cast<long>(count));
        all += text;
    }
    return all;
}

template <class T>
bool CheckSame(const T& actual, const T& expected, const char* text, const char* file, int line)
{
    const bool ok = actual == expected;
    if (!abitest::Check(ok, text, file, line))
    {
        std::printf("         expected [%s]\n         got      [%s]\n", Join(expected).c_str(),
                    Join(actual).c_str());
        std::fflush(stdout);
    }
    return ok;
}

#define CHECK_LINES(actual, ...) CheckSame<Lines>((actual), Lines __VA_ARGS__, #actual, __FILE__, __LINE__)
#define CHECK_COUNTS(actual, ...) \
    CheckSame<CountList>((actual), CountList __VA_ARGS__, #actual, __FILE__, __LINE__)
#define CHECK_SAME(actual, expected) CheckSame((actual), (expected), #actual, __FILE__, __LINE__)

// A sequence of calls or deliveries compared as one line: "QueryInterface EventSource; AddListener L0".
bool CheckCalls(const Lines& actual, const char* expected, const char* text, const char* file, int line)
{
    const std::string joined = Join(actual, "; ");
    const bool ok = joined == expected;
    if (!abitest::Check(ok, text, file, line))
    {
        std::printf("         expected [%s]\n         got      [%s]\n", expected, joined.c_str());
        std::fflush(stdout);
    }
    return ok;
}

#define CHECK_CALLS(actual, expected) CheckCalls((actual), (expected), #actual, __FILE__, __LINE__)

// The table row the main thread is in, for the report of a crash.
const char* currentRow = nullptr;

// Names the table row a failed check belongs to.
class RowScope
{
public:
    explicit RowScope(const char* row) : row(row), outer(currentRow), failedBefore(abitest::tally.failed)
    {
        currentRow = row;
    }
    RowScope(const RowScope&) = delete;
    RowScope& operator=(const RowScope&) = delete;
    ~RowScope()
    {
        currentRow = outer;
        if (abitest::tally.failed != failedBefore)
        {
            std::printf("         (in row \"%s\")\n", row);
            std::fflush(stdout);
        }
    }

private:
    const char* row;
    const char* outer;
    LONG failedBefore;
};

// ---- The hub.

HubSlots* Slots(pagebridge::EventHub* hub)
{
    return reinterpret_cast<HubSlots*>(hub);
}

const SignedObjectFields& FieldsOf(pagebridge::EventHub* hub)
{
    return *reinterpret_cast<const SignedObjectFields*>(static_cast<const pagebridge::SignedObject*>(hub));
}

// One count of the hub for the length of a case.
class Hub
{
public:
    Hub()
    {
        ABI_CHECK_EQ(acquireHub(&hub), S_OK);
        ABI_CHECK(hub != nullptr);
    }
    Hub(const Hub&) = delete;
    Hub& operator=(const Hub&) = delete;
    ~Hub()
    {
        if (hub != nullptr)
        {
            ABI_CHECK_EQ(releaseHub(hub), S_OK);
        }
    }
    HubSlots* operator->() const { return Slots(hub); }
    HubSlots* get() const { return Slots(hub); }
    bool Ready() const { return hub != nullptr; }
    LONG Count() const { return FieldsOf(hub).refCount; }

private:
    pagebridge::EventHub* hub = nullptr;
};

// ---- Listeners: objects of the model that answer nothing, named L0, L1, ...

class Listener : public InterfaceTable
{};

class ListenerSet
{
public:
    explicit ListenerSet(size_t count, const char* prefix = "L")
    {
        for (size_t i = 0; i < count; ++i)
        {
            Listener* const listener = new Listener;
            listener->AddRef();
            Name(static_cast<InterfaceTable*>(listener), Numbered(prefix, i));
            listeners.push_back(listener);
        }
    }
    ListenerSet(const ListenerSet&) = delete;
    ListenerSet& operator=(const ListenerSet&) = delete;
    ~ListenerSet()
    {
        for (Listener* listener : listeners)
        {
            listener->Release();
        }
    }

    InterfaceTable* operator[](size_t index) const { return listeners[index]; }
    // 1 each while nothing but this set holds them.
    CountList Counts() const
    {
        CountList counts;
        for (Listener* listener : listeners)
        {
            counts.push_back(listener->Count());
        }
        return counts;
    }

private:
    std::vector<Listener*> listeners;
};

// ---- Windows: message-only windows W0, W1, ... on one thread of their own that only pumps, so
// the messages one thread posts to them arrive in the order it posted them.

volatile LONG windowClassesMade = 0;

class WindowThread
{
public:
    explicit WindowThread(int count, const char* prefix = "W", bool record = true)
        : prefix(prefix), record(record), count(count)
    {
        InitializeCriticalSection(&journalLock);
        swprintf(className, sizeof className / sizeof className[0], L"hubabi.window.%ld",
                 static_cast<long>(InterlockedIncrement(&windowClassesMade)));
        ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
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
    WindowThread(const WindowThread&) = delete;
    WindowThread& operator=(const WindowThread&) = delete;
    ~WindowThread()
    {
        if (thread != nullptr)
        {
            PostThreadMessageW(threadId, WM_QUIT, 0, 0);
            ABI_CHECK_EQ(WaitForSingleObject(thread, kTimeout), WAIT_OBJECT_0);
            CloseHandle(thread);
        }
        CloseHandle(markerSeen);
        CloseHandle(ready);
        DeleteCriticalSection(&journalLock);
    }

    HWND operator[](int index) const { return windows[static_cast<size_t>(index)]; }
    bool Ready() const { return thread != nullptr && static_cast<int>(windows.size()) == count; }

    // Waits until the windows have handled what this thread posted to them, then hands out what
    // the window procedures saw, in order ("W1 0x8101 9 77 posted"), and forgets it.
    Lines Take()
    {
        if (Ready())
        {
            PostMessageW(windows[0], kMarker, 0, 0);
            ABI_CHECK_EQ(WaitForSingleObject(markerSeen, kTimeout), WAIT_OBJECT_0);
        }
        EnterCriticalSection(&journalLock);
        Lines taken;
        taken.swap(journal);
        LeaveCriticalSection(&journalLock);
        return taken;
    }

private:
    static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        WindowThread* const self = reinterpret_cast<WindowThread*>(GetWindowLongPtrW(window, GWLP_USERDATA));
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

    static DWORD WINAPI Run(void* parameter)
    {
        WindowThread* const self = static_cast<WindowThread*>(parameter);
        WNDCLASSW windowClass = {};
        windowClass.lpfnWndProc = &WindowThread::Procedure;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = self->className;
        RegisterClassW(&windowClass);
        for (int i = 0; i < self->count; ++i)
        {
            const HWND window = CreateWindowExW(0, windowClass.lpszClassName, L"", 0, 0, 0, 0, 0,
                                                HWND_MESSAGE, nullptr, windowClass.hInstance, nullptr);
            if (window == nullptr)
            {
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
        UnregisterClassW(windowClass.lpszClassName, windowClass.hInstance);
        return 0;
    }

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

// ---- The provider module, loaded for the length of a case.

class ProviderModule
{
public:
    ProviderModule()
    {
        module = LoadLibraryW(BesideHost(L"abi_provider.dll").c_str());
        if (!ABI_CHECK(module != nullptr))
        {
            return;
        }
        attach = Export<AttachFunction>(module, kAttachName);
        detach = Export<DetachFunction>(module, kDetachName);
        create = Export<CreateFunction>(module, kCreateName);
        takeCalls = Export<TakeCallsFunction>(module, kTakeCallsName);
        setAnswer = Export<SetAnswerFunction>(module, kSetAnswerName);
        setLive = Export<SetLiveFunction>(module, kSetLiveName);
        adopt = Export<AdoptFunction>(module, kAdoptName);
        notify = Export<NotifyFunction>(module, kNotifyName);
        walk = Export<WalkFunction>(module, kWalkName);
        const bool complete = attach != nullptr && detach != nullptr && create != nullptr &&
                              takeCalls != nullptr && setAnswer != nullptr && setLive != nullptr &&
                              adopt != nullptr && notify != nullptr && walk != nullptr;
        if (ABI_CHECK(complete))
        {
            attached = ABI_CHECK_EQ(attach(&hub), S_OK);
        }
    }
    ProviderModule(const ProviderModule&) = delete;
    ProviderModule& operator=(const ProviderModule&) = delete;
    // Every provider the case made must be gone by now; a module whose objects live on stays
    // loaded rather than leave the hub with pointers into unloaded code.
    ~ProviderModule()
    {
        if (module == nullptr)
        {
            return;
        }
        const LONG alive = attached ? detach() : 0;
        if (ABI_CHECK_EQ(alive, 0))
        {
            FreeLibrary(module);
        }
    }

    bool Ready() const { return attached; }
    void* Hub() const { return hub; }

    AttachFunction attach = nullptr;
    DetachFunction detach = nullptr;
    CreateFunction create = nullptr;
    TakeCallsFunction takeCalls = nullptr;
    SetAnswerFunction setAnswer = nullptr;
    SetLiveFunction setLive = nullptr;
    AdoptFunction adopt = nullptr;
    NotifyFunction notify = nullptr;
    WalkFunction walk = nullptr;

private:
    HMODULE module = nullptr;
    bool attached = false;
    void* hub = nullptr;
};

// One provider of the module, holding the case's count.
class Provider
{
public:
    Provider(ProviderModule& module, const GUID& service, uint32_t options = kStandard) : module(module)
    {
        ABI_CHECK_EQ(module.create(service, options, &object), S_OK);
        if (object != nullptr && object->QueryInterface(service, &serviceInterface) == S_OK)
        {
            static_cast<Service*>(serviceInterface)->Release();
        }
        Take();
    }
    Provider(const Provider&) = delete;
    Provider& operator=(const Provider&) = delete;
    ~Provider() { Reset(); }

    // The query interface: what the hub is given.
    InterfaceTable* get() const { return object; }
    // What the provider answers for its service id, or null.
    void* ServiceInterface() const { return serviceInterface; }
    LONG Count() const { return object->Count(); }
    void Reset()
    {
        if (object != nullptr)
        {
            object->Release();
            object = nullptr;
        }
    }

    Lines Take() const
    {
        Lines lines;
        if (object == nullptr)
        {
            return lines;
        }
        std::vector<char> buffer(1 << 16);
        module.takeCalls(object, buffer.data(), static_cast<uint32_t>(buffer.size()));
        std::string line;
        for (const char* c = buffer.data(); *c != '\0'; ++c)
        {
            if (*c == '\n')
            {
                lines.push_back(Rename(line));
                line.clear();
            }
            else
            {
                line += *c;
            }
        }
        return lines;
    }

private:
    ProviderModule& module;
    InterfaceTable* object = nullptr;
    void* serviceInterface = nullptr;
};

// Walks the provider's listeners through the slots of its EventSource, as another module would.
Lines WalkThroughSlots(const Provider& provider, uint32_t key)
{
    void* answer = nullptr;
    if (provider.get()->QueryInterface(pagebridge::EventSourceId, &answer) != S_OK || answer == nullptr)
    {
        return {"no EventSource"};
    }
    EventSourceSlots* const source = reinterpret_cast<EventSourceSlots*>(answer);
    Lines walked;
    ListenerCursor cursor = {};
    HRESULT step =
        key == kNoKey ? source->BeginListeners(&cursor) : source->BeginKeyedListeners(&cursor, key);
    while (step == S_OK)
    {
        InterfaceTable* listener = nullptr;
        step = key == kNoKey ? source->NextListener(&cursor, &listener)
                             : source->NextKeyedListener(&cursor, &listener, key);
        if (step == S_OK && listener != nullptr)
        {
            walked.push_back(NameOf(listener));
        }
    }
    static_cast<EventSource*>(answer)->Release();
    return walked;
}

// ---- Cases.

DWORD WINAPI AcquireOnAnotherThread(void* out)
{
    return static_cast<DWORD>(acquireHub(static_cast<pagebridge::EventHub**>(out)));
}

void ExportsHandOutOneLiveCountedHub()
{
    ABI_CHECK_EQ(acquireHub(nullptr), E_FAIL);
    ABI_CHECK_EQ(releaseHub(nullptr), E_FAIL);

    pagebridge::EventHub* first = nullptr;
    ABI_CHECK_EQ(acquireHub(&first), S_OK);
    if (!ABI_CHECK(first != nullptr))
    {
        return;
    }
    ABI_CHECK(pagebridge::IsLive(first));
    const SignedObjectFields& fields = FieldsOf(first);
    ABI_CHECK_EQ(fields.signature, kLiveSignature);
    ABI_CHECK_EQ(fields.live, 1);
    // Each case runs in a process of its own: this acquire created the hub, with the caller's count.
    const LONG base = fields.refCount;
    ABI_CHECK_EQ(base, 1);

    pagebridge::EventHub* second = nullptr;
    const HANDLE thread = CreateThread(nullptr, 0, AcquireOnAnotherThread, &second, 0, nullptr);
    ABI_CHECK_EQ(WaitForSingleObject(thread, kTimeout), WAIT_OBJECT_0);
    DWORD result = static_cast<DWORD>(E_FAIL);
    GetExitCodeThread(thread, &result);
    CloseHandle(thread);
    ABI_CHECK_EQ(static_cast<HRESULT>(result), S_OK);
    ABI_CHECK(second == first);
    ABI_CHECK_EQ(fields.refCount, base + 1);
    {
        // The provider module finds the same hub through the same exports, with a count of its own.
        ProviderModule module;
        ABI_CHECK(module.Hub() == first);
        ABI_CHECK_EQ(fields.refCount, base + 2);
    }
    ABI_CHECK_EQ(fields.refCount, base + 1);

    ABI_CHECK_EQ(releaseHub(second), S_OK);
    ABI_CHECK_EQ(releaseHub(first), S_OK);
    ABI_CHECK_EQ(fields.refCount, base - 1);
    // Released to its last count, the hub stays; the next acquire gives the same one.
    ABI_CHECK(pagebridge::IsLive(first));
    pagebridge::EventHub* again = nullptr;
    ABI_CHECK_EQ(acquireHub(&again), S_OK);
    ABI_CHECK(again == first);
    ABI_CHECK_EQ(fields.refCount, base);
    ABI_CHECK_EQ(releaseHub(again), S_OK);
}

// The host subscribes before the provider module is even loaded; the module's provider adopts
// the subscriptions, walks its listeners and notifies the adopted windows through the hub.
void WaitingSubscriptionsMoveToTheProviderModuleInOrder()
{
    Hub hub;
    ListenerSet l(2);
    WindowThread w(3);
    if (!ABI_CHECK(hub.Ready() && w.Ready()))
    {
        return;
    }
    const GUID id = NewId();
    ABI_CHECK_EQ(hub->AddListener(id, l[0]), S_OK);
    ABI_CHECK_EQ(hub->AddKeyedListener(id, l[1], 7), S_OK);
    ABI_CHECK_EQ(hub->AddKeyedListener(id, l[0], 3), S_OK);
    ABI_CHECK_EQ(hub->AddKeyedWindow(id, w[1], 9), S_OK);
    ABI_CHECK_EQ(hub->AddKeyedWindow(id, w[2], 4), S_OK);
    ABI_CHECK_EQ(hub->AddWindow(id, w[0]), S_OK);
    // The waiting subscriptions hold one count per entry.
    CHECK_COUNTS(l.Counts(), {3, 2});
    // Windows still waiting receive nothing.
    ABI_CHECK_EQ(hub->PostToWindows(id, kMessage, 1, 2), E_FAIL);
    ABI_CHECK_EQ(hub->SendToKeyedWindows(id, kMessage, 2, 9, TRUE), E_FAIL);
    CHECK_LINES(w.Take(), {});

    ProviderModule module;
    if (!module.Ready())
    {
        return;
    }
    Provider p(module, id);
    ABI_CHECK_EQ(module.adopt(id, p.get()), S_OK);
    CHECK_LINES(p.Take(), {"QueryInterface service", "QueryInterface EventSource", "AddListener L0",
                           "AddKeyedListener L0 key 3", "AddKeyedListener L1 key 7", "AddWindow W0",
                           "AddKeyedWindow W2 key 4", "AddKeyedWindow W1 key 9"});
    ABI_CHECK_EQ(p.Count(), 2);  // the host's and the hub's
    // The provider's counts in place of those of the waiting subscriptions.
    CHECK_COUNTS(l.Counts(), {3, 2});

    // The provider walks its listeners with its own iteration operations...
    InterfaceTable* walked[4] = {};
    ABI_CHECK_EQ(module.walk(p.get(), kNoKey, walked, 4), 1u);
    ABI_CHECK(walked[0] == l[0]);
    ABI_CHECK_EQ(module.walk(p.get(), 7, walked, 4), 1u);
    ABI_CHECK(walked[0] == l[1]);
    CHECK_LINES(p.Take(), {"BeginListeners", "NextListener", "NextListener", "BeginKeyedListeners key 7",
                           "NextKeyedListener key 7", "NextKeyedListener key 7"});
    // ... and another module walks them through the slots of the same EventSource.
    CHECK_LINES(WalkThroughSlots(p, kNoKey), {"L0"});
    CHECK_LINES(WalkThroughSlots(p, 3), {"L0"});
    CHECK_LINES(p.Take(), {"QueryInterface EventSource", "BeginListeners", "NextListener", "NextListener",
                           "QueryInterface EventSource", "BeginKeyedListeners key 3",
                           "NextKeyedListener key 3", "NextKeyedListener key 3"});

    // The module notifies through the hub: the key's windows first, then those for all events.
    ABI_CHECK_EQ(module.notify(id, kMessage, 77, 9, TRUE, FALSE), S_OK);
    CHECK_LINES(w.Take(), {"W1 0x8101 9 77 posted", "W0 0x8101 9 77 posted"});
    ABI_CHECK_EQ(module.notify(id, kMessage, 78, 4, FALSE, TRUE), S_OK);
    CHECK_LINES(w.Take(), {"W2 0x8101 4 78 sent"});
    CHECK_LINES(p.Take(), {"QueryInterface EventSource", "PostToKeyedWindows 0x8101 9 77 key 9",
                           "PostToWindows 0x8101 9 77", "QueryInterface EventSource",
                           "SendToKeyedWindows 0x8101 4 78 key 4"});
    ABI_CHECK_EQ(p.Count(), 2);

    // Nothing waits any more: unregistering gives back the hub's count of the provider only.
    ABI_CHECK_EQ(hub->UnregisterService(id), S_OK);
    ABI_CHECK_EQ(p.Count(), 1);
    CHECK_COUNTS(l.Counts(), {3, 2});
    ABI_CHECK_EQ(hub->RemoveListener(id, l[0]), E_FAIL);
    p.Reset();
    CHECK_COUNTS(l.Counts(), {1, 1});
}

// The registry slots, one step after another on one id, with both providers' counts and
// journals after every step. An answer is released once the step has been checked.
enum class Answer
{
    Untouched,
    First,
    Second
};

struct Registry
{
    HubSlots* hub;
    GUID id;
    InterfaceTable* first;
    InterfaceTable* second;
    SetAnswerFunction setAnswer;
    void* out;
};

struct RegistryStep
{
    const char* name;
    HRESULT expected;
    Answer answer;
    LONG firstCount;
    LONG secondCount;
    const char* firstCalls;
    const char* secondCalls;
    HRESULT (*call)(Registry& c);
};

void RegistrySlotsAnswerWithTheProvidersOwnInterface()
{
    Hub hub;
    ProviderModule module;
    if (!ABI_CHECK(hub.Ready()) || !module.Ready())
    {
        return;
    }
    const GUID id = NewId();
    Provider first(module, id);
    Provider second(module, id);
    Registry c = {hub.get(), id, first.get(), second.get(), module.setAnswer, nullptr};
    const RegistryStep steps[] = {
        {"QueryService before any registration", E_FAIL, Answer::Untouched, 1, 1, "", "",
         [](Registry& c) { return c.hub->QueryService(c.id, &c.out); }},
        {"RegisterService", S_OK, Answer::Untouched, 2, 1, "QueryInterface service", "",
         [](Registry& c) { return c.hub->RegisterService(c.id, c.first); }},
        {"QueryService", S_OK, Answer::First, 3, 1, "QueryInterface service", "",
         [](Registry& c) { return c.hub->QueryService(c.id, &c.out); }},
        {"FindService", S_OK, Answer::First, 3, 1, "QueryInterface service", "",
         [](Registry& c) { return c.hub->FindService(c.id, &c.out); }},
        {"RegisterService of a second provider", E_FAIL, Answer::Untouched, 2, 1, "",
         "QueryInterface service", [](Registry& c) { return c.hub->RegisterService(c.id, c.second); }},
        {"QueryService keeps the first", S_OK, Answer::First, 3, 1, "QueryInterface service", "",
         [](Registry& c) { return c.hub->QueryService(c.id, &c.out); }},
        {"ReplaceService", S_OK, Answer::Untouched, 1, 2, "", "QueryInterface service",
         [](Registry& c) { return c.hub->ReplaceService(c.id, c.second); }},
        {"QueryService after replacing", S_OK, Answer::Second, 1, 3, "", "QueryInterface service",
         [](Registry& c) { return c.hub->QueryService(c.id, &c.out); }},
        {"UnregisterService", S_OK, Answer::Untouched, 1, 1, "", "",
         [](Registry& c) { return c.hub->UnregisterService(c.id); }},
        {"QueryService after unregistering", E_FAIL, Answer::Untouched, 1, 1, "", "",
         [](Registry& c) { return c.hub->QueryService(c.id, &c.out); }},
        {"UnregisterService again", S_OK, Answer::Untouched, 1, 1, "", "",
         [](Registry& c) { return c.hub->UnregisterService(c.id); }},
        {"RegisterKeyedService key 5", S_OK, Answer::Untouched, 2, 1, "QueryInterface service", "",
         [](Registry& c) { return c.hub->RegisterKeyedService(c.id, c.first, 5); }},
        {"RegisterKeyedService key 7", S_OK, Answer::Untouched, 2, 2, "", "QueryInterface service",
         [](Registry& c) { return c.hub->RegisterKeyedService(c.id, c.second, 7); }},
        {"QueryKeyedService key 5", S_OK, Answer::First, 3, 2, "QueryInterface service", "",
         [](Registry& c) { return c.hub->QueryKeyedService(c.id, &c.out, 5); }},
        {"QueryKeyedService key 7", S_OK, Answer::Second, 2, 3, "", "QueryInterface service",
         [](Registry& c) { return c.hub->QueryKeyedService(c.id, &c.out, 7); }},
        {"QueryKeyedService key 6, never used", E_FAIL, Answer::Untouched, 2, 2, "", "",
         [](Registry& c) { return c.hub->QueryKeyedService(c.id, &c.out, 6); }},
        {"QueryService does not see keyed providers", E_FAIL, Answer::Untouched, 2, 2, "", "",
         [](Registry& c) { return c.hub->QueryService(c.id, &c.out); }},
        {"RegisterKeyedService of a second provider for key 5", E_FAIL, Answer::Untouched, 2, 2, "",
         "QueryInterface service",
         [](Registry& c) { return c.hub->RegisterKeyedService(c.id, c.second, 5); }},
        {"ReplaceKeyedService key 5", S_OK, Answer::Untouched, 1, 3, "", "QueryInterface service",
         [](Registry& c) { return c.hub->ReplaceKeyedService(c.id, c.second, 5); }},
        {"QueryKeyedService key 5 after replacing", S_OK, Answer::Second, 1, 4, "", "QueryInterface service",
         [](Registry& c) { return c.hub->QueryKeyedService(c.id, &c.out, 5); }},
        {"UnregisterKeyedService key 5", S_OK, Answer::Untouched, 1, 2, "", "",
         [](Registry& c) { return c.hub->UnregisterKeyedService(c.id, 5); }},
        {"UnregisterKeyedService key 7", S_OK, Answer::Untouched, 1, 1, "", "",
         [](Registry& c) { return c.hub->UnregisterKeyedService(c.id, 7); }},
        {"QueryKeyedService key 7 after unregistering", E_FAIL, Answer::Untouched, 1, 1, "", "",
         [](Registry& c) { return c.hub->QueryKeyedService(c.id, &c.out, 7); }},
        {"RegisterService again", S_OK, Answer::Untouched, 2, 1, "QueryInterface service", "",
         [](Registry& c) { return c.hub->RegisterService(c.id, c.first); }},
        {"QueryService passes on the provider's own refusal", E_ACCESSDENIED, Answer::Untouched, 2, 1,
         "QueryInterface service", "",
         [](Registry& c) {
             c.setAnswer(c.first, E_ACCESSDENIED);
             const HRESULT result = c.hub->QueryService(c.id, &c.out);
             c.setAnswer(c.first, S_OK);
             return result;
         }},
        {"UnregisterService at the end", S_OK, Answer::Untouched, 1, 1, "", "",
         [](Registry& c) { return c.hub->UnregisterService(c.id); }},
    };
    for (const RegistryStep& step : steps)
    {
        RowScope row(step.name);
        c.out = kSentinel;
        ABI_CHECK_EQ(step.call(c), step.expected);
        void* const expectedOut = step.answer == Answer::First    ? first.ServiceInterface()
                                  : step.answer == Answer::Second ? second.ServiceInterface()
                                                                  : kSentinel;
        ABI_CHECK(c.out == expectedOut);
        ABI_CHECK_EQ(first.Count(), step.firstCount);
        ABI_CHECK_EQ(second.Count(), step.secondCount);
        if (c.out != kSentinel && c.out != nullptr)
        {
            static_cast<Service*>(c.out)->Release();
        }
        CHECK_CALLS(first.Take(), step.firstCalls);
        CHECK_CALLS(second.Take(), step.secondCalls);
    }
}

// Failures, each on an id of its own. After every row: nothing was written to the out value,
// no window received anything, and once the id is unregistered every provider the row made and
// the listener are back at the count of the row's own.
struct Failure
{
    HubSlots* hub;
    ProviderModule* module;
    GUID id;
    InterfaceTable* listener;
    HWND window;
    void* out;
    std::vector<InterfaceTable*> made;

    InterfaceTable* Make(uint32_t options)
    {
        InterfaceTable* provider = nullptr;
        module->create(id, options, &provider);
        made.push_back(provider);
        return provider;
    }
    InterfaceTable* Registered(uint32_t options)
    {
        InterfaceTable* const provider = Make(options);
        hub->RegisterService(id, provider);
        return provider;
    }
    // True when the id has neither a provider nor waiting subscriptions.
    bool Empty()
    {
        void* answer = nullptr;
        return hub->QueryService(id, &answer) == E_FAIL && hub->RemoveListener(id, listener) == E_FAIL;
    }
};

constexpr uint32_t kWithoutEventSource = kAnswersService | kRecords;
constexpr uint32_t kWithoutService = kAnswersEventSource | kRecords;

struct FailureRow
{
    const char* name;
    HRESULT expected;
    HRESULT (*call)(Failure& c);
    // What else must hold afterwards, or null.
    bool (*holds)(Failure& c);
};

void FailuresGiveTheirResultsAndWriteNothing()
{
    Hub hub;
    ProviderModule module;
    ListenerSet l(1, "F");
    WindowThread w(1, "V");
    if (!ABI_CHECK(hub.Ready() && w.Ready()) || !module.Ready())
    {
        return;
    }
    const FailureRow rows[] = {
        {"QueryService with a null out", E_FAIL,
         [](Failure& c) {
             c.Registered(kStandard);
             return c.hub->QueryService(c.id, nullptr);
         },
         nullptr},
        {"QueryService for an id without a provider", E_FAIL,
         [](Failure& c) { return c.hub->QueryService(c.id, &c.out); }, nullptr},
        {"FindService for an id without a provider", E_FAIL,
         [](Failure& c) { return c.hub->FindService(c.id, &c.out); }, nullptr},
        {"QueryKeyedService for a key never used", E_FAIL,
         [](Failure& c) {
             c.hub->RegisterKeyedService(c.id, c.Make(kStandard), 1);
             return c.hub->QueryKeyedService(c.id, &c.out, 2);
         },
         nullptr},
        {"QueryKeyedService with a null out", E_FAIL,
         [](Failure& c) {
             c.hub->RegisterKeyedService(c.id, c.Make(kStandard), 1);
             return c.hub->QueryKeyedService(c.id, nullptr, 1);
         },
         nullptr},
        {"QueryService of a provider that is no longer live", E_FAIL,
         [](Failure& c) {
             InterfaceTable* const provider = c.Registered(kStandard);
             c.module->setLive(provider, FALSE);
             const HRESULT result = c.hub->QueryService(c.id, &c.out);
             c.module->setLive(provider, TRUE);
             return result;
         },
         nullptr},
        {"RegisterService of null", E_FAIL, [](Failure& c) { return c.hub->RegisterService(c.id, nullptr); },
         [](Failure& c) { return c.Empty(); }},
        {"RegisterService of an object that refuses the id", E_FAIL,
         [](Failure& c) { return c.hub->RegisterService(c.id, c.Make(kWithoutService)); },
         [](Failure& c) { return c.Empty(); }},
        {"RegisterService of an object that is not live", E_FAIL,
         [](Failure& c) {
             InterfaceTable* const provider = c.Make(kStandard);
             c.module->setLive(provider, FALSE);
             const HRESULT result = c.hub->RegisterService(c.id, provider);
             c.module->setLive(provider, TRUE);
             return result;
         },
         [](Failure& c) {
             // Not even asked: a provider that is not live is never called.
             char calls[64];
             return c.module->takeCalls(c.made[0], calls, sizeof calls) == 0 && c.Empty();
         }},
        {"RegisterService for an id that has a provider", E_FAIL,
         [](Failure& c) {
             c.Registered(kStandard);
             return c.hub->RegisterService(c.id, c.Make(kStandard));
         },
         [](Failure& c) {
             void* answer = nullptr;
             c.made[0]->QueryInterface(c.id, &answer);
             void* registered = nullptr;
             const bool first = c.hub->QueryService(c.id, &registered) == S_OK && registered == answer;
             for (void* given : {answer, registered})
             {
                 if (given != nullptr)
                 {
                     static_cast<Service*>(given)->Release();
                 }
             }
             return first;
         }},
        {"RegisterKeyedService of null", E_FAIL,
         [](Failure& c) { return c.hub->RegisterKeyedService(c.id, nullptr, 1); }, nullptr},
        {"RegisterKeyedService of an object that refuses the id", E_FAIL,
         [](Failure& c) { return c.hub->RegisterKeyedService(c.id, c.Make(kWithoutService), 1); },
         [](Failure& c) {
             void* answer = nullptr;
             return c.hub->QueryKeyedService(c.id, &answer, 1) == E_FAIL;
         }},
        {"RegisterKeyedService for an id and key that have a provider", E_FAIL,
         [](Failure& c) {
             c.hub->RegisterKeyedService(c.id, c.Make(kStandard), 1);
             return c.hub->RegisterKeyedService(c.id, c.Make(kStandard), 1);
         },
         nullptr},
        {"ReplaceService with an object that refuses the id", E_FAIL,
         [](Failure& c) {
             c.Registered(kStandard);
             return c.hub->ReplaceService(c.id, c.Make(kWithoutService));
         },
         [](Failure& c) {
             // The old provider is gone all the same.
             return c.made[0]->Count() == 1 && c.Empty();
         }},
        {"ReplaceKeyedService with an object that refuses the id", E_FAIL,
         [](Failure& c) {
             c.hub->RegisterKeyedService(c.id, c.Make(kStandard), 1);
             return c.hub->ReplaceKeyedService(c.id, c.Make(kWithoutService), 1);
         },
         [](Failure& c) {
             void* answer = nullptr;
             return c.made[0]->Count() == 1 && c.hub->QueryKeyedService(c.id, &answer, 1) == E_FAIL;
         }},
        {"UnregisterService of an id never registered", S_OK,
         [](Failure& c) { return c.hub->UnregisterService(c.id); }, nullptr},
        {"UnregisterKeyedService of an id never registered", S_OK,
         [](Failure& c) { return c.hub->UnregisterKeyedService(c.id, 1); }, nullptr},
        // A refused registration is reported, though the waiting subscriptions still move.
        {"RegisterServiceAndAdopt of an object that refuses the id", E_FAIL,
         [](Failure& c) { return c.hub->RegisterServiceAndAdopt(c.id, c.Make(kWithoutService)); },
         [](Failure& c) { return c.Empty(); }},
        {"RegisterServiceAndAdopt for an id that has a provider", E_FAIL,
         [](Failure& c) {
             c.Registered(kStandard);
             return c.hub->RegisterServiceAndAdopt(c.id, c.Make(kStandard));
         },
         [](Failure& c) { return c.made[1]->Count() == 1; }},
        {"AddListener of null", E_FAIL, [](Failure& c) { return c.hub->AddListener(c.id, nullptr); },
         [](Failure& c) { return c.Empty(); }},
        {"AddKeyedListener of null", E_FAIL,
         [](Failure& c) { return c.hub->AddKeyedListener(c.id, nullptr, 1); },
         [](Failure& c) { return c.Empty(); }},
        {"AddWindow of null", E_FAIL, [](Failure& c) { return c.hub->AddWindow(c.id, nullptr); },
         [](Failure& c) { return c.Empty(); }},
        {"AddKeyedWindow of null", E_FAIL, [](Failure& c) { return c.hub->AddKeyedWindow(c.id, nullptr, 1); },
         [](Failure& c) { return c.Empty(); }},
        {"AddWindow of a handle that is no window, without a provider", E_FAIL,
         [](Failure& c) { return c.hub->AddWindow(c.id, kNoWindow); },
         [](Failure& c) {
             // The subscriptions that wait were set up all the same.
             return c.hub->RemoveListener(c.id, c.listener) == S_OK;
         }},
        {"RemoveListener of null", E_FAIL,
         [](Failure& c) {
             c.hub->AddListener(c.id, c.listener);
             return c.hub->RemoveListener(c.id, nullptr);
         },
         nullptr},
        {"RemoveKeyedListener of null", E_FAIL,
         [](Failure& c) {
             c.hub->AddListener(c.id, c.listener);
             return c.hub->RemoveKeyedListener(c.id, nullptr, 1);
         },
         nullptr},
        {"RemoveWindow of null", E_FAIL,
         [](Failure& c) {
             c.hub->AddListener(c.id, c.listener);
             return c.hub->RemoveWindow(c.id, nullptr);
         },
         nullptr},
        {"RemoveKeyedWindow of null", E_FAIL,
         [](Failure& c) {
             c.hub->AddListener(c.id, c.listener);
             return c.hub->RemoveKeyedWindow(c.id, nullptr, 1);
         },
         nullptr},
        {"RemoveListener with neither a provider nor waiting subscriptions", E_FAIL,
         [](Failure& c) { return c.hub->RemoveListener(c.id, c.listener); },
         [](Failure& c) { return c.Empty(); }},
        {"RemoveKeyedListener with neither a provider nor waiting subscriptions", E_FAIL,
         [](Failure& c) { return c.hub->RemoveKeyedListener(c.id, c.listener, 1); },
         [](Failure& c) { return c.Empty(); }},
        {"RemoveWindow with neither a provider nor waiting subscriptions", E_FAIL,
         [](Failure& c) { return c.hub->RemoveWindow(c.id, c.window); },
         [](Failure& c) { return c.Empty(); }},
        {"RemoveKeyedWindow with neither a provider nor waiting subscriptions", E_FAIL,
         [](Failure& c) { return c.hub->RemoveKeyedWindow(c.id, c.window, 1); },
         [](Failure& c) { return c.Empty(); }},
        {"AddListener through a provider without an EventSource", E_FAIL,
         [](Failure& c) {
             c.Registered(kWithoutEventSource);
             return c.hub->AddListener(c.id, c.listener);
         },
         [](Failure& c) { return c.listener->Count() == 1; }},
        {"AddKeyedWindow through a provider without an EventSource", E_FAIL,
         [](Failure& c) {
             c.Registered(kWithoutEventSource);
             return c.hub->AddKeyedWindow(c.id, c.window, 1);
         },
         nullptr},
        {"RemoveListener through a provider without an EventSource", S_OK,
         [](Failure& c) {
             c.Registered(kWithoutEventSource);
             return c.hub->RemoveListener(c.id, c.listener);
         },
         nullptr},
        {"RemoveWindow through a provider without an EventSource", S_OK,
         [](Failure& c) {
             c.Registered(kWithoutEventSource);
             return c.hub->RemoveWindow(c.id, c.window);
         },
         nullptr},
        {"PostToWindows without a provider", E_FAIL,
         [](Failure& c) {
             c.hub->AddWindow(c.id, c.window);
             return c.hub->PostToWindows(c.id, kMessage, 1, 2);
         },
         nullptr},
        {"SendToWindows without a provider", E_FAIL,
         [](Failure& c) {
             c.hub->AddWindow(c.id, c.window);
             return c.hub->SendToWindows(c.id, kMessage, 1, 2);
         },
         nullptr},
        {"PostToKeyedWindows without a provider", E_FAIL,
         [](Failure& c) { return c.hub->PostToKeyedWindows(c.id, kMessage, 2, 1, TRUE); }, nullptr},
        {"SendToKeyedWindows without a provider", E_FAIL,
         [](Failure& c) { return c.hub->SendToKeyedWindows(c.id, kMessage, 2, 1, TRUE); }, nullptr},
        {"PostToWindows through a provider without an EventSource", E_FAIL,
         [](Failure& c) {
             c.Registered(kWithoutEventSource);
             return c.hub->PostToWindows(c.id, kMessage, 1, 2);
         },
         nullptr},
        {"SendToKeyedWindows through a provider without an EventSource", E_FAIL,
         [](Failure& c) {
             c.Registered(kWithoutEventSource);
             return c.hub->SendToKeyedWindows(c.id, kMessage, 2, 1, TRUE);
         },
         nullptr},
        {"PostToWindows through a provider that is no longer live", E_FAIL,
         [](Failure& c) {
             InterfaceTable* const provider = c.Registered(kStandard);
             c.hub->AddWindow(c.id, c.window);
             c.module->setLive(provider, FALSE);
             const HRESULT result = c.hub->PostToWindows(c.id, kMessage, 1, 2);
             c.module->setLive(provider, TRUE);
             return result;
         },
         nullptr},
        {"PostToObjectWindows of null", E_FAIL,
         [](Failure& c) { return c.hub->PostToObjectWindows(nullptr, kMessage, 1, 2, kNoKey, TRUE); },
         nullptr},
        {"SendToObjectWindows of an object without an EventSource", E_FAIL,
         [](Failure& c) {
             return c.hub->SendToObjectWindows(c.Make(kWithoutEventSource), kMessage, 1, 2, kNoKey, TRUE);
         },
         nullptr},
    };
    for (const FailureRow& row : rows)
    {
        RowScope scope(row.name);
        Failure c = {hub.get(), &module, NewId(), l[0], w[0], kSentinel, {}};
        ABI_CHECK_EQ(row.call(c), row.expected);
        ABI_CHECK(c.out == kSentinel);
        if (row.holds != nullptr)
        {
            ABI_CHECK(row.holds(c));
        }
        CHECK_LINES(w.Take(), {});
        hub->UnregisterService(c.id);
        hub->UnregisterKeyedService(c.id, 1);
        CountList counts;
        for (InterfaceTable* provider : c.made)
        {
            counts.push_back(provider->Count());
        }
        CheckSame(counts, CountList(c.made.size(), 1), "every provider is back at the row's own count",
                  __FILE__, __LINE__);
        CHECK_COUNTS(l.Counts(), {1});
        for (InterfaceTable* provider : c.made)
        {
            provider->Release();
        }
    }
}

// Subscriptions reach the provider's EventSource by slot, each through a QueryInterface whose
// count the hub gives back, and the listener carries one count per entry the provider keeps.
struct Routing
{
    HubSlots* hub;
    GUID id;
    ListenerSet* l;
    WindowThread* w;
};

struct RoutingStep
{
    const char* name;
    LONG firstCount;   // of L0
    LONG secondCount;  // of L1
    const char* calls;
    HRESULT (*call)(Routing& c);
};

void SubscriptionSlotsReachTheProvidersEventSource()
{
    Hub hub;
    ProviderModule module;
    ListenerSet l(2);
    WindowThread w(2);
    if (!ABI_CHECK(hub.Ready() && w.Ready()) || !module.Ready())
    {
        return;
    }
    const GUID id = NewId();
    Provider p(module, id);
    ABI_CHECK_EQ(hub->RegisterService(id, p.get()), S_OK);
    p.Take();
    Name(kNoWindow, "N");
    Routing c = {hub.get(), id, &l, &w};
    const RoutingStep steps[] = {
        {"AddListener", 2, 1, "QueryInterface EventSource; AddListener L0",
         [](Routing& c) { return c.hub->AddListener(c.id, (*c.l)[0]); }},
        {"AddListener again", 3, 1, "QueryInterface EventSource; AddListener L0",
         [](Routing& c) { return c.hub->AddListener(c.id, (*c.l)[0]); }},
        {"AddKeyedListener", 3, 2, "QueryInterface EventSource; AddKeyedListener L1 key 4",
         [](Routing& c) { return c.hub->AddKeyedListener(c.id, (*c.l)[1], 4); }},
        {"RemoveListener", 2, 2, "QueryInterface EventSource; RemoveListener L0",
         [](Routing& c) { return c.hub->RemoveListener(c.id, (*c.l)[0]); }},
        {"RemoveKeyedListener", 2, 1, "QueryInterface EventSource; RemoveKeyedListener L1 key 4",
         [](Routing& c) { return c.hub->RemoveKeyedListener(c.id, (*c.l)[1], 4); }},
        {"AddWindow", 2, 1, "QueryInterface EventSource; AddWindow W0",
         [](Routing& c) { return c.hub->AddWindow(c.id, (*c.w)[0]); }},
        {"AddKeyedWindow", 2, 1, "QueryInterface EventSource; AddKeyedWindow W1 key 4294967294",
         [](Routing& c) { return c.hub->AddKeyedWindow(c.id, (*c.w)[1], 0xFFFFFFFE); }},
        {"RemoveWindow", 2, 1, "QueryInterface EventSource; RemoveWindow W0",
         [](Routing& c) { return c.hub->RemoveWindow(c.id, (*c.w)[0]); }},
        {"RemoveKeyedWindow", 2, 1, "QueryInterface EventSource; RemoveKeyedWindow W1 key 4294967294",
         [](Routing& c) { return c.hub->RemoveKeyedWindow(c.id, (*c.w)[1], 0xFFFFFFFE); }},
        {"RemoveListener of the last entry", 1, 1, "QueryInterface EventSource; RemoveListener L0",
         [](Routing& c) { return c.hub->RemoveListener(c.id, (*c.l)[0]); }},
        {"AddWindow of a handle that is no window", 1, 1, "QueryInterface EventSource; AddWindow N",
         [](Routing& c) { return c.hub->AddWindow(c.id, kNoWindow); }},
        {"RemoveWindow of a handle that is no window", 1, 1, "QueryInterface EventSource; RemoveWindow N",
         [](Routing& c) { return c.hub->RemoveWindow(c.id, kNoWindow); }},
    };
    for (const RoutingStep& step : steps)
    {
        RowScope row(step.name);
        ABI_CHECK_EQ(step.call(c), S_OK);
        CHECK_CALLS(p.Take(), step.calls);
        CHECK_SAME(l.Counts(), (CountList{step.firstCount, step.secondCount}));
        ABI_CHECK_EQ(p.Count(), 2);
    }
    // The real windows were removed again: a broadcast reaches the provider and no window.
    ABI_CHECK_EQ(hub->PostToWindows(id, kMessage, 1, 2), S_OK);
    CHECK_LINES(w.Take(), {});
    CHECK_CALLS(p.Take(), "QueryInterface EventSource; PostToWindows 0x8101 1 2");
    ABI_CHECK_EQ(hub->UnregisterService(id), S_OK);
    ABI_CHECK_EQ(p.Count(), 1);
}

// Every delivery slot with the EventSource operations it calls, their arguments, and what real
// windows receive: W0 is subscribed for all events, W1 for key 9, W2 for key 4.
struct Delivery
{
    HubSlots* hub;
    GUID id;
    InterfaceTable* provider;
};

struct DeliveryRow
{
    const char* name;
    const char* calls;
    const char* received;
    HRESULT (*call)(Delivery& c);
};

void DeliverySlotsCallTheirEventSourceOperationsAndReachTheWindows()
{
    Hub hub;
    ProviderModule module;
    WindowThread w(3);
    if (!ABI_CHECK(hub.Ready() && w.Ready()) || !module.Ready())
    {
        return;
    }
    const GUID id = NewId();
    Provider p(module, id);
    ABI_CHECK_EQ(hub->RegisterService(id, p.get()), S_OK);
    ABI_CHECK_EQ(hub->AddWindow(id, w[0]), S_OK);
    ABI_CHECK_EQ(hub->AddKeyedWindow(id, w[1], 9), S_OK);
    ABI_CHECK_EQ(hub->AddKeyedWindow(id, w[2], 4), S_OK);
    p.Take();
    Delivery c = {hub.get(), id, p.get()};
    const DeliveryRow rows[] = {
        {"slot 18, PostToWindows", "QueryInterface EventSource; PostToWindows 0x8101 5 6",
         "W0 0x8101 5 6 posted", [](Delivery& c) { return c.hub->PostToWindows(c.id, kMessage, 5, 6); }},
        {"slot 20, SendToWindows", "QueryInterface EventSource; SendToWindows 0x8101 5 6",
         "W0 0x8101 5 6 sent", [](Delivery& c) { return c.hub->SendToWindows(c.id, kMessage, 5, 6); }},
        {"slot 19, PostToKeyedWindows, also to all",
         "QueryInterface EventSource; PostToKeyedWindows 0x8101 9 6 key 9; PostToWindows 0x8101 9 6",
         "W1 0x8101 9 6 posted; W0 0x8101 9 6 posted",
         [](Delivery& c) { return c.hub->PostToKeyedWindows(c.id, kMessage, 6, 9, TRUE); }},
        {"slot 19, PostToKeyedWindows, the key only",
         "QueryInterface EventSource; PostToKeyedWindows 0x8101 4 -6 key 4", "W2 0x8101 4 -6 posted",
         [](Delivery& c) { return c.hub->PostToKeyedWindows(c.id, kMessage, -6, 4, FALSE); }},
        {"slot 19, PostToKeyedWindows, a key without windows: the source's failure is ignored",
         "QueryInterface EventSource; PostToKeyedWindows 0x8101 8 6 key 8", "",
         [](Delivery& c) { return c.hub->PostToKeyedWindows(c.id, kMessage, 6, 8, FALSE); }},
        {"slot 21, SendToKeyedWindows, also to all",
         "QueryInterface EventSource; SendToKeyedWindows 0x8101 9 6 key 9; SendToWindows 0x8101 9 6",
         "W1 0x8101 9 6 sent; W0 0x8101 9 6 sent",
         [](Delivery& c) { return c.hub->SendToKeyedWindows(c.id, kMessage, 6, 9, TRUE); }},
        {"slot 21, SendToKeyedWindows, the key only",
         "QueryInterface EventSource; SendToKeyedWindows 0x8101 4 6 key 4", "W2 0x8101 4 6 sent",
         [](Delivery& c) { return c.hub->SendToKeyedWindows(c.id, kMessage, 6, 4, FALSE); }},
        {"slot 22, PostToObjectWindows, a key and all",
         "QueryInterface EventSource; PostToKeyedWindows 0x8101 4 6 key 4; PostToWindows 0x8101 4 6",
         "W2 0x8101 4 6 posted; W0 0x8101 4 6 posted",
         [](Delivery& c) { return c.hub->PostToObjectWindows(c.provider, kMessage, 5, 6, 4, TRUE); }},
        {"slot 22, PostToObjectWindows, no key and not all", "QueryInterface EventSource", "",
         [](Delivery& c) { return c.hub->PostToObjectWindows(c.provider, kMessage, 5, 6, kNoKey, FALSE); }},
        {"slot 22, PostToObjectWindows, no key, all", "QueryInterface EventSource; PostToWindows 0x8101 5 6",
         "W0 0x8101 5 6 posted",
         [](Delivery& c) { return c.hub->PostToObjectWindows(c.provider, kMessage, 5, 6, kNoKey, TRUE); }},
        {"slot 23, SendToObjectWindows, the key only",
         "QueryInterface EventSource; SendToKeyedWindows 0x8101 9 6 key 9", "W1 0x8101 9 6 sent",
         [](Delivery& c) { return c.hub->SendToObjectWindows(c.provider, kMessage, 5, 6, 9, FALSE); }},
        {"slot 23, SendToObjectWindows, no key, all", "QueryInterface EventSource; SendToWindows 0x8101 5 6",
         "W0 0x8101 5 6 sent",
         [](Delivery& c) { return c.hub->SendToObjectWindows(c.provider, kMessage, 5, 6, kNoKey, TRUE); }},
    };
    for (const DeliveryRow& row : rows)
    {
        RowScope scope(row.name);
        ABI_CHECK_EQ(row.call(c), S_OK);
        CHECK_CALLS(p.Take(), row.calls);
        CHECK_CALLS(w.Take(), row.received);
        ABI_CHECK_EQ(p.Count(), 2);
    }
    ABI_CHECK_EQ(hub->UnregisterService(id), S_OK);
}

// An EventSource that refuses every call: the hub passes its result on where it forwards one
// operation, and ignores it where it calls a keyed broadcast or an object's broadcasts.
struct Refusal
{
    HubSlots* hub;
    GUID id;
    InterfaceTable* provider;
    InterfaceTable* listener;
    HWND window;
};

struct RefusalRow
{
    const char* name;
    HRESULT expected;
    const char* calls;
    HRESULT (*call)(Refusal& c);
};

void SourceResultsArePassedOnOrIgnored()
{
    Hub hub;
    ProviderModule module;
    ListenerSet l(1);
    WindowThread w(1);
    if (!ABI_CHECK(hub.Ready() && w.Ready()) || !module.Ready())
    {
        return;
    }
    const GUID id = NewId();
    Provider p(module, id, kStandard | kFailsEveryCall);
    ABI_CHECK_EQ(hub->RegisterService(id, p.get()), S_OK);
    p.Take();
    Refusal c = {hub.get(), id, p.get(), l[0], w[0]};
    const RefusalRow rows[] = {
        {"AddListener", kSourceFailure, "QueryInterface EventSource; AddListener L0",
         [](Refusal& c) { return c.hub->AddListener(c.id, c.listener); }},
        {"AddKeyedListener", kSourceFailure, "QueryInterface EventSource; AddKeyedListener L0 key 2",
         [](Refusal& c) { return c.hub->AddKeyedListener(c.id, c.listener, 2); }},
        {"RemoveListener", kSourceFailure, "QueryInterface EventSource; RemoveListener L0",
         [](Refusal& c) { return c.hub->RemoveListener(c.id, c.listener); }},
        {"RemoveKeyedListener", kSourceFailure, "QueryInterface EventSource; RemoveKeyedListener L0 key 2",
         [](Refusal& c) { return c.hub->RemoveKeyedListener(c.id, c.listener, 2); }},
        {"AddWindow", kSourceFailure, "QueryInterface EventSource; AddWindow W0",
         [](Refusal& c) { return c.hub->AddWindow(c.id, c.window); }},
        {"AddKeyedWindow", kSourceFailure, "QueryInterface EventSource; AddKeyedWindow W0 key 2",
         [](Refusal& c) { return c.hub->AddKeyedWindow(c.id, c.window, 2); }},
        {"RemoveWindow", kSourceFailure, "QueryInterface EventSource; RemoveWindow W0",
         [](Refusal& c) { return c.hub->RemoveWindow(c.id, c.window); }},
        {"RemoveKeyedWindow", kSourceFailure, "QueryInterface EventSource; RemoveKeyedWindow W0 key 2",
         [](Refusal& c) { return c.hub->RemoveKeyedWindow(c.id, c.window, 2); }},
        {"PostToWindows", kSourceFailure, "QueryInterface EventSource; PostToWindows 0x8101 1 2",
         [](Refusal& c) { return c.hub->PostToWindows(c.id, kMessage, 1, 2); }},
        {"SendToWindows", kSourceFailure, "QueryInterface EventSource; SendToWindows 0x8101 1 2",
         [](Refusal& c) { return c.hub->SendToWindows(c.id, kMessage, 1, 2); }},
        {"PostToKeyedWindows", S_OK,
         "QueryInterface EventSource; PostToKeyedWindows 0x8101 3 2 key 3; PostToWindows 0x8101 3 2",
         [](Refusal& c) { return c.hub->PostToKeyedWindows(c.id, kMessage, 2, 3, TRUE); }},
        {"SendToKeyedWindows", S_OK,
         "QueryInterface EventSource; SendToKeyedWindows 0x8101 3 2 key 3; SendToWindows 0x8101 3 2",
         [](Refusal& c) { return c.hub->SendToKeyedWindows(c.id, kMessage, 2, 3, TRUE); }},
        {"PostToObjectWindows", S_OK,
         "QueryInterface EventSource; PostToKeyedWindows 0x8101 3 2 key 3; PostToWindows 0x8101 3 2",
         [](Refusal& c) { return c.hub->PostToObjectWindows(c.provider, kMessage, 1, 2, 3, TRUE); }},
        {"SendToObjectWindows", S_OK,
         "QueryInterface EventSource; SendToKeyedWindows 0x8101 3 2 key 3; SendToWindows 0x8101 3 2",
         [](Refusal& c) { return c.hub->SendToObjectWindows(c.provider, kMessage, 1, 2, 3, TRUE); }},
    };
    for (const RefusalRow& row : rows)
    {
        RowScope scope(row.name);
        ABI_CHECK_EQ(row.call(c), row.expected);
        CHECK_CALLS(p.Take(), row.calls);
        CHECK_COUNTS(l.Counts(), {1});
        ABI_CHECK_EQ(p.Count(), 2);
    }
    CHECK_LINES(w.Take(), {});
    ABI_CHECK_EQ(hub->UnregisterService(id), S_OK);
}

// A provider registered without adoption takes the routing while the earlier subscriptions wait;
// an adoption whose registration is then refused still moves them to the object it is given.
void RefusedAdoptionStillMovesTheWaitingSubscriptions()
{
    Hub hub;
    ProviderModule module;
    ListenerSet l(2);
    WindowThread w(1);
    if (!ABI_CHECK(hub.Ready() && w.Ready()) || !module.Ready())
    {
        return;
    }
    const GUID id = NewId();
    Provider registered(module, id);
    Provider adopting(module, id);
    ABI_CHECK_EQ(hub->AddListener(id, l[0]), S_OK);
    ABI_CHECK_EQ(hub->AddKeyedWindow(id, w[0], 2), S_OK);
    ABI_CHECK_EQ(hub->RegisterService(id, registered.get()), S_OK);
    ABI_CHECK_EQ(hub->AddListener(id, l[1]), S_OK);
    CHECK_LINES(registered.Take(),
                {"QueryInterface service", "QueryInterface EventSource", "AddListener L1"});
    CHECK_COUNTS(l.Counts(), {2, 2});

    // The registration is refused, which the adoption reports; the subscriptions move all the same.
    ABI_CHECK_EQ(module.adopt(id, adopting.get()), E_FAIL);
    CHECK_LINES(adopting.Take(), {"QueryInterface service", "QueryInterface EventSource", "AddListener L0",
                                  "AddKeyedWindow W0 key 2"});
    ABI_CHECK_EQ(adopting.Count(), 1);
    ABI_CHECK_EQ(registered.Count(), 2);
    CHECK_COUNTS(l.Counts(), {2, 2});
    void* answer = kSentinel;
    ABI_CHECK_EQ(hub->QueryService(id, &answer), S_OK);
    ABI_CHECK(answer == registered.ServiceInterface());
    if (answer != kSentinel)
    {
        static_cast<Service*>(answer)->Release();
    }
    ABI_CHECK_EQ(hub->UnregisterService(id), S_OK);
    ABI_CHECK_EQ(hub->RemoveListener(id, l[0]), E_FAIL);
    registered.Reset();
    adopting.Reset();
    CHECK_COUNTS(l.Counts(), {1, 1});
}

// The subscriptions that wait are dropped, their counts given back, when the id is unregistered
// or adopted by an object without an EventSource.
void WaitingSubscriptionsAreDroppedWithoutAnEventSource()
{
    Hub hub;
    ProviderModule module;
    ListenerSet l(2);
    WindowThread w(1);
    if (!ABI_CHECK(hub.Ready() && w.Ready()) || !module.Ready())
    {
        return;
    }
    const GUID unregistered = NewId();
    ABI_CHECK_EQ(hub->AddListener(unregistered, l[0]), S_OK);
    ABI_CHECK_EQ(hub->AddKeyedListener(unregistered, l[1], 2), S_OK);
    CHECK_COUNTS(l.Counts(), {2, 2});
    ABI_CHECK_EQ(hub->UnregisterService(unregistered), S_OK);
    CHECK_COUNTS(l.Counts(), {1, 1});
    ABI_CHECK_EQ(hub->RemoveListener(unregistered, l[0]), E_FAIL);

    const GUID id = NewId();
    Provider silent(module, id, kWithoutEventSource);
    ABI_CHECK_EQ(hub->AddListener(id, l[0]), S_OK);
    ABI_CHECK_EQ(hub->AddKeyedListener(id, l[1], 2), S_OK);
    ABI_CHECK_EQ(hub->AddWindow(id, w[0]), S_OK);
    CHECK_COUNTS(l.Counts(), {2, 2});
    ABI_CHECK_EQ(module.adopt(id, silent.get()), S_OK);
    CHECK_LINES(silent.Take(), {"QueryInterface service", "QueryInterface EventSource"});
    ABI_CHECK_EQ(silent.Count(), 2);
    CHECK_COUNTS(l.Counts(), {1, 1});
    ABI_CHECK_EQ(hub->PostToWindows(id, kMessage, 1, 2), E_FAIL);
    CHECK_LINES(w.Take(), {});
    ABI_CHECK_EQ(hub->UnregisterService(id), S_OK);
    ABI_CHECK_EQ(silent.Count(), 1);
}

// Eight threads on the exports at once: three register, replace, adopt and unregister providers
// for three ids (and per key), five query, subscribe, unsubscribe and notify. Afterwards every
// count is where it started and the hub still answers.
constexpr int kChurnIds = 3;
constexpr int kRegistrars = 3;
constexpr int kWorkers = 5;
constexpr int kChurnWindows = 4;
constexpr int kListenersPerWorker = 4;
constexpr int kChurnIterations = 20000;
constexpr DWORD kChurnLength = 1500;  // milliseconds; a bound of the run, not a synchronisation

struct Churn
{
    GUID ids[kChurnIds];
    InterfaceTable* providers[kRegistrars][kChurnIds][2];
    void* services[kRegistrars][kChurnIds][2];
    InterfaceTable* listeners[kWorkers][kListenersPerWorker];
    HWND windows[kChurnWindows];
    DWORD start;
    volatile LONG strays;
    volatile LONG operations;
    volatile LONG refusedHubs;
};

struct ChurnThread
{
    Churn* churn;
    int index;
};

bool Known(const Churn& s, int id, void* answer)
{
    for (int r = 0; r < kRegistrars; ++r)
    {
        if (answer == s.services[r][id][0] || answer == s.services[r][id][1])
        {
            return true;
        }
    }
    return false;
}

// An answer must be one of the id's providers' services, and is given back at once.
void CheckAnswer(Churn& s, int id, HRESULT result, void* answer)
{
    if (result == S_OK && answer != nullptr && Known(s, id, answer))
    {
        static_cast<Service*>(answer)->Release();
    }
    else if (result != E_FAIL)
    {
        InterlockedIncrement(&s.strays);
    }
}

DWORD WINAPI ChurnRun(void* parameter)
{
    const ChurnThread& self = *static_cast<ChurnThread*>(parameter);
    Churn& s = *self.churn;
    pagebridge::EventHub* own = nullptr;
    if (acquireHub(&own) != S_OK)
    {
        InterlockedIncrement(&s.refusedHubs);
        return 0;
    }
    HubSlots* const hub = Slots(own);
    unsigned seed = 2166136261u ^ static_cast<unsigned>(self.index);
    for (int i = 0; i < kChurnIterations && GetTickCount() - s.start < kChurnLength; ++i)
    {
        seed = seed * 1664525u + 1013904223u;
        const unsigned pick = seed >> 8;
        const int idIndex = static_cast<int>(pick % kChurnIds);
        const GUID& id = s.ids[idIndex];
        const uint32_t key = 1 + (pick >> 4) % 3;
        if (self.index < kRegistrars)
        {
            InterfaceTable* const* pair = s.providers[self.index][idIndex];
            switch ((pick >> 6) % 6)
            {
                case 0:
                    hub->RegisterService(id, pair[0]);
                    break;
                case 1:
                    hub->ReplaceService(id, pair[1]);
                    break;
                case 2:
                    hub->RegisterServiceAndAdopt(id, pair[0]);
                    break;
                case 3:
                    hub->UnregisterService(id);
                    break;
                case 4:
                    hub->RegisterKeyedService(id, pair[1], key);
                    break;
                default:
                    hub->UnregisterKeyedService(id, key);
                    break;
            }
        }
        else
        {
            InterfaceTable* const listener =
                s.listeners[self.index - kRegistrars][(pick >> 10) % kListenersPerWorker];
            const HWND window = s.windows[(pick >> 12) % kChurnWindows];
            const BOOL alsoAll = (pick >> 14) & 1;
            void* answer = nullptr;
            HRESULT result = S_OK;
            switch ((pick >> 6) % 14)
            {
                case 0:
                    // The result first: the answer is read only once the call has written it.
                    result = hub->QueryService(id, &answer);
                    CheckAnswer(s, idIndex, result, answer);
                    break;
                case 1:
                    result = hub->QueryKeyedService(id, &answer, key);
                    CheckAnswer(s, idIndex, result, answer);
                    break;
                case 2:
                    hub->AddListener(id, listener);
                    break;
                case 3:
                    hub->RemoveListener(id, listener);
                    break;
                case 4:
                    hub->AddKeyedListener(id, listener, key);
                    break;
                case 5:
                    hub->RemoveKeyedListener(id, listener, key);
                    break;
                case 6:
                    hub->AddWindow(id, window);
                    break;
                case 7:
                    hub->RemoveWindow(id, window);
                    break;
                case 8:
                    hub->AddKeyedWindow(id, window, key);
                    break;
                case 9:
                    hub->RemoveKeyedWindow(id, window, key);
                    break;
                case 10:
                    hub->PostToWindows(id, kMessage, key, 0);
                    break;
                case 11:
                    hub->SendToKeyedWindows(id, kMessage, 0, key, alsoAll);
                    break;
                case 12:
                    hub->PostToKeyedWindows(id, kMessage, 0, key, alsoAll);
                    break;
                default:
                    hub->SendToObjectWindows(s.providers[key % kRegistrars][idIndex][0], kMessage, 0, 0, key,
                                             alsoAll);
                    break;
            }
        }
        InterlockedIncrement(&s.operations);
    }
    releaseHub(own);
    return 0;
}

void EightThreadsOnTheExportsLeaveEveryCountBalanced()
{
    Hub hub;
    ProviderModule module;
    ListenerSet l(kWorkers * kListenersPerWorker, "X");
    WindowThread w(kChurnWindows, "C", false);
    if (!ABI_CHECK(hub.Ready() && w.Ready()) || !module.Ready())
    {
        return;
    }
    const LONG hubCount = hub.Count();
    Churn s = {};
    for (GUID& id : s.ids)
    {
        id = NewId();
    }
    for (int r = 0; r < kRegistrars; ++r)
    {
        for (int id = 0; id < kChurnIds; ++id)
        {
            for (int k = 0; k < 2; ++k)
            {
                InterfaceTable*& provider = s.providers[r][id][k];
                module.create(s.ids[id], kAnswersService | kAnswersEventSource, &provider);
                void* service = nullptr;
                if (provider != nullptr && provider->QueryInterface(s.ids[id], &service) == S_OK)
                {
                    s.services[r][id][k] = service;
                    static_cast<Service*>(service)->Release();
                }
            }
        }
    }
    for (int i = 0; i < kWorkers * kListenersPerWorker; ++i)
    {
        s.listeners[i / kListenersPerWorker][i % kListenersPerWorker] = l[static_cast<size_t>(i)];
    }
    for (int i = 0; i < kChurnWindows; ++i)
    {
        s.windows[i] = w[i];
    }

    ChurnThread parameters[kRegistrars + kWorkers];
    HANDLE threads[kRegistrars + kWorkers] = {};
    s.start = GetTickCount();
    int started = 0;
    for (int i = 0; i < kRegistrars + kWorkers; ++i)
    {
        parameters[i] = {&s, i};
        threads[i] = CreateThread(nullptr, 0, ChurnRun, &parameters[i], 0, nullptr);
        started += threads[i] != nullptr ? 1 : 0;
    }
    ABI_CHECK_EQ(started, kRegistrars + kWorkers);
    const DWORD joined = WaitForMultipleObjects(static_cast<DWORD>(started), threads, TRUE, 15000);
    if (!ABI_CHECK_EQ(joined, WAIT_OBJECT_0))
    {
        // Threads still inside the hub: leave every object in place rather than free it under them.
        std::printf("         the churn did not end: a deadlock\n");
        TerminateProcess(GetCurrentProcess(), 3);
    }
    for (HANDLE thread : threads)
    {
        if (thread != nullptr)
        {
            CloseHandle(thread);
        }
    }
    ABI_CHECK_EQ(s.refusedHubs, 0);
    ABI_CHECK_EQ(s.strays, 0);
    ABI_CHECK(s.operations > 0);
    ABI_CHECK_EQ(hub.Count(), hubCount);
    w.Take();

    for (const GUID& id : s.ids)
    {
        ABI_CHECK_EQ(hub->UnregisterService(id), S_OK);
        for (uint32_t key = 1; key <= 3; ++key)
        {
            ABI_CHECK_EQ(hub->UnregisterKeyedService(id, key), S_OK);
        }
    }
    CountList counts;
    for (auto& byId : s.providers)
    {
        for (auto& pair : byId)
        {
            for (InterfaceTable* provider : pair)
            {
                counts.push_back(provider->Count());
            }
        }
    }
    CheckSame(counts, CountList(counts.size(), 1), "every provider holds only the host's count", __FILE__,
              __LINE__);
    for (auto& byId : s.providers)
    {
        for (auto& pair : byId)
        {
            for (InterfaceTable* provider : pair)
            {
                provider->Release();
            }
        }
    }
    CHECK_SAME(l.Counts(), CountList(kWorkers * kListenersPerWorker, 1));

    // The hub still answers.
    const GUID id = NewId();
    Provider p(module, id);
    ABI_CHECK_EQ(hub->RegisterService(id, p.get()), S_OK);
    void* answer = kSentinel;
    ABI_CHECK_EQ(hub->QueryService(id, &answer), S_OK);
    ABI_CHECK(answer == p.ServiceInterface());
    if (answer != kSentinel)
    {
        static_cast<Service*>(answer)->Release();
    }
    ABI_CHECK_EQ(hub->UnregisterService(id), S_OK);
    ABI_CHECK_EQ(p.Count(), 1);
}

// The bytes the process's heaps hold, all of them: the DLL's allocations go to the C runtime's.
SIZE_T HeapBytesInUse()
{
    HANDLE heaps[64];
    const DWORD count = GetProcessHeaps(64, heaps);
    SIZE_T busy = 0;
    for (DWORD i = 0; i < count && i < 64; ++i)
    {
        if (!HeapLock(heaps[i]))
        {
            continue;
        }
        PROCESS_HEAP_ENTRY entry = {};
        while (HeapWalk(heaps[i], &entry))
        {
            if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY)
            {
                busy += entry.cbData;
            }
        }
        HeapUnlock(heaps[i]);
    }
    return busy;
}

// Each load that uses the hub makes one; the FreeLibrary that unloads the DLL frees it again, so
// loading and unloading over and over does not grow the heap.
void UnloadingFreesTheHub()
{
    FreeLibrary(library);
    library = nullptr;
    const GUID id = NewId();
    const auto cycle = [&id] {
        const HMODULE module = LoadLibraryW(BesideHost(L"pagebridge.dll").c_str());
        const auto acquire =
            Export<pagebridge::AcquireEventHubFunction>(module, pagebridge::kAcquireEventHubName);
        const auto release =
            Export<pagebridge::ReleaseEventHubFunction>(module, pagebridge::kReleaseEventHubName);
        bool used = false;
        pagebridge::EventHub* hub = nullptr;
        if (acquire != nullptr && release != nullptr && acquire(&hub) == S_OK)
        {
            void* answer = nullptr;
            used = reinterpret_cast<HubSlots*>(hub)->QueryService(id, &answer) == E_FAIL;
            used = reinterpret_cast<HubSlots*>(hub)->UnregisterService(id) == S_OK && used;
            used = release(hub) == S_OK && used;
        }
        FreeLibrary(module);
        return used && GetModuleHandleW(L"pagebridge.dll") == nullptr;
    };
    constexpr int kWarmUp = 4;
    constexpr int kCycles = 40;
    bool allUsed = true;
    for (int i = 0; i < kWarmUp; ++i)
    {
        allUsed = cycle() && allUsed;
    }
    const SIZE_T before = HeapBytesInUse();
    for (int i = 0; i < kCycles; ++i)
    {
        allUsed = cycle() && allUsed;
    }
    const SIZE_T after = HeapBytesInUse();
    ABI_CHECK(allUsed);
    const long perCycle = (static_cast<long>(after) - static_cast<long>(before)) / kCycles;
    std::printf("  heap: %ld bytes a load/unload cycle over %d cycles\n", perCycle, kCycles);
    // Well below the hub's own size: what the loader keeps, if anything, is not the hub.
    ABI_CHECK(perCycle < 64);
}

constexpr abitest::Case cases[] = {
    {"ExportsHandOutOneLiveCountedHub", ExportsHandOutOneLiveCountedHub},
    {"WaitingSubscriptionsMoveToTheProviderModuleInOrder",
     WaitingSubscriptionsMoveToTheProviderModuleInOrder},
    {"RegistrySlotsAnswerWithTheProvidersOwnInterface", RegistrySlotsAnswerWithTheProvidersOwnInterface},
    {"FailuresGiveTheirResultsAndWriteNothing", FailuresGiveTheirResultsAndWriteNothing},
    {"SubscriptionSlotsReachTheProvidersEventSource", SubscriptionSlotsReachTheProvidersEventSource},
    {"DeliverySlotsCallTheirEventSourceOperationsAndReachTheWindows",
     DeliverySlotsCallTheirEventSourceOperationsAndReachTheWindows},
    {"SourceResultsArePassedOnOrIgnored", SourceResultsArePassedOnOrIgnored},
    {"RefusedAdoptionStillMovesTheWaitingSubscriptions", RefusedAdoptionStillMovesTheWaitingSubscriptions},
    {"WaitingSubscriptionsAreDroppedWithoutAnEventSource",
     WaitingSubscriptionsAreDroppedWithoutAnEventSource},
    {"EightThreadsOnTheExportsLeaveEveryCountBalanced", EightThreadsOnTheExportsLeaveEveryCountBalanced},
    {"UnloadingFreesTheHub", UnloadingFreesTheHub},
};

// ---- Each case runs in a process of its own: the host started again with the case's name. A
// crash or a hang inside the DLL then costs that case instead of the run, and every case meets
// a hub of its own. The parent relays the child's lines and adds the child's tally to its own.

constexpr char kCaseSwitch[] = "--case";
constexpr DWORD kCaseLimit = 30000;

// Ends the children with the host, also when the watchdog ends it.
HANDLE children = nullptr;

// Reads "P passed, F failed", the line a tally ends with.
bool ParseTally(const std::string& line, long& passed, long& failed)
{
    const char* const text = line.c_str();
    char* end = nullptr;
    passed = std::strtol(text, &end, 10);
    const std::string middle = " passed, ";
    if (end == text || std::string(end).compare(0, middle.size(), middle) != 0)
    {
        return false;
    }
    const char* const second = end + middle.size();
    failed = std::strtol(second, &end, 10);
    return end != second && std::string(end).compare(0, 7, " failed") == 0;
}

struct Relay
{
    HANDLE pipe;
    long passed;
    long failed;
    bool summarised;
};

DWORD WINAPI RelayOutput(void* parameter)
{
    Relay& relay = *static_cast<Relay*>(parameter);
    std::string pending;
    char buffer[512];
    DWORD read = 0;
    for (;;)
    {
        const bool more = ReadFile(relay.pipe, buffer, sizeof buffer, &read, nullptr) && read > 0;
        if (more)
        {
            pending.append(buffer, read);
        }
        size_t end;
        while ((end = pending.find('\n')) != std::string::npos || (!more && !pending.empty()))
        {
            const size_t length = end == std::string::npos ? pending.size() : end + 1;
            const std::string line = pending.substr(0, length);
            pending.erase(0, length);
            long passed = 0;
            long failed = 0;
            if (ParseTally(line, passed, failed))
            {
                relay.passed = passed;
                relay.failed = failed;
                relay.summarised = true;
            }
            else
            {
                std::fputs(line.c_str(), stdout);
                std::fflush(stdout);
            }
        }
        if (!more)
        {
            return 0;
        }
    }
}

void RunInChild(const char* name)
{
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring command = L"\"" + std::wstring(self) + L"\" --case ";
    for (const char* c = name; *c != '\0'; ++c)
    {
        command += static_cast<wchar_t>(*c);
    }
    SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!ABI_CHECK(CreatePipe(&readEnd, &writeEnd, &inherited, 0)))
    {
        return;
    }
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    // The child's errors go nowhere: a desktop process that Wine starts for the child's first
    // window takes the child's standard error along and keeps it open, and on the relay's pipe it
    // would hold the relay's end of file back long after the child ended.
    const HANDLE nowhere = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                                       OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = writeEnd;
    startup.hStdError = nowhere != INVALID_HANDLE_VALUE ? nowhere : writeEnd;
    PROCESS_INFORMATION child = {};
    const BOOL created = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED,
                                        nullptr, nullptr, &startup, &child);
    CloseHandle(writeEnd);
    if (nowhere != INVALID_HANDLE_VALUE)
    {
        CloseHandle(nowhere);
    }
    if (!ABI_CHECK(created))
    {
        CloseHandle(readEnd);
        return;
    }
    if (children != nullptr)
    {
        AssignProcessToJobObject(children, child.hProcess);
    }
    ResumeThread(child.hThread);
    Relay relay = {readEnd, 0, 0, false};
    const HANDLE reader = CreateThread(nullptr, 0, RelayOutput, &relay, 0, nullptr);
    const DWORD ended = WaitForSingleObject(child.hProcess, kCaseLimit);
    if (ended != WAIT_OBJECT_0)
    {
        TerminateProcess(child.hProcess, 3);
        WaitForSingleObject(child.hProcess, kTimeout);
    }
    if (reader != nullptr)
    {
        WaitForSingleObject(reader, kTimeout);
        CloseHandle(reader);
    }
    DWORD code = 0;
    GetExitCodeProcess(child.hProcess, &code);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    CloseHandle(readEnd);

    InterlockedExchangeAdd(&abitest::tally.passed, relay.passed);
    InterlockedExchangeAdd(&abitest::tally.failed, relay.failed);
    if (!ABI_CHECK(ended == WAIT_OBJECT_0))
    {
        std::printf("         the case did not end within %lu ms: a hang\n",
                    static_cast<unsigned long>(kCaseLimit));
    }
    else if (!ABI_CHECK(relay.summarised))
    {
        std::printf("         the case did not run to its end: its process ended with 0x%08lX\n",
                    static_cast<unsigned long>(code));
    }
    std::fflush(stdout);
}

template <size_t N>
struct CaseTable
{
    abitest::Case entries[N];
};

template <size_t I>
void InChild()
{
    RunInChild(cases[I].name);
}

template <size_t... I>
constexpr CaseTable<sizeof...(I)> InChildren(std::index_sequence<I...>)
{
    return {{{cases[I].name, &InChild<I>}...}};
}

constexpr auto isolated = InChildren(std::make_index_sequence<sizeof cases / sizeof cases[0]>());

// Says where a child crashed before its process ends with the exception's code.
LONG WINAPI ReportCrash(EXCEPTION_POINTERS* exception)
{
    const EXCEPTION_RECORD& record = *exception->ExceptionRecord;
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       static_cast<const wchar_t*>(record.ExceptionAddress), &module);
    wchar_t path[MAX_PATH] = L"an unknown module";
    if (module != nullptr)
    {
        GetModuleFileNameW(module, path, MAX_PATH);
    }
    const wchar_t* file = path;
    for (const wchar_t* c = path; *c != L'\0'; ++c)
    {
        file = *c == L'\\' || *c == L'/' ? c + 1 : file;
    }
    std::printf("  the case crashed: exception 0x%08lX at %ls+0x%lX%s%s%s\n",
                static_cast<unsigned long>(record.ExceptionCode), file,
                static_cast<unsigned long>(static_cast<const char*>(record.ExceptionAddress) -
                                           reinterpret_cast<const char*>(module)),
                currentRow != nullptr ? ", in row \"" : "", currentRow != nullptr ? currentRow : "",
                currentRow != nullptr ? "\"" : "");
    std::fflush(stdout);
    return EXCEPTION_CONTINUE_SEARCH;
}

// The child: runs one case and closes with its own tally, which the parent takes over.
int RunOneCase(const char* name)
{
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    SetUnhandledExceptionFilter(ReportCrash);
    for (const abitest::Case& entry : cases)
    {
        if (std::string(entry.name) == name)
        {
            entry.run();
            std::printf("%ld passed, %ld failed\n", abitest::tally.passed, abitest::tally.failed);
            std::fflush(stdout);
            return abitest::tally.failed == 0 ? 0 : 1;
        }
    }
    std::printf("  FAILED: no case %s\n", name);
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    library = LoadLibraryW(BesideHost(L"pagebridge.dll").c_str());
    acquireHub = Export<pagebridge::AcquireEventHubFunction>(library, pagebridge::kAcquireEventHubName);
    releaseHub = Export<pagebridge::ReleaseEventHubFunction>(library, pagebridge::kReleaseEventHubName);
    if (library == nullptr || acquireHub == nullptr || releaseHub == nullptr)
    {
        std::printf("  FAILED: pagebridge.dll did not load with %s and %s (error %lu)\n0 passed, 1 failed\n",
                    pagebridge::kAcquireEventHubName, pagebridge::kReleaseEventHubName, GetLastError());
        return 1;
    }
    if (argc == 3 && std::string(argv[1]) == kCaseSwitch)
    {
        return RunOneCase(argv[2]);
    }
    children = CreateJobObjectW(nullptr, nullptr);
    if (children != nullptr)
    {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        SetInformationJobObject(children, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    }
    return abitest::RunCases(isolated.entries, 110000);
}
