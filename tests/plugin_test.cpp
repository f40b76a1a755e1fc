// The plug-in as a host sees it: pagebridge.dll loaded into this executable, which is the host.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/host_binding.h"
#include "test_host.h"

using namespace pagebridge;
using scripted::HostBehaviour;
using testhost::Host;
using testhost::HostCalls;
using Calls = std::vector<std::string>;

namespace
{

// The plug-in is loaded once for the suite and shared by its tests. What varies is the host's
// behaviour, so each test starts from a Reset.
class PluginTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        library = LoadLibraryW(L"pagebridge.dll");
        ASSERT_NE(library, nullptr) << GetLastError();
        initialize = FindExport<InitializePluginFunction>(library, kInitializePluginName);
        ASSERT_NE(initialize, nullptr);
    }

    void SetUp() override { Host().Reset(); }
    // Gives back the handlers and plug-in counts the host took during the test, so that none of
    // them reach the next one.
    void TearDown() override { Host().Reset(); }

    // Runs InitializePlugin under the behaviour and returns its result and the calls it made.
    static HRESULT Run(const HostBehaviour& behaviour, Calls* calls)
    {
        // Reset releases what an earlier run left and empties the log, so the calls taken below
        // belong to this initialisation alone.
        Host().Reset(behaviour);
        const HRESULT result = initialize();
        *calls = HostCalls().Take();
        return result;
    }

    static HMODULE library;
    static InitializePluginFunction initialize;
};

HMODULE PluginTest::library = nullptr;
InitializePluginFunction PluginTest::initialize = nullptr;

// A lookup brackets its query with its own acquire and release of the root, even when the caller
// already holds the root; the expected sequences below are built from these two pieces.
const Calls kControlLookup = {"AcquireHostRoot", "QueryService(PluginControlService)", "ReleaseHostRoot"};
const Calls kCommandLookup = {"AcquireHostRoot", "QueryService(HostCommandService)", "ReleaseHostRoot"};

