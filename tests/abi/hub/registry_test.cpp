// The registry slots: registering, replacing and unregistering providers per id and per key,
// and the answers the queries give: the provider's own interface, with a count for the caller.
#include <windows.h>

#include "abi_check.h"
#include "cases.h"
#include "harness.h"
#include "hub_abi_support.h"
#include "hub_count.h"
#include "provider.h"
#include "provider_module.h"
#include "row_scope.h"

namespace hubabi
{

namespace
{

// The hub and the provider module for the length of a case.
struct RegistryFixture
{
    // The module's readiness needs no ABI_CHECK here: its constructor has already checked each
    // step that can leave it false.
    bool SetUp() { return ABI_CHECK(hub.Ready()) && module.Ready(); }

    // Declared before the module and so destroyed after it: the module detaches while the case
    // still has its hub.
    HubCount hub;
    ProviderModule module;
};

// The registry slots, one step after another on one id, with both providers' counts and
// journals after every step. An answer is released once the step has been checked.
enum class Answer
{
    // The out pointer still holds kSentinel, either because the query failed or because the slot
    // has no out pointer.
    Untouched,
    First,
    Second
};

// What the steps work on. It is passed by reference because the calls are lambdas without
// captures, the only kind that converts to the plain function pointer in RegistryStep.
struct Registry
{
    HubSlots* hub;
    GUID id;
    // Both are borrowed from Provider objects that outlive the run of the table.
    InterfaceTable* first;
    InterfaceTable* second;
    SetAnswerFunction setAnswer;
    void* out;
};

// One row of the table. The counts are those before the answer is released: 3 after a successful
// QueryService is one for the case, one for the hub and one for the caller.
struct RegistryStep
{
    const char* name;
    HRESULT expected;
    Answer answer;
    LONG firstCount;
    LONG secondCount;
    // The calls the step makes on each provider; an empty string means that it must not be called
    // at all.
    const char* firstCalls;
    const char* secondCalls;
    HRESULT (*call)(Registry& c);
};

}  // namespace

// Two providers compete for one id, first without a key, then under keys 5 and 7. Each step starts
// from the registrations the one before left, so moving or removing a step changes the counts
// expected of those after it.
void RegistrySlotsAnswerWithTheProvidersOwnInterface()
{
    RegistryFixture f;
    if (!f.SetUp())
    {
        return;
    }
    const GUID id = NewId();
    // Declared after the fixture, so both are released before the module detaches and expects no
    // object to be alive.
    Provider first(f.module, id);
    Provider second(f.module, id);
    Registry c = {f.hub.get(), id, first.get(), second.get(), f.module.setAnswer, nullptr};
    // Both counts start at 1. Registering lifts the first to 2; replacing brings it back to 1 and
    // gives the second 2. A refused registration still queries the newcomer but leaves its count
    // as it was. With keys there is one count per registration: the second provider, registered
    // for key 7 and then put in place of the first for key 5, stands at 3, and at 4 while an
    // answer is out.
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
             // The provider refuses with a code other than the E_FAIL an id without a provider
             // gets, so the result shows whose refusal came back. The usual answer is restored
             // before the step returns.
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
        // Set anew for every step: a pointer left from the step before could pass for a fresh
        // answer, and a null written on failure would go unnoticed.
        c.out = kSentinel;
        ABI_CHECK_EQ(step.call(c), step.expected);
        // A successful query must give the very pointer the provider itself answered for its
        // service id when it was made.
        void* const expectedOut = step.answer == Answer::First    ? first.ServiceInterface()
                                  : step.answer == Answer::Second ? second.ServiceInterface()
                                                                  : kSentinel;
        ABI_CHECK(c.out == expectedOut);
        ABI_CHECK_EQ(first.Count(), step.firstCount);
        ABI_CHECK_EQ(second.Count(), step.secondCount);
        // Only an answer is released; the sentinel is no object. Without this release every later
        // count would be one too high.
        if (c.out != kSentinel && c.out != nullptr)
        {
            static_cast<Service*>(c.out)->Release();
        }
        // Both journals are emptied after every step, so a call to the provider the step does not
        // concern shows up in that step's row.
        CHECK_CALLS(first.Take(), step.firstCalls);
        CHECK_CALLS(second.Take(), step.secondCalls);
    }
}

}  // namespace hubabi
