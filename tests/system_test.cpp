// The Windows version classification and the data folder on real directories of the test prefix.
// This executable runs as Windows 7 (6.1), where folders come from the shell; system_xp_test
// covers the routes of older systems.
#include <windows.h>

#include <gtest/gtest.h>
#include <shlobj.h>

#include <string>
#include <vector>

#include "base/hresult.h"
#include "scoped_temp_folder.h"
#include "system/data_folder.h"
#include "system/os_version.h"

using namespace pagebridge;
using namespace pagebridge::testing;

namespace
{

// Outputs are preset to this text, so a test can tell an output left alone from one that was
// overwritten or emptied.
constexpr wchar_t kSentinel[] = L"untouched";
// SHGetFolderPathW refuses a CSIDL no shell folder has.
constexpr int kNoShellFolder = 0x7f;

// Asks the shell itself, so the expected paths do not depend on the code under test. EXPECT is
// used because ASSERT returns without a value and so cannot stand in a function that returns one.
std::wstring ShellFolder(int csidl)
{
    wchar_t path[MAX_PATH] = {};
    EXPECT_EQ(SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path), S_OK);
    return path;
}

// The folders these tests make outside a ScopedTempFolder carry this executable's prefix, so that
// each suite can first remove what a run that ended early left in the places it uses.
std::wstring FolderPrefix()
{
    // This must stay the same prefix that ScopedTempFolder builds from the executable's name, so
    // that tests of other executables keep their folders.
    return L"pagebridge-" + ExecutableName();
}

// With "sub" the name is the prefix, then -sub-, then the process id, the start time and the
// count. It therefore matches the pattern RemoveLeftovers looks for in a later run.
std::wstring TestFolderName(const wchar_t* what)
{
    return UniqueName((FolderPrefix() + L"-" + what).c_str());
}

// The dash before the star keeps out an executable whose name merely begins with this one's name.
void RemoveLeftovers(const std::wstring& place)
{
    RemoveMatching(place, FolderPrefix() + L"-*");
}

// The root of the system drive, without a trailing separator.
std::wstring SystemDrive()
{
    // The first character of the Windows directory is the drive letter, so C:\Windows gives "C:".
    wchar_t windows[MAX_PATH] = {};
    EXPECT_NE(GetWindowsDirectoryW(windows, MAX_PATH), 0u);
    return std::wstring(1, windows[0]) + L":";
}

TEST(OsVersionTest, ClassifiesEveryKnownReleaseAndNothingElse)
{
    struct Case
    {
        DWORD platformId;
        DWORD majorVersion;
        DWORD minorVersion;
        int32_t code;
    };
    // Each row is platform id, major version, minor version and expected code, where 0 means
    // unknown. The minor number must match exactly: 4.10 on platform 1 is code 2, while 4.20 there
    // and 4.10 on platform 2 are both 0.
    static const Case cases[] = {
        {1, 4, 0, 1},
        {1, 4, 10, 2},
        {1, 4, 90, 3},
        {2, 3, 51, 4},
        {2, 4, 0, 4},
        {2, 5, 0, 5},
        {2, 5, 1, 6},
        {2, 5, 2, 7},
        {2, 6, 0, 8},
        {2, 6, 1, 9},
        // Vista and 7 match on any platform id, ahead of the code for platforms above NT.
        {1, 6, 0, 8},
        {0, 6, 1, 9},
        {3, 6, 0, 8},
        {3, 6, 1, 9},
        {3, 5, 0, 10},
        {7, 10, 0, 10},
        // Releases after 7, and numbers of one family reported by the other.
        {2, 6, 2, 0},
        {2, 6, 3, 0},
        {2, 10, 0, 0},
        {1, 4, 20, 0},
        {2, 3, 50, 0},
        {2, 4, 10, 0},
        {1, 5, 1, 0},
        {0, 4, 0, 0},
        {0, 0, 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "platform " << c.platformId << ", version " << c.majorVersion
                                          << "." << c.minorVersion);
        EXPECT_EQ(ClassifyVersion(c.platformId, c.majorVersion, c.minorVersion), c.code);
    }
}

TEST(OsVersionTest, ReportsTheVersionThisExecutableRunsAs)
{
    const OsVersion version;
    // The size of OSVERSIONINFOW: five DWORDs make 20 bytes and the 128 wide characters of the
    // service pack text make 256. Windows needs this field set before it fills in the rest.
    EXPECT_EQ(version.info.dwOSVersionInfoSize, 276u);
    EXPECT_EQ(version.info.dwPlatformId, static_cast<DWORD>(VER_PLATFORM_WIN32_NT));
    EXPECT_EQ(version.info.dwMajorVersion, 6u);
    EXPECT_EQ(version.info.dwMinorVersion, 1u);
    // The code agrees with the row for platform 2, version 6.1 in the table above.
    EXPECT_EQ(version.code, 9);
}