Calls Join(std::initializer_list<Calls> parts)
{
    Calls all;
    for (const Calls& part : parts)
    {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// One name looked up in one module. The rows with exported set to false ask a module for a name
// that the other module exports, which shows that the lookup stays within the module it is given.
struct ExportLookup
{
    const char* where;
    HMODULE module;
    const char* name;
    bool exported;
};

TEST_F(PluginTest, FindExportGivesTheExportedAddressOrNullWithTheLoadersError)
{
    const HMODULE host = GetModuleHandleW(nullptr);
    const ExportLookup lookups[] = {
        {"plug-in", library, kInitializePluginName, true}, {"plug-in", library, kGetLoggerName, true},
        {"plug-in", library, kReleaseLoggerName, true},    {"plug-in", library, kAcquireEventHubName, true},
        {"plug-in", library, kReleaseEventHubName, true},  {"host", host, kAcquireHostRootName, true},
        {"host", host, kReleaseHostRootName, true},        {"plug-in", library, kAcquireHostRootName, false},
        {"host", host, kInitializePluginName, false},
    };
    for (const ExportLookup& lookup : lookups)
    {
        SCOPED_TRACE(std::string(lookup.where) + " " + lookup.name);
        // A marker that the loader would not set, so ERROR_PROC_NOT_FOUND below can only come from
        // the lookup itself.
        SetLastError(0xdeadbeef);
        const auto found = FindExport<InitializePluginFunction>(lookup.module, lookup.name);
        if (lookup.exported)
        {
            ASSERT_NE(found, nullptr);
            EXPECT_EQ(reinterpret_cast<void*>(found),
                      reinterpret_cast<void*>(GetProcAddress(lookup.module, lookup.name)));
        }
        else
        {
            EXPECT_EQ(found, nullptr);
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
        }
    }
}

// The outer acquire of the root is paired with the very last release, and the services are given
// back before it. The command service is released twice because it was looked up twice.
TEST_F(PluginTest, SuccessfulInitializationCallsTheHostInOrder)
{
    Calls calls;
    ASSERT_EQ(Run(HostBehaviour(), &calls), S_OK);

    const Calls expected = Join({
        {"AcquireHostRoot"},
        kControlLookup,
        {"IsBlocked(ModuleId)", "AddHandler"},
        kCommandLookup,
        kCommandLookup,  // Register looks the service up again
        {"RegisterPlugin(161)", "RegisterPlugin(156)", "RegisterPluginEx(196)", "Release(HostCommandService)",
         "Release(HostCommandService)", "Release(PluginControlService)", "ReleaseHostRoot"},
    });
    EXPECT_EQ(calls, expected);

    // Every count the lookups took was given back; the host holds the handler alone.
    EXPECT_EQ(Host().control.Count(), 1);
    // The remaining count is the one the recording host keeps on its own service.
    EXPECT_EQ(Host().command.Count(), 1);
    ASSERT_EQ(Host().control.handlers.size(), 1u);
    PluginHandlerInterface* const handler = Host().control.handlers[0];
    // AddRef serves as a probe: 2 means that one count, the host's, was there before. The Release
    // takes the probe away again.
    EXPECT_EQ(handler->AddRef(), 2);
    EXPECT_EQ(handler->Release(), 1);
}

TEST_F(PluginTest, ThreeRegistrationsShareOnePointerAndOneCookie)
{
    Calls calls;
    ASSERT_EQ(Run(HostBehaviour(), &calls), S_OK);

    const auto& registrations = Host().command.registrations;
    ASSERT_EQ(registrations.size(), 3u);
    EXPECT_EQ(registrations[0].method, "RegisterPlugin");
    EXPECT_EQ(registrations[1].method, "RegisterPlugin");
    EXPECT_EQ(registrations[2].method, "RegisterPluginEx");
    EXPECT_EQ(registrations[0].code, 161u);
    EXPECT_EQ(registrations[1].code, 156u);
    EXPECT_EQ(registrations[2].code, 196u);
    for (const auto& registration : registrations)
    {
        EXPECT_EQ(registration.plugin, registrations[0].plugin);
        EXPECT_EQ(registration.cookie, registrations[0].cookie);
    }
    ASSERT_TRUE(IsLive(registrations[0].plugin));
    // The cookie is read after InitializePlugin has returned, so the plug-in must keep that
    // variable in storage that outlives the call.
    EXPECT_EQ(*registrations[0].cookie, 0u);
    // One count per registration, none kept by the library.
    EXPECT_EQ(registrations[0].plugin->AddRef(), 4);
    registrations[0].plugin->Release();
}

// One way for initialisation to be cut short: the result and the exact calls expected, then how
// many registrations and handlers the host is left with.
struct FailurePath
{
    const char* name;
    HostBehaviour behaviour;
    HRESULT result;
    Calls calls;
    size_t registrations;
    size_t handlers;
};

TEST_F(PluginTest, RefusedAndMissingPathsGiveEverythingBack)
{
    // Each behaviour departs from the defaults in a single setting, so a failing row points at one
    // cause.
    const HostBehaviour blocked{.blocked = true};
    const HostBehaviour refused{.refuseHandler = true};
    const HostBehaviour noControl{.controlPresent = false};
    const HostBehaviour noCommand{.commandPresent = false};
    const HostBehaviour rootNull{.rootNull = true};
    const HostBehaviour rootNotLive{.rootNotLive = true};

    // The tail of a run that gets as far as registering; the two releases answer the two command
    // lookups.
    const Calls registrations = {"RegisterPlugin(161)", "RegisterPlugin(156)", "RegisterPluginEx(196)",
                                 "Release(HostCommandService)", "Release(HostCommandService)"};
    const FailurePath paths[] = {
        {"blocked", blocked, E_FAIL,
         Join({{"AcquireHostRoot"},
               kControlLookup,
               {"IsBlocked(ModuleId)", "Release(PluginControlService)", "ReleaseHostRoot"}}),
         0, 0},
        {"handler refused", refused, E_FAIL,
         Join({{"AcquireHostRoot"},
               kControlLookup,
               {"IsBlocked(ModuleId)", "AddHandler", "Release(PluginControlService)", "ReleaseHostRoot"}}),
         0, 0},
        {"no control service", noControl, S_OK,
         Join({{"AcquireHostRoot"},
               kControlLookup,
               kCommandLookup,
               kCommandLookup,
               registrations,
               {"ReleaseHostRoot"}}),
         3, 0},
        {"no command service", noCommand, S_OK,
         Join({{"AcquireHostRoot"},
               kControlLookup,
               {"IsBlocked(ModuleId)", "AddHandler"},
               kCommandLookup,
               {"Release(PluginControlService)", "ReleaseHostRoot"}}),
         0, 1},
        {"root null", rootNull, E_FAIL, {"AcquireHostRoot"}, 0, 0},
        {"root not live", rootNotLive, E_FAIL, {"AcquireHostRoot", "ReleaseHostRoot"}, 0, 0},
    };

    // A blocked module or refused handler stops with E_FAIL before the command service is looked
    // up, while an absent service is passed over and the result stays S_OK. A null root gives
    // nothing to release; a root that is not live is still handed back. In every row both services
    // must end on the host's single count.
    for (const FailurePath& path : paths)
    {
        SCOPED_TRACE(path.name);
        Calls calls;
        EXPECT_EQ(Run(path.behaviour, &calls), path.result);
        EXPECT_EQ(calls, path.calls);
        EXPECT_EQ(Host().command.registrations.size(), path.registrations);
        EXPECT_EQ(Host().control.handlers.size(), path.handlers);
        EXPECT_EQ(Host().control.Count(), 1);
        EXPECT_EQ(Host().command.Count(), 1);
    }
}

// The recording service clears its live mark at the end of the first registration, so the codes
// 156 and 196 must not appear in the log. The control service and the root are still released as
// usual.
TEST_F(PluginTest, ACommandServiceThatDiesInTheFirstRegistrationGetsNoOther)
{
    Calls calls;
    ASSERT_EQ(Run(HostBehaviour{.commandDiesInFirstRegistration = true}, &calls), S_OK);

    // Each registration looks at the service again: after the first, nothing more reaches it, not
    // even the Release of the counts held on it.
    const Calls expected = Join({
        {"AcquireHostRoot"},
        kControlLookup,
        {"IsBlocked(ModuleId)", "AddHandler"},
        kCommandLookup,
        kCommandLookup,
        {"RegisterPlugin(161)", "Release(PluginControlService)", "ReleaseHostRoot"},
    });
    EXPECT_EQ(calls, expected);
    const auto& registrations = Host().command.registrations;
    ASSERT_EQ(registrations.size(), 1u);
    ASSERT_TRUE(IsLive(registrations[0].plugin));
    EXPECT_EQ(registrations[0].plugin->AddRef(), 2);  // the count the host took in the registration
    registrations[0].plugin->Release();
}

// Starts each test with an initialised plug-in on which the host holds three counts, one per
// registration. The numbers expected from AddRef in the tests build on those three.
class ModuleTest : public PluginTest
{
protected:
    // Replaces the base SetUp without calling it, since Run does the Reset itself.
    void SetUp() override
    {
        Calls calls;
        ASSERT_EQ(Run(HostBehaviour(), &calls), S_OK);
        ASSERT_EQ(Host().command.registrations.size(), 3u);
        plugin = Host().command.registrations[0].plugin;
    }

    // Borrowed, with no count of its own: the host's registrations keep the object alive until
    // TearDown resets the host.
    PluginInterface* plugin = nullptr;
};

TEST_F(ModuleTest, QueryInterfaceAnswersOnlyPluginInterface)
{
    void* out = nullptr;
    ASSERT_EQ(plugin->QueryInterface(PluginInterfaceId, &out), S_OK);
    EXPECT_EQ(out, static_cast<void*>(plugin));
    EXPECT_EQ(plugin->AddRef(), 5);  // three registrations, the query, this call
    // Two releases, one for the probe and one for the count the query added, bring the object back
    // to three.
    plugin->Release();
    plugin->Release();

    // A recognisable non-null value shows that a failed query leaves the out pointer as it was,
    // where the usual COM rule is to set it to null.
    void* untouched = reinterpret_cast<void*>(0xbdbdbdbd);
    EXPECT_EQ(plugin->QueryInterface(ModuleId, &untouched), E_FAIL);
    EXPECT_EQ(untouched, reinterpret_cast<void*>(0xbdbdbdbd));
    // Three held counts and this call make 4, so the failed query added none.
    EXPECT_EQ(plugin->AddRef(), 4);
    plugin->Release();
}

TEST_F(ModuleTest, ConstantsIgnoreTheirArgument)
{
    EXPECT_TRUE(InterfaceId(plugin->GetModuleId()) == InterfaceId(ModuleId));
    // The module instance has to be the very handle that LoadLibraryW returned.
    EXPECT_EQ(plugin->GetModuleInstance(0), library);
    // Zero, one, the top bit alone and all bits set, so that neither a sign test nor a comparison
    // with zero on the argument goes unnoticed.
    for (const uint32_t argument : {0u, 1u, 0x80000000u, 0xFFFFFFFFu})
    {
        SCOPED_TRACE(argument);
        EXPECT_EQ(plugin->GetModuleCode(argument), 106u);
        EXPECT_EQ(plugin->GetModuleValue1(argument), -1);
        EXPECT_EQ(plugin->GetModuleValue2(argument), 0);
        EXPECT_STREQ(plugin->GetModuleText1(argument), L"pagebridge");
        EXPECT_NE(plugin->GetModuleText2(argument), nullptr);
        EXPECT_EQ(plugin->GetModuleInstance(argument), library);
    }
}

TEST_F(PluginTest, ModuleSurvivesItsRegistrationsAndLivesByTheHostsCounts)
{
    using scripted::PluginCounting;
    // A host's way of counting and what follows from it. With a count per registration, the
    // library's own count makes the host's AddRef return 2, 3 and 4, and 3 remain once the library
    // drops its own. A host that counts and releases at once sees 2 each time and holds 0.
    struct Case
    {
        const char* name;
        PluginCounting counting;
        std::vector<LONG> countsSeen;  // by the host's AddRef in each registration; 0: not counted
        LONG held;                     // the host's counts once InitializePlugin returned
    };
    // While it registers, the library holds one count of its own, and none afterwards.
    const Case cases[] = {
        {"a count per registration", PluginCounting::kEachRegistration, {2, 3, 4}, 3},
        {"one count in all", PluginCounting::kFirstRegistration, {2, 0, 0}, 1},
        {"never counted", PluginCounting::kNone, {0, 0, 0}, 0},
        {"counted and given back at once", PluginCounting::kCountAndRelease, {2, 2, 2}, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Calls calls;
        ASSERT_EQ(Run(HostBehaviour{.counting = c.counting}, &calls), S_OK);
        const auto& registrations = Host().command.registrations;
        ASSERT_EQ(registrations.size(), 3u);
        std::vector<LONG> countsSeen;
        for (const auto& registration : registrations)
        {
            // Liveness was recorded as the registration arrived, before the host added anything,
            // so it rests on counts taken earlier.
            EXPECT_TRUE(registration.liveOnArrival) << registration.code;
            countsSeen.push_back(registration.countSeen);
        }
        EXPECT_EQ(countsSeen, c.countsSeen);

        PluginInterface* const plugin = registrations[0].plugin;
        // The pointer is checked before it is called through, because in two of the cases nobody
        // holds a count on the module by now.
        ASSERT_TRUE(IsLive(plugin));
        // A module nobody holds any more was not destroyed; counted up once, the matching
        // Release destroys it. Held by the host, it goes with the host's last count in Reset.
        EXPECT_EQ(plugin->AddRef(), c.held + 1);
        // With three counts held, the pair gives 4 and then 3; with none held it gives 1 and then
        // 0.
        EXPECT_EQ(plugin->Release(), c.held);
    }
}

TEST_F(PluginTest, GetServiceAcquiresAndGivesBackTheRootEachTime)
{
    {
        // The inner scope ends the holder's life before the checks that follow, so its release
        // shows up in the log as an entry of its own.
        InterfacePtr<HostCommandService> service = host::GetService<HostCommandService>(HostCommandServiceId);
        // The cast yields the address of the interface within the recording object, which is what
        // the root hands out.
        ASSERT_EQ(service.Get(), static_cast<HostCommandService*>(&Host().command));
        // The holder owns exactly the count the root added.
        EXPECT_EQ(Host().command.Count(), 2);
        EXPECT_EQ(HostCalls().Take(), kCommandLookup);
    }
    EXPECT_EQ(Host().command.Count(), 1);
    EXPECT_EQ(HostCalls().Take(), Calls{"Release(HostCommandService)"});

    // The log writes the context in decimal: 0xC0FFEE01 is 3237998081.
    InterfacePtr<PageService> page = host::GetService<PageService>(PageServiceId, 0xC0FFEE01);
    EXPECT_EQ(page.Get(), static_cast<PageService*>(&Host().page));
    EXPECT_EQ(HostCalls().Take(),
              (Calls{"AcquireHostRoot", "QueryContextService(PageService, 3237998081)", "ReleaseHostRoot"}));
    // A context of 0 is a context like any other, not a lookup without one.
    InterfacePtr<PageService> pageOfContextZero = host::GetService<PageService>(PageServiceId, 0);
    EXPECT_EQ(pageOfContextZero.Get(), static_cast<PageService*>(&Host().page));
    EXPECT_EQ(HostCalls().Take(),
              (Calls{"AcquireHostRoot", "QueryContextService(PageService, 0)", "ReleaseHostRoot"}));

    HostBehaviour rootNotLive;
    rootNotLive.rootNotLive = true;
    // Reset leaves the page service in place, so the two page holders above stay valid across it.
    Host().Reset(rootNotLive);
    // A root that is not live is not queried, yet it was acquired and must be released.
    EXPECT_EQ(host::GetService<HostCommandService>(HostCommandServiceId).Get(), nullptr);
    EXPECT_EQ(HostCalls().Take(), (Calls{"AcquireHostRoot", "ReleaseHostRoot"}));
}

}  // namespace
