// A host executable that exports neither AcquireHostRoot nor ReleaseHostRoot.
#include <windows.h>

#include <gtest/gtest.h>

#include "core/host_binding.h"
#include "pagebridge/pagebridge.h"

using namespace pagebridge;

namespace
{

// Loads pagebridge.dll into an executable that offers no root exports and expects initialization
// to answer E_FAIL, with root and service lookups yielding null afterwards.
TEST(MissingRootTest, InitializeFailsAndLookupsComeBackEmpty)
{
    // The test's premise: with this export present, the failures expected below would say nothing
    // about a missing root.
    ASSERT_EQ(FindExport<AcquireHostRootFunction>(GetModuleHandleW(nullptr), kAcquireHostRootName), nullptr);

    const HMODULE library = LoadLibraryW(L"pagebridge.dll");
    ASSERT_NE(library, nullptr) << GetLastError();
    const auto initialize = FindExport<InitializePluginFunction>(library, kInitializePluginName);
    ASSERT_NE(initialize, nullptr);
    EXPECT_EQ(initialize(), E_FAIL);

    EXPECT_EQ(host::AcquireRoot(), nullptr);
    EXPECT_EQ(host::GetService<HostCommandService>(HostCommandServiceId).Get(), nullptr);
    EXPECT_EQ(host::GetService<PageService>(PageServiceId, 7).Get(), nullptr);
    FreeLibrary(library);
}

}  // namespace