TEST(SplitFirstComponentTest, TakesTheTextBeforeTheFirstSeparatorOfEitherKind)
{
    struct Case
    {
        const wchar_t* rest;
        const wchar_t* first;
        const wchar_t* restAfter;
    };
    // One call takes away one separator. The doubled backslash in the last row therefore leaves
    // one at the front, and a further call would yield an empty component, as the row with the
    // leading backslash does.
    static const Case cases[] = {
        {L"C:\\a\\b", L"C:", L"a\\b"}, {L"a/b\\c", L"a", L"b\\c"},
        {L"single", L"single", L""},   {L"", L"", L""},
        {L"\\a", L"", L"a"},           {L"a\\", L"a", L""},
        {L"a\\\\b", L"a", L"\\b"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "rest \"" << c.rest << "\"");
        std::wstring rest = c.rest;
        std::wstring first = kSentinel;
        const std::wstring& result = SplitFirstComponent(rest, first);
        // The result is a reference to the caller's own string, not to a copy, so it lives as long
        // as the argument does.
        EXPECT_EQ(&result, &first);
        EXPECT_EQ(first, c.first);
        EXPECT_EQ(rest, c.restAfter);
    }
}

// gtest builds a new fixture for each test, so each test gets a root folder of its own, removed
// with its contents afterwards.
class CreateFolderTreeTest : public ::testing::Test
{
protected:
    ScopedTempFolder root;
};

TEST_F(CreateFolderTreeTest, CreatesEveryMissingDirectoryAndPassesOverExistingOnes)
{
    // The temporary folders above the root already exist.
    static const wchar_t* const paths[] = {L"a\\b\\c", L"a\\b\\c\\", L"a/b\\c"};
    for (const wchar_t* relative : paths)
    {
        SCOPED_TRACE(::testing::Message() << "path \"" << relative << "\"");
        // A separate root for each path: in a shared one, the directories made for the first path
        // would let the later ones pass without creating anything.
        const ScopedTempFolder caseRoot;
        const std::wstring path = caseRoot.Path() + L"\\" + relative;
        EXPECT_EQ(CreateFolderTree(path), S_OK);
        EXPECT_TRUE(IsDirectory(caseRoot.Path() + L"\\a"));
        EXPECT_TRUE(IsDirectory(caseRoot.Path() + L"\\a\\b"));
        EXPECT_TRUE(IsDirectory(caseRoot.Path() + L"\\a\\b\\c"));
        EXPECT_EQ(CreateFolderTree(path), S_OK) << "every directory exists";
    }
}

// With a single component there is no parent to create below, so a relative name yields S_OK and
// no folder. S_OK alone thus does not prove that a directory exists.
TEST_F(CreateFolderTreeTest, SingleComponentIsTakenAsExistingAndCreatesNothing)
{
    const std::wstring name = UniqueName(L"single");
    EXPECT_EQ(CreateFolderTree(name), S_OK);
    EXPECT_FALSE(Exists(name));
    EXPECT_EQ(CreateFolderTree(L"C:"), S_OK);
}

TEST_F(CreateFolderTreeTest, EmptyPathOrLeadingSeparatorIsTheBareInvalidParameterCode)
{
    // The name is unique, so finding it at the root of the current drive afterwards could only
    // mean that the call created it before refusing the path.
    const std::wstring rooted = L"\\" + UniqueName(L"rooted");
    static const std::wstring paths[] = {L"", L"\\", L"/a\\b", rooted + L"\\b"};
    for (const std::wstring& path : paths)
    {
        SCOPED_TRACE(::testing::Message() << "path \"" << path << "\"");
        // 87 is ERROR_INVALID_PARAMETER as a plain Win32 number, not wrapped into an HRESULT. It
        // is positive, so a comparison with S_OK tells it from success, while the SUCCEEDED macro
        // does not.
        EXPECT_EQ(CreateFolderTree(path), 87);
    }
    EXPECT_FALSE(Exists(rooted));
}

