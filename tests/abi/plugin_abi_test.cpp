// The plug-in's conformance host: this executable exports AcquireHostRoot and ReleaseHostRoot,
// loads pagebridge.dll and starts it with InitializePlugin, then calls the module it was given.
//
// The host's root and services are objects of the SDK's model that record every call the DLL
// makes on them; each case sets how they behave, runs the DLL and compares the calls as one
// sequence. The module is called through PluginSlots, a mirror of its table written from the
// slot numbers alone, so a slot the DLL fills differently shows up here as a wrong answer.

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "abi_check.h"
#include "abi_host.h"
#include "pagebridge/pagebridge.h"

using namespace pagebridge;
using abihost::Address;
using abihost::Calls;
using abihost::Join;

namespace
{

// PluginInterface by slot. QueryCommandStateFor (3) and ExecuteCommandFor (6) sit where every
// host relies on them, since the module's context-free forms call them through this table; the
// other slots are where the published header puts them.
class PluginSlots
{
public:
    virtual GUID GetModuleId() = 0;                                               // 0
    virtual uint32_t GetModuleCode(uint32_t unused) = 0;                          // 1
    virtual BOOL QueryCommandState(uint32_t commandId) = 0;                       // 2
    virtual BOOL QueryCommandStateFor(uint32_t commandId, uint32_t context) = 0;  // 3
    virtual BOOL IsCommandAvailable(uint32_t commandId) = 0;                      // 4
    virtual void ExecuteCommand(uint32_t commandId) = 0;                          // 5
    virtual void ExecuteCommandFor(uint32_t commandId, uint32_t context) = 0;     // 6
    virtual HMODULE GetModuleInstance(uint32_t unused) = 0;                       // 7
    virtual const wchar_t* GetModuleText1(uint32_t unused) = 0;                   // 8
    virtual const wchar_t* GetModuleText2(uint32_t unused) = 0;                   // 9
    virtual int32_t GetModuleValue1(uint32_t unused) = 0;                         // 10
    virtual int32_t GetModuleValue2(uint32_t unused) = 0;                         // 11
};

// Slot 0 spelled out as the Microsoft ABI passes it: the object in ECX, the caller's 16 bytes
// for the result as the one stack argument, the same address back in EAX.
using GetModuleIdEntry = GUID*(__thiscall*)(void* self, GUID* result);

PluginSlots* SlotsOf(PluginInterface* plugin)
{
    return reinterpret_cast<PluginSlots*>(plugin);
}

// ---------------------------------------------------------------------------------------------
// The recording host.

enum class Presence
{
    kOffered,
    kAbsent,
    kNotLive,  // handed out, but with its live flag cleared
};

enum class RootState
{
    kLive,
    kNull,              // AcquireHostRoot fills in nothing
    kFlagCleared,       // live flag 0, signature intact
    kSignatureCleared,  // signature 0, live flag intact
};

struct Behaviour
{
    RootState root = RootState::kLive;
    Presence control = Presence::kOffered;
    uint32_t blocked = 0;       // what IsBlocked answers
    HRESULT addHandler = S_OK;  // what AddHandler answers
    Presence command = Presence::kOffered;
    bool countPlugin = true;  // each registration takes a count on the module
    uint32_t active = 1;      // what IsActive answers
    uint32_t currentContext = 0x8000002Au;
    Presence page = Presence::kAbsent;
    std::wstring itemName;
    Presence threshold = Presence::kAbsent;
    int64_t thresholdValue = 0;
};

struct Registration
{
    std::string method;
    uint32_t code;
    PluginInterface* plugin;
    uint32_t* cookie;
    uint32_t cookieOnArrival;
};

const char* IdName(const GUID& id)
{
    struct Known
    {
        const GUID* id;
        const char* name;
    };
    static const Known kKnown[] = {
        {&PluginControlServiceId, "PluginControlService"},
        {&HostCommandServiceId, "HostCommandService"},
        {&PageServiceId, "PageService"},
        {&ThresholdServiceId, "ThresholdService"},
        {&TextServiceId, "TextService"},
        {&RequestServiceId, "RequestService"},
        {&ModuleId, "ModuleId"},
        {&PluginInterfaceId, "PluginInterfaceId"},
    };
    for (const Known& known : kKnown)
    {
        if (abihost::SameId(*known.id, id))
        {
            return known.name;
        }
    }
    return "an unknown id";
}

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...)
{
    char text[256];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    return text;
}

struct Host;
extern Host host;
void Record(std::string call);
const Behaviour& Current();

// A service of the host: starts with one count of the host's own; a Release is recorded when the
// order of releases is part of what is checked.
template <class Service>
class Recorded : public Service
{
public:
    Recorded(const char* serviceName, bool recordReleases) : name(serviceName), recordRelease(recordReleases)
    {
        this->AddRef();
    }

