// The logger's exports and lifetime: one shared logger per process, one count through every
// route, and a last release that ends it so that the next logger starts afresh.
#include <windows.h>

#include <cwchar>

#include "abi_check.h"
#include "abi_host.h"
#include "cases.h"
#include "harness.h"
#include "log_slots.h"
#include "pagebridge/pagebridge.h"
#include "session.h"

using namespace pagebridge;
using abihost::Address;

namespace logabi
{

void TheExportsHandOutOneSharedLogger()
{
    ABI_CHECK_EQ(getLogger(nullptr), E_FAIL);
    ABI_CHECK_EQ(releaseLogger(nullptr), E_FAIL);

    if (!ABI_CHECK_EQ(getLogger(&session.logger), S_OK) || !ABI_CHECK(session.logger != nullptr))
    {
        session.logger = nullptr;
        return;
    }
    ABI_CHECK(IsLive(session.logger));
    ABI_CHECK(abihost::LiveByFields(abihost::FieldsOf(session.logger)));
    ABI_CHECK_EQ(session.Count(), 1);

    // The second caller gets the same object, and one count moves through every route.
    LogInterface* second = nullptr;
    ABI_CHECK_EQ(getLogger(&second), S_OK);
    ABI_CHECK_EQ(Address(second), Address(session.logger));
    ABI_CHECK_EQ(session.Count(), 2);
    if (second == session.logger)
    {
        ABI_CHECK_EQ(abihost::CountOf(second)->AddRef(), 3);
        ABI_CHECK_EQ(second->Release(), 2);
        ABI_CHECK_EQ(releaseLogger(second), S_OK);
    }
    ABI_CHECK_EQ(session.Count(), 1);

    // Before Init there is no level and no location: nothing is written, nothing is reported.
    LogSlots* const log = SlotsOf(session.logger);
    HKEY root = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0xbdbdbdbd));
    wchar_t path[64];
    std::wmemset(path, 0xbdbd, 64);
    ABI_CHECK_EQ(log->GetRegistryLocation(&root, path, 64), E_FAIL);
    ABI_CHECK_EQ(Address(root), 0xbdbdbdbdu);
    ABI_CHECK(path[0] == 0xbdbd && path[63] == 0xbdbd);
    ABI_CHECK_EQ(log->LogFormat(L"nothing at level 0 %d", 1), S_OK);
    ABI_CHECK(log->WriteLine(L"nothing at level 0\r\n", 20) != 0);
}

void TheLastReleaseEndsTheLogger()
{
    if (!ABI_CHECK(session.logger != nullptr))
    {
        return;
    }
    ABI_CHECK_EQ(session.Count(), 1);
    ABI_CHECK_EQ(releaseLogger(session.logger), S_OK);
    session.logger = nullptr;

    // The next logger is a new one: nothing of the old one's settings is left.
    LogInterface* fresh = nullptr;
    if (ABI_CHECK_EQ(getLogger(&fresh), S_OK))
    {
        ABI_CHECK_EQ(abihost::FieldsOf(fresh)->refCount, 1);
        HKEY root = nullptr;
        wchar_t path[MAX_PATH];
        ABI_CHECK_EQ(SlotsOf(fresh)->GetRegistryLocation(&root, path, MAX_PATH), E_FAIL);
        ABI_CHECK_EQ(releaseLogger(fresh), S_OK);
    }
    // The file was closed with its logger, so everything can go.
    ABI_CHECK(session.place.Remove());
}

}  // namespace logabi