TEST_F(CreateFolderTreeTest, FailsAtTheFirstDirectoryThatCannotBeMadeAndKeepsThoseBefore)
{
    CreateEmptyFile(root.Path() + L"\\file");
    // CreateEmptyFile reports no failure, and without the file the cases below would test
    // something else.
    ASSERT_TRUE(Exists(root.Path() + L"\\file"));
    struct Case
    {
        const wchar_t* relative;
        HRESULT result;
        const wchar_t* kept;
    };
    // The last row shows that nothing is rolled back: made2 is created, the star makes the next
    // name invalid, and made2 stays.
    static const Case cases[] = {
        // The file is passed over like a directory; the directory below it has no parent.
        {L"file\\below\\deeper", HresultFromWin32(ERROR_PATH_NOT_FOUND), nullptr},
        // A file in the place of the folder itself is no folder.
        {L"file", HresultFromWin32(ERROR_ALREADY_EXISTS), nullptr},
        {L"file\\", HresultFromWin32(ERROR_ALREADY_EXISTS), nullptr},
        {L"made2\\bad*name\\below", HresultFromWin32(ERROR_INVALID_NAME), L"made2"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "path \"" << c.relative << "\"");
        EXPECT_EQ(CreateFolderTree(root.Path() + L"\\" + c.relative), c.result);
        if (c.kept != nullptr)
        {
            EXPECT_TRUE(IsDirectory(root.Path() + L"\\" + c.kept));
        }
    }
    EXPECT_FALSE(IsDirectory(root.Path() + L"\\file"));
}

// Wine keeps no label on files, so the descriptor the directories are created with is checked.
TEST(MakeIntegrityLabelDescriptorTest, HoldsOnlyALowNoWriteUpLabel)
{
    // This owns the memory of the descriptor. The list and entry pointers fetched below point into
    // it, so it has to outlive them.
    UniqueLocalMemory descriptor;
    ASSERT_EQ(MakeIntegrityLabelDescriptor(descriptor), S_OK);
    ASSERT_TRUE(descriptor);
    ASSERT_TRUE(IsValidSecurityDescriptor(descriptor.get()));

    // Both flags start as TRUE, so the expected FALSE must come from the call and cannot be a
    // leftover initial value.
    BOOL present = TRUE;
    BOOL defaulted = TRUE;
    PACL dacl = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(descriptor.get(), &present, &dacl, &defaulted));
    EXPECT_FALSE(present) << "an access list of its own would replace the inherited permissions";

    PACL sacl = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorSacl(descriptor.get(), &present, &sacl, &defaulted));
    ASSERT_TRUE(present);
    ASSERT_NE(sacl, nullptr);
    // A single entry means that the label is the whole list, with no audit entry beside it.
    ASSERT_EQ(sacl->AceCount, 1);
    void* ace = nullptr;
    ASSERT_TRUE(GetAce(sacl, 0, &ace));
    const auto* label = static_cast<const SYSTEM_MANDATORY_LABEL_ACE*>(ace);
    EXPECT_EQ(label->Header.AceType, SYSTEM_MANDATORY_LABEL_ACE_TYPE);
    EXPECT_EQ(label->Mask, static_cast<ACCESS_MASK>(SYSTEM_MANDATORY_LABEL_NO_WRITE_UP));

    // Builds the SID of the low integrity level for comparison: the mandatory label authority with
    // one sub-authority, the low RID. It is allocated by the system and must go back through
    // FreeSid.
    SID_IDENTIFIER_AUTHORITY authority = SECURITY_MANDATORY_LABEL_AUTHORITY;
    PSID low = nullptr;
    ASSERT_TRUE(
        AllocateAndInitializeSid(&authority, 1, SECURITY_MANDATORY_LOW_RID, 0, 0, 0, 0, 0, 0, 0, &low));
    // The SID is stored inside the entry itself, beginning at SidStart, so the address of that
    // field serves as the SID pointer. The cast is needed because EqualSid takes pointers to
    // non-const data.
    EXPECT_TRUE(EqualSid(const_cast<DWORD*>(&label->SidStart), low));
    FreeSid(low);
}

class LocalDataFolderTest : public ::testing::Test
{
protected:
    // The data folder itself goes too when nothing else is left in it, so that it counts as new.
    static void SetUpTestSuite()
    {
        const std::wstring folder = ShellFolder(CSIDL_LOCAL_APPDATA) + L"\\pagebridge";
        RemoveLeftovers(folder);
        RemoveDirectoryW(folder.c_str());
    }

    // The folder lies in the real profile of the user. It is removed as a whole only if this test
    // brought it into being; otherwise its other contents must survive.
    void TearDown() override
    {
        if (!existedBefore)
        {
            RemoveTree(base);
        }
    }

    const std::wstring base = ShellFolder(CSIDL_LOCAL_APPDATA) + L"\\pagebridge";
    // Members are initialised in order of declaration, so base has to stand before this one. The
    // value is taken when the fixture is built, before the test body can create the folder.
    const bool existedBefore = Exists(base);
};

TEST_F(LocalDataFolderTest, CreatesTheFolderAndEndsWithASeparator)
{
    const std::wstring subfolder = TestFolderName(L"sub");
    struct Case
    {
        std::wstring subfolder;
        std::wstring expected;
    };
    const Case cases[] = {
        {L"", base + L"\\"},
        {subfolder, base + L"\\" + subfolder + L"\\"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "subfolder \"" << c.subfolder << "\"");
        std::wstring out = kSentinel;
        EXPECT_EQ(GetLocalDataFolder(out, c.subfolder), S_OK);
        EXPECT_EQ(out, c.expected);
        EXPECT_TRUE(IsDirectory(c.expected));
    }
    // TearDown keeps the data folder if it was there before, so the subfolder has to be removed
    // here.
    RemoveTree(base + L"\\" + subfolder);
}