    LONG Release() override
    {
        if (recordRelease)
        {
            Record(std::string("Release(") + name + ")");
        }
        return RefCounted::Release();
    }

    LONG Count() const { return this->refCount; }
    void SetLive(bool isLive) { this->live = isLive ? 1 : 0; }

    const char* const name;

private:
    const bool recordRelease;
};

class ControlService : public Recorded<PluginControlService>
{
public:
    ControlService() : Recorded("PluginControlService", true) {}

    HRESULT AddHandler(PluginHandlerInterface* handler) override
    {
        Record("AddHandler");
        handlerArrivedLive = IsLive(handler) && abihost::LiveByFields(abihost::FieldsOf(handler));
        if (Current().addHandler != S_OK)
        {
            return Current().addHandler;
        }
        handler->AddRef();
        handlers.push_back(handler);
        return S_OK;
    }

    uint32_t IsBlocked(GUID moduleId) override
    {
        Record(std::string("IsBlocked(") + IdName(moduleId) + ")");
        blockedId = moduleId;
        return Current().blocked;
    }

    std::vector<PluginHandlerInterface*> handlers;  // each holds one count
    bool handlerArrivedLive = false;
    GUID blockedId = {};
};

class CommandService : public Recorded<HostCommandService>
{
public:
    CommandService() : Recorded("HostCommandService", true) {}

    uint32_t GetHostVersion() override
    {
        Record("GetHostVersion");
        return 1;
    }
    uint32_t RegisterPlugin(uint32_t code, PluginInterface* plugin, uint32_t* cookie) override
    {
        return Register("RegisterPlugin", code, plugin, cookie);
    }
    uint32_t UnregisterPlugin(uint32_t) override
    {
        Record("UnregisterPlugin");
        return 0;
    }
    uint32_t RegisterPluginEx(uint32_t code, PluginInterface* plugin, uint32_t* cookie) override
    {
        return Register("RegisterPluginEx", code, plugin, cookie);
    }
    uint32_t IsActive() override
    {
        Record("IsActive");
        return Current().active;
    }
    HRESULT SetCurrentContext(uint32_t) override
    {
        Record("SetCurrentContext");
        return S_OK;
    }
    HRESULT GetCurrentContext(uint32_t* context) override
    {
        Record("GetCurrentContext");
        *context = Current().currentContext;
        return S_OK;
    }

    std::vector<Registration> registrations;  // with countPlugin, each holds one count

private:
    uint32_t Register(const char* method, uint32_t code, PluginInterface* plugin, uint32_t* cookie)
    {
        Record(Format("%s(%u)", method, code));
        registrations.push_back({method, code, plugin, cookie, cookie != nullptr ? *cookie : 0xFFFFFFFFu});
        if (Current().countPlugin && IsLive(plugin))
        {
            plugin->AddRef();
        }
        // The cookie is the service's to fill.
        if (cookie != nullptr)
        {
            *cookie = 0xC0DE0000u | code;
        }
        // A failed registration must not stop the next one.
        return 0x80004005u;
    }
};

class Page : public Recorded<PageService>
{
public:
    Page() : Recorded("PageService", false) {}

    HRESULT GetItemName(wchar_t* buffer, uint32_t capacity) override
    {
        Record(Format("GetItemName(%u)", capacity));
        const std::wstring& name = Current().itemName;
        if (capacity <= name.size())
        {
            return E_FAIL;
        }
        std::wmemcpy(buffer, name.c_str(), name.size() + 1);
        return S_OK;
    }
    HRESULT GetFullAddress(wchar_t*, uint32_t capacity) override
    {
        Record(Format("GetFullAddress(%u)", capacity));
        return E_FAIL;
    }
    HRESULT GetAddress(wchar_t*, uint32_t capacity) override
    {
        Record(Format("GetAddress(%u)", capacity));
        return E_FAIL;
    }
    uint32_t GetMode() override
    {
        Record("GetMode");
        return 3;
    }
};

class Threshold : public Recorded<ThresholdService>
{
public:
    Threshold() : Recorded("ThresholdService", false) {}

    int64_t GetValue() override
    {
        Record("GetValue");
        return Current().thresholdValue;
    }
};

class Root : public HostRoot
{
public:
    HRESULT QueryService(GUID id, void** out) override
    {
        Record(std::string("QueryService(") + IdName(id) + ")");
        return HandOut(id, out);
    }

    HRESULT QueryContextService(GUID id, void** out, uint32_t context) override
    {
        Record(Format("QueryContextService(%s, 0x%08X)", IdName(id), context));
        return HandOut(id, out);
    }

    void Set(RootState state)
    {
        live = state == RootState::kFlagCleared ? 0 : 1;
        signature = state == RootState::kSignatureCleared ? 0 : pagebridge::kLiveSignature;
    }

private:
    HRESULT HandOut(const GUID& id, void** out);
};

