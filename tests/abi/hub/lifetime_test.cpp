// The hub's exports and lifetime: one live hub per process, counted by every holder, kept at its
// last count, and freed with the DLL that made it.
#include <windows.h>

#include <cstdio>

#include "abi_check.h"
#include "abi_host.h"
#include "cases.h"
#include "harness.h"
#include "hub_abi_support.h"
#include "provider_module.h"

using abihost::BesideHost;
using abihost::FindExport;

namespace hubabi
{

namespace
{

// pagebridge.dll loaded afresh with its two exports; unloaded again when it goes.
class FreshLibrary
{
public:
    FreshLibrary()
        : module(LoadLibraryW(BesideHost(L"pagebridge.dll").c_str())),
          acquire(FindExport<pagebridge::AcquireEventHubFunction>(module, pagebridge::kAcquireEventHubName)),
          release(FindExport<pagebridge::ReleaseEventHubFunction>(module, pagebridge::kReleaseEventHubName))
    {}
    FreshLibrary(const FreshLibrary&) = delete;
    FreshLibrary& operator=(const FreshLibrary&) = delete;
    ~FreshLibrary() { FreeLibrary(module); }

    const HMODULE module;
    const pagebridge::AcquireEventHubFunction acquire;
    const pagebridge::ReleaseEventHubFunction release;
};

DWORD WINAPI AcquireOnAnotherThread(void* out)
{
    return static_cast<DWORD>(acquireHub(static_cast<pagebridge::EventHub**>(out)));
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

}  // namespace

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

// Each load that uses the hub makes one; the FreeLibrary that unloads the DLL frees it again, so
// loading and unloading over and over does not grow the heap.
void UnloadingFreesTheHub()
{
    FreeLibrary(library);
    library = nullptr;
    const GUID id = NewId();
    const auto cycle = [&id] {
        bool used = false;
        {
            const FreshLibrary fresh;
            pagebridge::EventHub* hub = nullptr;
            if (fresh.acquire != nullptr && fresh.release != nullptr && fresh.acquire(&hub) == S_OK)
            {
                void* answer = nullptr;
                used = Slots(hub)->QueryService(id, &answer) == E_FAIL;
                used = Slots(hub)->UnregisterService(id) == S_OK && used;
                used = fresh.release(hub) == S_OK && used;
            }
        }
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

}  // namespace hubabi
