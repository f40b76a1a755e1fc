// The data folder on a system older than Vista: this executable runs as Windows XP (5.1), where
// the folder comes from the environment and the local application-data folder is refused.
#include <windows.h>

#include <gtest/gtest.h>
#include <shlobj.h>

#include <optional>
#include <string>

#include "base/hresult.h"
#include "scoped_temp_folder.h"
#include "system/data_folder.h"
#include "system/os_version.h"

using namespace pagebridge;
using namespace pagebridge::testing;

namespace
{

constexpr wchar_t kSentinel[] = L"untouched";

// Sets (or, given nullopt, removes) a variable of the process environment and restores it.
class ScopedEnvironmentVariable
{
public:
    ScopedEnvironmentVariable(const wchar_t* name, const std::optional<std::wstring>& value) : name(name)
    {
        wchar_t buffer[32768] = {};
        SetLastError(ERROR_SUCCESS);
        if (GetEnvironmentVariableW(name, buffer, ARRAYSIZE(buffer)) != 0 ||
            GetLastError() != ERROR_ENVVAR_NOT_FOUND)
        {
            saved = buffer;
        }
        SetEnvironmentVariableW(name, value ? value->c_str() : nullptr);
    }
    ~ScopedEnvironmentVariable() { SetEnvironmentVariableW(name, saved ? saved->c_str() : nullptr); }
    ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
    ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;

private:
    const wchar_t* name;
    std::optional<std::wstring> saved;
};

TEST(OsVersionXpTest, ReportsTheVersionThisExecutableRunsAs)
{
    const OsVersion version;
    EXPECT_EQ(version.info.dwPlatformId, static_cast<DWORD>(VER_PLATFORM_WIN32_NT));
    EXPECT_EQ(version.info.dwMajorVersion, 5u);
    EXPECT_EQ(version.info.dwMinorVersion, 1u);
    EXPECT_EQ(version.code, 6);
}

TEST(LocalDataFolderXpTest, RefusedBeforeVistaWithTheOutputLeftAlone)
{
    std::wstring out = kSentinel;
    EXPECT_EQ(GetLocalDataFolder(out, L""), E_FAIL);
    EXPECT_EQ(out, kSentinel);
}

TEST(UserDataFolderXpTest, BuildsBelowTheEnvironmentValueWhateverTheShellFolder)
{
    const ScopedTempFolder root;
    const ScopedEnvironmentVariable variable(DataFolderVariable, root.Path());
    UserDataFolder folder;
    std::wstring out = kSentinel;
    EXPECT_EQ(folder.Get(out, L"shared\\logs", CSIDL_COMMON_DOCUMENTS), S_OK);
    EXPECT_EQ(out, root.Path() + L"\\shared\\logs\\");
    EXPECT_TRUE(IsDirectory(root.Path() + L"\\shared\\logs"));
}

TEST(UserDataFolderXpTest, MissingEmptyOrOverlongEnvironmentValueFails)
{
    struct Case
    {
        const wchar_t* label;
        std::optional<std::wstring> value;
        HRESULT result;
    };
    // An empty or overlong value fails without an error of its own; a stale one must not show.
    const Case cases[] = {
        {L"missing", std::nullopt, HresultFromWin32(ERROR_ENVVAR_NOT_FOUND)},
        {L"empty", std::wstring(), E_FAIL},
        {L"overlong", std::wstring(300, L'x'), E_FAIL},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.label);
        const ScopedEnvironmentVariable variable(DataFolderVariable, c.value);
        UserDataFolder folder;
        std::wstring out = kSentinel;
        SetLastError(ERROR_ACCESS_DENIED);
        EXPECT_EQ(folder.Get(out, L"name", CSIDL_COMMON_DOCUMENTS), c.result);
        EXPECT_EQ(out, kSentinel);
        EXPECT_TRUE(folder.Folder().empty());
    }
}

// The value leads with a separator, so the folder's first component is empty and its creation
// answers with the bare kInvalidParameterResult, a positive code: Get passes it on as the failure
// it is, and the output keeps its sentinel.
TEST(UserDataFolderXpTest, BareCodeOfTheFolderCreationIsPassedOnAsAFailure)
{
    const ScopedEnvironmentVariable variable(DataFolderVariable, std::wstring(L"\\pagebridge-rooted"));
    UserDataFolder folder;
    std::wstring out = kSentinel;
    EXPECT_EQ(folder.Get(out, L"name", CSIDL_COMMON_DOCUMENTS), kInvalidParameterResult);
    EXPECT_EQ(out, kSentinel);
    EXPECT_EQ(folder.Folder(), L"\\pagebridge-rooted\\name\\");
}

}  // namespace