struct Host
{
    Behaviour behaviour;
    Calls calls;
    Root root;
    ControlService* control = nullptr;
    CommandService* command = nullptr;
    Page* page = nullptr;
    Threshold* threshold = nullptr;

    // Release results of what the host gave back at its last reset, for the lifetime checks.
    std::vector<LONG> handlerReleases;
    std::vector<LONG> pluginReleases;

    // Gives back every count the host holds and starts over with fresh services.
    void Reset(const Behaviour& next = Behaviour())
    {
        handlerReleases.clear();
        pluginReleases.clear();
        if (control != nullptr)
        {
            for (PluginHandlerInterface* handler : control->handlers)
            {
                handlerReleases.push_back(handler->Release());
            }
            control->handlers.clear();
        }
        if (command != nullptr)
        {
            for (const Registration& registration : command->registrations)
            {
                if (behaviour.countPlugin)
                {
                    pluginReleases.push_back(registration.plugin->Release());
                }
            }
            command->registrations.clear();
        }
        ReleaseService(control);
        ReleaseService(command);
        ReleaseService(page);
        ReleaseService(threshold);

        behaviour = next;
        control = new ControlService;
        command = new CommandService;
        page = new Page;
        threshold = new Threshold;
        control->SetLive(behaviour.control != Presence::kNotLive);
        command->SetLive(behaviour.command != Presence::kNotLive);
        page->SetLive(behaviour.page != Presence::kNotLive);
        threshold->SetLive(behaviour.threshold != Presence::kNotLive);
        root.Set(behaviour.root);
        calls.clear();
    }

    Calls Take()
    {
        Calls taken;
        taken.swap(calls);
        return taken;
    }

    // True when every count the DLL took on a service was given back.
    bool ServicesBalanced() const
    {
        return control->Count() == 1 && command->Count() == 1 && page->Count() == 1 &&
               threshold->Count() == 1;
    }

    // All the services' counts together: 4 when balanced, more by the counts the plug-in
    // dropped without calling an object that was not live.
    LONG CountSum() const { return control->Count() + command->Count() + page->Count() + threshold->Count(); }

private:
    template <class Service>
    static void ReleaseService(Service*& service)
    {
        if (service != nullptr)
        {
            service->SetLive(true);
            service->RefCounted::Release();
            service = nullptr;
        }
    }
};

Host host;

void Record(std::string call)
{
    host.calls.push_back(std::move(call));
}

const Behaviour& Current()
{
    return host.behaviour;
}

HRESULT Root::HandOut(const GUID& id, void** out)
{
    const Behaviour& behaviour = host.behaviour;
    void* service = nullptr;
    if (abihost::SameId(id, PluginControlServiceId) && behaviour.control != Presence::kAbsent)
    {
        host.control->AddRef();
        service = static_cast<PluginControlService*>(host.control);
    }
    else if (abihost::SameId(id, HostCommandServiceId) && behaviour.command != Presence::kAbsent)
    {
        host.command->AddRef();
        service = static_cast<HostCommandService*>(host.command);
    }
    else if (abihost::SameId(id, PageServiceId) && behaviour.page != Presence::kAbsent)
    {
        host.page->AddRef();
        service = static_cast<PageService*>(host.page);
    }
    else if (abihost::SameId(id, ThresholdServiceId) && behaviour.threshold != Presence::kAbsent)
    {
        host.threshold->AddRef();
        service = static_cast<ThresholdService*>(host.threshold);
    }
    if (service == nullptr)
    {
        return E_FAIL;
    }
    *out = service;
    return S_OK;
}

}  // namespace

extern "C" __declspec(dllexport) void __cdecl AcquireHostRoot(pagebridge::HostRoot** root)
{
    Record("AcquireHostRoot");
    if (host.behaviour.root != RootState::kNull)
    {
        *root = &host.root;
    }
}

extern "C" __declspec(dllexport) void __cdecl ReleaseHostRoot(pagebridge::HostRoot* root)
{
    Record(root == &host.root ? "ReleaseHostRoot" : "ReleaseHostRoot(a foreign pointer)");
}