TEST_F(LocalDataFolderTest, FailedCreationLeavesTheOutputAlone)
{
    std::wstring out = kSentinel;
    EXPECT_EQ(GetLocalDataFolder(out, L"bad*name"), HresultFromWin32(ERROR_INVALID_NAME));
    EXPECT_EQ(out, kSentinel);
}

class UserDataFolderTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Both places are searched because these tests create folders below the shared documents
        // and, for the fallback, at the root of the system drive.
        RemoveLeftovers(ShellFolder(CSIDL_COMMON_DOCUMENTS));
        RemoveLeftovers(SystemDrive());
    }

    void TearDown() override
    {
        for (const std::wstring& path : created)
        {
            RemoveTree(path);
        }
    }

    // Paths for TearDown to remove. Tests add a path before the call that creates it, so a failed
    // ASSERT after the creation leaves nothing behind.
    std::vector<std::wstring> created;
};

TEST_F(UserDataFolderTest, BuildsBelowTheShellFolderAndKeepsTheFirstFolder)
{
    const std::wstring name = TestFolderName(L"shared");
    const std::wstring expected = ShellFolder(CSIDL_COMMON_DOCUMENTS) + L"\\" + name + L"\\";
    created.push_back(ShellFolder(CSIDL_COMMON_DOCUMENTS) + L"\\" + name);
    UserDataFolder folder;
    std::wstring out = kSentinel;
    ASSERT_EQ(folder.Get(out, name, CSIDL_COMMON_DOCUMENTS), S_OK);
    EXPECT_EQ(out, expected);
    EXPECT_TRUE(IsDirectory(expected));

    const std::wstring otherName = TestFolderName(L"other");
    std::wstring second = kSentinel;
    // The first successful Get settles the folder for this object. Another name and another shell
    // folder change nothing: the first path comes back, and the other folder is not created.
    EXPECT_EQ(folder.Get(second, otherName, CSIDL_LOCAL_APPDATA), S_OK);
    EXPECT_EQ(second, expected);
    EXPECT_FALSE(Exists(ShellFolder(CSIDL_LOCAL_APPDATA) + L"\\" + otherName));
}

TEST_F(UserDataFolderTest, FallsBackToTheSystemDriveWithoutAShellFolder)
{
    const std::wstring name = TestFolderName(L"drive");
    const std::wstring expected = SystemDrive() + L"\\" + name + L"\\";
    created.push_back(SystemDrive() + L"\\" + name);
    UserDataFolder folder;
    // The shell refuses this id, so the path is built from the drive instead, such as C: with the
    // name and a closing backslash. Resolve hands out no path, so the test reads it from Folder.
    EXPECT_EQ(folder.Resolve(name, kNoShellFolder), S_OK);
    EXPECT_EQ(folder.Folder(), expected);
    EXPECT_TRUE(IsDirectory(expected));
}

TEST_F(UserDataFolderTest, KeepsAFolderWhoseCreationFailedAndReturnsItLater)
{
    const std::wstring expected = ShellFolder(CSIDL_COMMON_DOCUMENTS) + L"\\bad*name\\";
    UserDataFolder folder;
    std::wstring out = kSentinel;
    EXPECT_EQ(folder.Get(out, L"bad*name", CSIDL_COMMON_DOCUMENTS), HresultFromWin32(ERROR_INVALID_NAME));
    EXPECT_EQ(out, kSentinel);
    EXPECT_EQ(folder.Folder(), expected);

    // The path was kept although its creation failed, so this call returns it with S_OK and
    // ignores the new name. After a failed first call, success therefore says that a path is
    // known, not that the directory exists.
    EXPECT_EQ(folder.Get(out, L"other", CSIDL_COMMON_DOCUMENTS), S_OK);
    EXPECT_EQ(out, expected);
}

TEST_F(UserDataFolderTest, EmptyNameIsTheBareInvalidParameterCode)
{
    UserDataFolder folder;
    std::wstring out = kSentinel;
    EXPECT_EQ(folder.Get(out, L"", CSIDL_COMMON_DOCUMENTS), 87);
    EXPECT_EQ(folder.Resolve(L"", CSIDL_COMMON_DOCUMENTS), 87);
    EXPECT_EQ(out, kSentinel);
    // Unlike a failed creation, a refused name leaves nothing stored, which is why the second call
    // above gets the same code and not a kept path.
    EXPECT_TRUE(folder.Folder().empty());
}

}  // namespace