namespace
{

// ---------------------------------------------------------------------------------------------
// The cases.

HMODULE library = nullptr;
InitializePluginFunction initialize = nullptr;

const Calls kControlLookup = {"AcquireHostRoot", "QueryService(PluginControlService)", "ReleaseHostRoot"};
const Calls kCommandLookup = {"AcquireHostRoot", "QueryService(HostCommandService)", "ReleaseHostRoot"};
const Calls kRegistrations = {"RegisterPlugin(161)", "RegisterPlugin(156)", "RegisterPluginEx(196)"};

// Runs InitializePlugin against a fresh host that behaves as asked.
HRESULT Start(const Behaviour& behaviour, Calls* calls)
{
    host.Reset(behaviour);
    const HRESULT result = initialize();
    *calls = host.Take();
    return result;
}

// The module of a successful start, or null (with a failed check) when there is none.
PluginInterface* StartModule(const Behaviour& behaviour = Behaviour())
{
    Calls calls;
    if (!ABI_CHECK_EQ(Start(behaviour, &calls), S_OK) ||
        !ABI_CHECK_EQ(host.command->registrations.size(), 3u))
    {
        return nullptr;
    }
    return host.command->registrations[0].plugin;
}

void SuccessfulStartCallsTheHostInOrder()
{
    Calls calls;
    ABI_CHECK_EQ(Start(Behaviour(), &calls), S_OK);
    const Calls expected = Join({
        {"AcquireHostRoot"},
        kControlLookup,
        {"IsBlocked(ModuleId)", "AddHandler"},
        kCommandLookup,
        kCommandLookup,  // the module's registration looks the service up again
        kRegistrations,
        {"Release(HostCommandService)", "Release(HostCommandService)", "Release(PluginControlService)",
         "ReleaseHostRoot"},
    });
    ABI_CHECK_CALLS(calls, expected, "the calls of a successful start");
    ABI_CHECK(host.ServicesBalanced());

    // All three registrations carry the same interface and the same cookie, which was 0 when the
    // first one arrived and is left to the host from then on.
    const std::vector<Registration>& registrations = host.command->registrations;
    if (!ABI_CHECK_EQ(registrations.size(), 3u))
    {
        return;
    }
    PluginInterface* const plugin = registrations[0].plugin;
    ABI_CHECK(IsLive(plugin));
    ABI_CHECK(registrations[0].cookie != nullptr);
    ABI_CHECK_EQ(registrations[0].cookieOnArrival, 0u);
    ABI_CHECK_EQ(registrations[1].cookieOnArrival, 0xC0DE0000u | 161);
    ABI_CHECK_EQ(registrations[2].cookieOnArrival, 0xC0DE0000u | 156);
    for (const Registration& registration : registrations)
    {
        ABI_CHECK_EQ(Address(registration.plugin), Address(plugin));
        ABI_CHECK_EQ(Address(registration.cookie), Address(registrations[0].cookie));
    }
    // The pointer registered is the module's PluginInterface: the table at +0 is that interface's.
    ABI_CHECK_EQ(SlotsOf(plugin)->GetModuleCode(0), 106u);

    // The handler arrived live, and the host's count is the only one left on it; the module's
    // three counts are the host's too.
    ABI_CHECK(host.control->handlerArrivedLive);
    ABI_CHECK_EQ(host.control->handlers.size(), 1u);
    ABI_CHECK_EQ(abihost::FieldsOf(plugin)->refCount, 3);
    host.Reset();
    ABI_CHECK(host.handlerReleases == std::vector<LONG>{0});
    ABI_CHECK(host.pluginReleases == (std::vector<LONG>{2, 1, 0}));
}

struct FailurePath
{
    const char* name;
    Behaviour behaviour;
    HRESULT result;
    Calls calls;
    size_t registrations;
    size_t handlers;
    LONG droppedCounts = 0;  // counts handed out on a service that was not live
};

Behaviour With(void (*change)(Behaviour&))
{
    Behaviour behaviour;
    change(behaviour);
    return behaviour;
}

void RefusedAndMissingPathsGiveEverythingBack()
{
    const Calls blockedCalls =
        Join({{"AcquireHostRoot"},
              kControlLookup,
              {"IsBlocked(ModuleId)", "Release(PluginControlService)", "ReleaseHostRoot"}});
    const Calls refusedCalls =
        Join({{"AcquireHostRoot"},
              kControlLookup,
              {"IsBlocked(ModuleId)", "AddHandler", "Release(PluginControlService)", "ReleaseHostRoot"}});
    // A service that is not live is handed out with a count all the same; the plug-in never calls
    // through it, so that count is dropped, not given back. An absent one is never counted.
    const Calls withoutControl =
        Join({{"AcquireHostRoot"},
              kControlLookup,
              kCommandLookup,
              kCommandLookup,
              kRegistrations,
              {"Release(HostCommandService)", "Release(HostCommandService)", "ReleaseHostRoot"}});
    const Calls deadControl =
        Join({{"AcquireHostRoot"},
              kControlLookup,
              kCommandLookup,
              kCommandLookup,
              kRegistrations,
              {"Release(HostCommandService)", "Release(HostCommandService)", "ReleaseHostRoot"}});
    const Calls withoutCommand = Join({{"AcquireHostRoot"},
                                       kControlLookup,
                                       {"IsBlocked(ModuleId)", "AddHandler"},
                                       kCommandLookup,
                                       {"Release(PluginControlService)", "ReleaseHostRoot"}});
    const Calls deadCommand = Join({{"AcquireHostRoot"},
                                    kControlLookup,
                                    {"IsBlocked(ModuleId)", "AddHandler"},
                                    kCommandLookup,
                                    {"Release(PluginControlService)", "ReleaseHostRoot"}});

    const FailurePath paths[] = {
        {"root filled in with nothing",
         With([](Behaviour& b) { b.root = RootState::kNull; }),
         E_FAIL,
         {"AcquireHostRoot"},
         0,
         0},
        {"root with its live flag cleared",
         With([](Behaviour& b) { b.root = RootState::kFlagCleared; }),
         E_FAIL,
         {"AcquireHostRoot", "ReleaseHostRoot"},
         0,
         0},
        {"root with its signature cleared",
         With([](Behaviour& b) { b.root = RootState::kSignatureCleared; }),
         E_FAIL,
         {"AcquireHostRoot", "ReleaseHostRoot"},
         0,
         0},
        {"blocked (1)", With([](Behaviour& b) { b.blocked = 1; }), E_FAIL, blockedCalls, 0, 0},
        // Blocked is any nonzero 32-bit answer, not just its low byte.
        {"blocked (0x00010000)", With([](Behaviour& b) { b.blocked = 0x00010000u; }), E_FAIL, blockedCalls, 0,
         0},
        {"handler refused with E_FAIL", With([](Behaviour& b) { b.addHandler = E_FAIL; }), E_FAIL,
         refusedCalls, 0, 0},
        // Nonzero refuses, even a result that is no failure code.
        {"handler refused with S_FALSE", With([](Behaviour& b) { b.addHandler = S_FALSE; }), E_FAIL,
         refusedCalls, 0, 0},
        {"no control service", With([](Behaviour& b) { b.control = Presence::kAbsent; }), S_OK,
         withoutControl, 3, 0},
        {"control service not live", With([](Behaviour& b) { b.control = Presence::kNotLive; }), S_OK,
         deadControl, 3, 0, 1},
        {"no command service", With([](Behaviour& b) { b.command = Presence::kAbsent; }), S_OK,
         withoutCommand, 0, 1},
        {"command service not live", With([](Behaviour& b) { b.command = Presence::kNotLive; }), S_OK,
         deadCommand, 0, 1, 1},
    };

    for (const FailurePath& path : paths)
    {
        std::printf("  case: %s\n", path.name);
        Calls calls;
        ABI_CHECK_EQ(Start(path.behaviour, &calls), path.result);
        ABI_CHECK_CALLS(calls, path.calls, path.name);
        ABI_CHECK_EQ(host.command->registrations.size(), path.registrations);
        ABI_CHECK_EQ(host.control->handlers.size(), path.handlers);
        ABI_CHECK_EQ(host.CountSum(), 4 + path.droppedCounts);
    }
    host.Reset();
}

void EverySlotAnswersAsTheModuleSays()
{
    PluginInterface* const plugin = StartModule();
    if (plugin == nullptr)
    {
        return;
    }
    PluginSlots* const slots = SlotsOf(plugin);

    // The 16-byte id comes back by value, and it is the one IsBlocked was given by value.
    const GUID id = slots->GetModuleId();
    ABI_CHECK(abihost::SameId(id, ModuleId));
    ABI_CHECK(abihost::SameId(host.control->blockedId, ModuleId));

    struct Returned
    {
        GUID id;
        uint8_t guard[16];
    } returned;
    std::memset(&returned, 0xbd, sizeof returned);
    const auto entry = reinterpret_cast<GetModuleIdEntry>(abihost::SlotEntry(plugin, 0));
    GUID* const answer = entry(plugin, &returned.id);
    ABI_CHECK_EQ(Address(answer), Address(&returned.id));
    ABI_CHECK(abihost::SameId(returned.id, ModuleId));
    bool guardKept = true;
    for (const uint8_t byte : returned.guard)
    {
        guardKept = guardKept && byte == 0xbd;
    }
    ABI_CHECK(guardKept);

    ABI_CHECK_EQ(Address(slots->GetModuleInstance(0)), Address(library));
    ABI_CHECK_EQ(Address(library), Address(GetModuleHandleW(L"pagebridge.dll")));

    // The constants ignore their argument; the texts are constants of the DLL's own image.
    const wchar_t* const text1 = slots->GetModuleText1(0);
    const wchar_t* const text2 = slots->GetModuleText2(0);
    for (const wchar_t* text : {text1, text2})
    {
        ABI_CHECK(text != nullptr && text[0] != L'\0');
        ABI_CHECK(text != nullptr && abihost::ImageContains(library, text));
    }
    for (const uint32_t argument : {0u, 1u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu})
    {
        ABI_CHECK_EQ(slots->GetModuleCode(argument), 106u);
        ABI_CHECK_EQ(slots->GetModuleValue1(argument), -1);
        ABI_CHECK_EQ(slots->GetModuleValue2(argument), 0);
        ABI_CHECK_EQ(Address(slots->GetModuleInstance(argument)), Address(library));
        ABI_CHECK_EQ(Address(slots->GetModuleText1(argument)), Address(text1));
        ABI_CHECK_EQ(Address(slots->GetModuleText2(argument)), Address(text2));
    }
    // None of them asked the host anything.
    ABI_CHECK_CALLS(host.Take(), Calls{}, "calls made by the constant slots");
    host.Reset();
}

void TheModuleKeepsOneCountAcrossItsBases()
{
    PluginInterface* const plugin = StartModule();
    if (plugin == nullptr)
    {
        return;
    }
    const abihost::SignedFields* const fields = abihost::FieldsOf(plugin);
    ABI_CHECK(IsLive(plugin));
    ABI_CHECK(abihost::LiveByFields(fields));
    ABI_CHECK_EQ(fields->refCount, 3);  // one per registration

    // AddRef through PluginInterface's count, QueryInterface through its table, Release through
    // the pointer the query gave: one count moves up and down.
    ABI_CHECK_EQ(plugin->AddRef(), 4);
    void* out = nullptr;
    ABI_CHECK_EQ(abihost::TableOf(plugin)->QueryInterface(PluginInterfaceId, &out), S_OK);
    ABI_CHECK_EQ(Address(out), Address(plugin));
    ABI_CHECK_EQ(fields->refCount, 5);
    if (out != nullptr)
    {
        ABI_CHECK_EQ(abihost::CountOf(static_cast<PluginInterface*>(out))->Release(), 4);
    }
    ABI_CHECK_EQ(abihost::CountOf(plugin)->AddRef(), 5);
    ABI_CHECK_EQ(plugin->Release(), 4);
    ABI_CHECK_EQ(abihost::CountOf(plugin)->Release(), 3);

    // Only PluginInterfaceId is answered; the order is byte-wise, so near misses must miss.
    GUID swappedData1 = PluginInterfaceId;
    const unsigned long data1 = PluginInterfaceId.Data1;
    swappedData1.Data1 =
        (data1 >> 24) | ((data1 >> 8) & 0xFF00u) | ((data1 << 8) & 0xFF0000u) | (data1 << 24);
    GUID lastByte = PluginInterfaceId;
    lastByte.Data4[7] ^= 1;
    GUID firstByte = PluginInterfaceId;
    firstByte.Data1 ^= 1;
    const struct
    {
        const char* name;
        GUID id;
    } misses[] = {
        {"ModuleId", ModuleId},
        {"HostCommandServiceId", HostCommandServiceId},
        {"all zero", GUID{}},
        {"Data1 byte-swapped", swappedData1},
        {"last byte changed", lastByte},
        {"first byte changed", firstByte},
    };
    for (const auto& miss : misses)
    {
        std::printf("  id: %s\n", miss.name);
        void* untouched = reinterpret_cast<void*>(0xbdbdbdbd);
        ABI_CHECK_EQ(abihost::TableOf(plugin)->QueryInterface(miss.id, &untouched), E_FAIL);
        ABI_CHECK_EQ(Address(untouched), 0xbdbdbdbdu);
        ABI_CHECK_EQ(fields->refCount, 3);
    }

    // The cookie the host wrote belongs to the module's own memory and harmed nothing.
    ABI_CHECK(abihost::LiveByFields(fields));
    ABI_CHECK_EQ(SlotsOf(plugin)->GetModuleValue1(0), -1);
    host.Reset();
    ABI_CHECK(host.pluginReleases == (std::vector<LONG>{2, 1, 0}));
}

void AnUncountedModuleLivesUntilItsOneCountGoes()
{
    Behaviour uncounted;
    uncounted.countPlugin = false;
    PluginInterface* const plugin = StartModule(uncounted);
    if (plugin == nullptr)
    {
        return;
    }
    const abihost::SignedFields* const fields = abihost::FieldsOf(plugin);
    ABI_CHECK(abihost::LiveByFields(fields));
    ABI_CHECK_EQ(fields->refCount, 0);
    ABI_CHECK_EQ(abihost::CountOf(plugin)->AddRef(), 1);
    ABI_CHECK_EQ(abihost::CountOf(plugin)->Release(), 0);
    host.Reset();
}

struct CommandCase
{
    const char* name;
    Presence page;
    const wchar_t* itemName;
    Presence threshold;
    int64_t thresholdValue;
    BOOL result;
    Calls afterLookup;  // the calls once the page is looked up with the context
};

constexpr uint32_t kContext = 0xC0FFEE01u;

Calls ContextLookup(const char* service, uint32_t context)
{
    return {"AcquireHostRoot", Format("QueryContextService(%s, 0x%08X)", service, context),
            "ReleaseHostRoot"};
}

void TheCommandSlotsReachTheHostWithTheContext()
{
    // An empty item name has an empty extension, which any extension list contains; a long name
    // of one letter is in none.
    const Calls threshold = Join({ContextLookup("ThresholdService", kContext), {"GetValue"}});
    const CommandCase cases[] = {
        {"no page", Presence::kAbsent, L"", Presence::kOffered, 50, FALSE, {}},
        {"page not live", Presence::kNotLive, L"", Presence::kOffered, 50, FALSE, {}},
        {"unknown extension",
         Presence::kOffered,
         L"qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqq",
         Presence::kOffered,
         50,
         FALSE,
         {"GetItemName(256)"}},
        {"no threshold", Presence::kOffered, L"", Presence::kAbsent, 0, TRUE,
         Join({{"GetItemName(256)"}, ContextLookup("ThresholdService", kContext)})},
        {"threshold 50", Presence::kOffered, L"", Presence::kOffered, 50, TRUE,
         Join({{"GetItemName(256)"}, threshold})},
        {"threshold 49", Presence::kOffered, L"", Presence::kOffered, 49, FALSE,
         Join({{"GetItemName(256)"}, threshold})},
        {"threshold -1", Presence::kOffered, L"", Presence::kOffered, -1, FALSE,
         Join({{"GetItemName(256)"}, threshold})},
        // The value travels in EDX:EAX: neither half alone decides.
        {"threshold 2^32", Presence::kOffered, L"", Presence::kOffered, int64_t{1} << 32, TRUE,
         Join({{"GetItemName(256)"}, threshold})},
        {"threshold -2^32 + 50", Presence::kOffered, L"", Presence::kOffered, -(int64_t{1} << 32) + 50, FALSE,
         Join({{"GetItemName(256)"}, threshold})},
    };

    for (const CommandCase& c : cases)
    {
        std::printf("  case: %s\n", c.name);
        Behaviour behaviour;
        behaviour.page = c.page;
        behaviour.itemName = c.itemName;
        behaviour.threshold = c.threshold;
        behaviour.thresholdValue = c.thresholdValue;
        PluginInterface* const plugin = StartModule(behaviour);
        if (plugin == nullptr)
        {
            continue;
        }
        BOOL result = -1;
        if (!ABI_CHECK_RETURNS(result = SlotsOf(plugin)->QueryCommandStateFor(7, kContext)))
        {
            host.Reset();
            continue;
        }
        ABI_CHECK_EQ(result, c.result);
        ABI_CHECK_CALLS(host.Take(), Join({ContextLookup("PageService", kContext), c.afterLookup}),
                        "QueryCommandStateFor (slot 3)");
        ABI_CHECK_EQ(host.CountSum(), c.page == Presence::kNotLive ? 5 : 4);
        host.Reset();
    }

    // Slot 6 without a page for the context does nothing beyond looking for it.
    if (PluginInterface* const plugin = StartModule())
    {
        ABI_CHECK_RETURNS(SlotsOf(plugin)->ExecuteCommandFor(7, kContext));
        ABI_CHECK_CALLS(host.Take(), ContextLookup("PageService", kContext), "ExecuteCommandFor (slot 6)");
        ABI_CHECK(host.ServicesBalanced());
    }

    // The context-free forms ask the host for the current context and go on with it. Releases
    // are left out here: when a lookup is given back is not part of these operations.
    const uint32_t current = Behaviour().currentContext;
    auto withoutReleases = [](const Calls& calls) {
        Calls kept;
        for (const std::string& call : calls)
        {
            if (call.rfind("Release(", 0) != 0)
            {
                kept.push_back(call);
            }
        }
        return kept;
    };
    const Calls blockedQuery = Join({kControlLookup, {"IsBlocked(ModuleId)"}});
    struct ContextFreeCase
    {
        const char* name;
        uint32_t blocked;
        uint32_t active;
        int slot;
        BOOL result;
        Calls calls;
    };
    const ContextFreeCase contextFree[] = {
        {"QueryCommandState, active", 0, 1, 2, FALSE,
         Join({blockedQuery,
               kCommandLookup,
               {"IsActive", "GetCurrentContext"},
               ContextLookup("PageService", current)})},
        {"QueryCommandState, active 2", 0, 2, 2, FALSE, Join({blockedQuery, kCommandLookup, {"IsActive"}})},
        {"QueryCommandState, blocked", 1, 1, 2, FALSE, blockedQuery},
        {"IsCommandAvailable, active", 0, 1, 4, FALSE,
         Join({kCommandLookup, {"IsActive", "GetCurrentContext"}, ContextLookup("PageService", current)})},
        {"IsCommandAvailable, active 2", 0, 2, 4, FALSE, Join({kCommandLookup, {"IsActive"}})},
        // IsActive is not consulted before running.
        {"ExecuteCommand, active 2", 0, 2, 5, FALSE,
         Join({kCommandLookup, {"GetCurrentContext"}, ContextLookup("PageService", current)})},
    };
    for (const ContextFreeCase& c : contextFree)
    {
        std::printf("  case: %s\n", c.name);
        PluginInterface* const plugin = StartModule();
        if (plugin == nullptr)
        {
            continue;
        }
        host.behaviour.blocked = c.blocked;
        host.behaviour.active = c.active;
        PluginSlots* const slots = SlotsOf(plugin);
        BOOL result = FALSE;
        bool returned = false;
        switch (c.slot)
        {
            case 2:
                returned = ABI_CHECK_RETURNS(result = slots->QueryCommandState(7));
                break;
            case 4:
                returned = ABI_CHECK_RETURNS(result = slots->IsCommandAvailable(7));
                break;
            default:
                returned = ABI_CHECK_RETURNS(slots->ExecuteCommand(7));
                break;
        }
        if (!returned)
        {
            continue;
        }
        ABI_CHECK_EQ(result, c.result);
        ABI_CHECK_CALLS(withoutReleases(host.Take()), c.calls, c.name);
        ABI_CHECK(host.ServicesBalanced());
    }

    // With a page and a threshold of 50 the current context is enabled and available.
    Behaviour enabled;
    enabled.page = Presence::kOffered;
    enabled.threshold = Presence::kOffered;
    enabled.thresholdValue = 50;
    if (PluginInterface* const plugin = StartModule(enabled))
    {
        for (const int64_t value : {int64_t{50}, int64_t{49}})
        {
            host.behaviour.thresholdValue = value;
            const BOOL expected = value >= 50 ? TRUE : FALSE;
            BOOL state = -1;
            BOOL available = -1;
            if (ABI_CHECK_RETURNS(state = SlotsOf(plugin)->QueryCommandState(7)))
            {
                ABI_CHECK_EQ(state, expected);
            }
            if (ABI_CHECK_RETURNS(available = SlotsOf(plugin)->IsCommandAvailable(7)))
            {
                ABI_CHECK_EQ(available, expected);
            }
        }
        host.Take();
        ABI_CHECK(host.ServicesBalanced());
    }
    host.Reset();
}

void ASecondStartMakesASecondModule()
{
    Calls calls;
    ABI_CHECK_EQ(Start(Behaviour(), &calls), S_OK);
    ABI_CHECK_EQ(initialize(), S_OK);
    const std::vector<Registration>& registrations = host.command->registrations;
    if (!ABI_CHECK_EQ(registrations.size(), 6u))
    {
        host.Reset();
        return;
    }
    PluginInterface* const first = registrations[0].plugin;
    PluginInterface* const second = registrations[3].plugin;
    ABI_CHECK(first != second);
    ABI_CHECK(registrations[0].cookie != registrations[3].cookie);
    ABI_CHECK(IsLive(first) && IsLive(second));
    ABI_CHECK_EQ(abihost::FieldsOf(first)->refCount, 3);
    ABI_CHECK_EQ(abihost::FieldsOf(second)->refCount, 3);
    ABI_CHECK_EQ(host.control->handlers.size(), 2u);
    ABI_CHECK(host.control->handlers[0] != host.control->handlers[1]);
    ABI_CHECK(host.ServicesBalanced());
    host.Reset();
    ABI_CHECK(host.pluginReleases == (std::vector<LONG>{2, 1, 0, 2, 1, 0}));
    ABI_CHECK(host.handlerReleases == (std::vector<LONG>{0, 0}));
}

const abitest::Case kCases[] = {
    {"SuccessfulStartCallsTheHostInOrder", abihost::Guarded<SuccessfulStartCallsTheHostInOrder>},
    {"RefusedAndMissingPathsGiveEverythingBack", abihost::Guarded<RefusedAndMissingPathsGiveEverythingBack>},
    {"EverySlotAnswersAsTheModuleSays", abihost::Guarded<EverySlotAnswersAsTheModuleSays>},
    {"TheModuleKeepsOneCountAcrossItsBases", abihost::Guarded<TheModuleKeepsOneCountAcrossItsBases>},
    {"AnUncountedModuleLivesUntilItsOneCountGoes",
     abihost::Guarded<AnUncountedModuleLivesUntilItsOneCountGoes>},
    {"TheCommandSlotsReachTheHostWithTheContext",
     abihost::Guarded<TheCommandSlotsReachTheHostWithTheContext>},
    {"ASecondStartMakesASecondModule", abihost::Guarded<ASecondStartMakesASecondModule>},
};

}  // namespace

int main()
{
    library = LoadLibraryW(L"pagebridge.dll");
    initialize = abihost::FindExport<InitializePluginFunction>(library, kInitializePluginName);
    if (!ABI_CHECK(library != nullptr) || !ABI_CHECK(initialize != nullptr))
    {
        std::printf("%ld passed, %ld failed\n", abitest::tally.passed, abitest::tally.failed);
        return 1;
    }
    host.Reset();
    return abitest::RunCases(kCases, 30000);
}
