// Registry access and FormatString against real keys of the test prefix.
#include <windows.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "base/text.h"
#include "registry/registry_access.h"
#include "scoped_temp_folder.h"

using namespace pagebridge;
using pagebridge::testing::UniqueName;

namespace
{

// Every key of these tests lies below this one.
constexpr wchar_t kTestRoot[] = L"Software\\pagebridge-test\\registry";

// A key of each test's own below HKCU, removed with everything below it.
class RegistryTest : public ::testing::Test
{
protected:
    // A run that ended early left its keys, and their values would show in this run's reads.
    static void SetUpTestSuite() { RegDeleteTreeW(HKEY_CURRENT_USER, kTestRoot); }

    // A fatal failure in SetUp makes gtest skip the test body, so no test runs with an empty
    // handle. The tests reach the same key in two ways: by path below HKCU and through the open
    // handle.
    void SetUp() override
    {
        path = std::wstring(kTestRoot) + L"\\" + UniqueName(L"key");
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                  key.put(), nullptr),
                  ERROR_SUCCESS);
    }

    void TearDown() override
    {
        // The handle goes first, because Windows keeps a deleted key around until the last handle
        // to it is closed.
        key.reset();
        RegDeleteTreeW(HKEY_CURRENT_USER, path.c_str());
    }

    // RegDeleteKeyW refuses a key that still has sub-keys, so this removes the shared root only
    // when each test has cleaned up its own key.
    static void TearDownTestSuite() { RegDeleteKeyW(HKEY_CURRENT_USER, kTestRoot); }

    // Stores bytes directly through the Windows API, with a type and length of the caller's
    // choosing, so that a test can make values such as text without a terminator. The ASSERT
    // leaves this helper alone; the calling test carries on after a failure.
    void SetRaw(const wchar_t* name, DWORD type, const void* data, DWORD bytes)
    {
        ASSERT_EQ(RegSetValueExW(key.get(), name, 0, type, static_cast<const BYTE*>(data), bytes),
                  ERROR_SUCCESS);
    }

    // Builds the path without creating the key, so it also serves for keys that must be missing.
    std::wstring Below(const wchar_t* sub) const { return path + L"\\" + sub; }

    std::wstring path;
    UniqueHkey key;
    RegistryAccess registry;
};

TEST_F(RegistryTest, WritesCreateTheWholePathAndReadBack)
{
    // None of the three levels exists yet, so the first write has to create a, b and c before it
    // can store the number.
    const std::wstring deep = Below(L"a\\b\\c");
    ASSERT_TRUE(registry.WriteDword(HKEY_CURRENT_USER, deep.c_str(), L"Number", 0x12345678));
    ASSERT_TRUE(registry.WriteString(HKEY_CURRENT_USER, deep.c_str(), L"Text", L"caf\u00e9"));
    ASSERT_TRUE(registry.WriteString(HKEY_CURRENT_USER, deep.c_str(), L"Empty", L""));

    DWORD number = 0;
    EXPECT_TRUE(registry.ReadDwordAt(HKEY_CURRENT_USER, deep.c_str(), L"Number", number));
    EXPECT_EQ(number, 0x12345678u);
    std::wstring text;
    EXPECT_TRUE(registry.ReadStringAt(HKEY_CURRENT_USER, deep.c_str(), L"Text", text));
    EXPECT_EQ(text, L"caf\u00e9");

    // An empty text is stored as its terminator alone.
    UniqueHkey opened;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, deep.c_str(), 0, KEY_QUERY_VALUE, opened.put()),
              ERROR_SUCCESS);
    DWORD type = 0;
    DWORD bytes = 0;
    // A null data pointer asks for type and size alone. The expected 2 bytes are one wchar_t, the
    // NUL, which tells an empty text apart from a value with no data.
    ASSERT_EQ(RegQueryValueExW(opened.get(), L"Empty", nullptr, &type, nullptr, &bytes), ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(bytes, 2u);
}

TEST_F(RegistryTest, FailedReadsLeaveTheirOutArgumentsAlone)
{
    // Both outputs start with recognisable contents, so a read that cleared or partly filled them
    // before failing would show in the last two checks.
    DWORD number = 0xdeadbeef;
    std::wstring text = L"untouched";
    const std::wstring missing = Below(L"missing");
    EXPECT_FALSE(registry.ReadDwordAt(HKEY_CURRENT_USER, missing.c_str(), L"Number", number));
    EXPECT_FALSE(registry.ReadStringAt(HKEY_CURRENT_USER, missing.c_str(), L"Text", text));
    EXPECT_FALSE(registry.ReadDword(key.get(), L"NoSuchValue", number));
    EXPECT_FALSE(registry.ReadString(key.get(), L"NoSuchValue", text));
    // The number is no open key handle, so the write has no root to work below and must report
    // that with false.
    EXPECT_FALSE(registry.WriteDword(reinterpret_cast<HKEY>(0x1234), L"x", L"y", 1));
    EXPECT_EQ(number, 0xdeadbeefu);
    EXPECT_EQ(text, L"untouched");
}

TEST_F(RegistryTest, ReadDwordTakesWhatFitsInFourBytes)
{
    // The bytes are little-endian: 34 12 becomes 0x1234 in the low half of the result. Six bytes
    // do not fit into a DWORD, so that read fails whatever the bytes are.
    const BYTE two[] = {0x34, 0x12};
    const BYTE six[] = {1, 2, 3, 4, 5, 6};
    const wchar_t shortText[] = L"A";  // 4 bytes with its terminator
    const DWORD zero = 0;
    SetRaw(L"Two", REG_BINARY, two, sizeof two);
    SetRaw(L"Six", REG_BINARY, six, sizeof six);
    SetRaw(L"ShortText", REG_SZ, shortText, sizeof shortText);
    SetRaw(L"Zero", REG_DWORD, &zero, sizeof zero);

    struct Case
    {
        const wchar_t* name;
        bool read;
        DWORD value;
    };
    // The preset in the first row is the reader's own, not the caller's: with 0xdeadbeef passed
    // in, the result is 0xFFFF1234 and not 0xdead1234. The caller's variable changes only when the
    // read succeeds, as the row for Six shows.
    const Case cases[] = {
        {L"Two", true, 0xFFFF1234},  // the preset's high bytes stay
        {L"Six", false, 0xdeadbeef},
        {L"ShortText", true, 0x00000041},
        {L"Zero", true, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.name);
        DWORD value = 0xdeadbeef;
        EXPECT_EQ(registry.ReadDword(key.get(), c.name, value), c.read);
        EXPECT_EQ(value, c.value);
    }
}

TEST_F(RegistryTest, ReadStringEndsAtTheFirstNulOrTheStoredBytes)
{
    // Six bytes without a NUL: the reader must add the end itself and not run on past the stored
    // data.
    const wchar_t unterminated[] = {L'a', L'b', L'c'};
    const DWORD number = 0x00420041;  // "AB" as two UTF-16 units
    // sizeof counts both NULs, so 16 bytes are stored, yet the text read back ends at the first
    // NUL, after three characters.
    const wchar_t embedded[] = L"one\0two";
    // The last character has only its low byte stored. The expected 0x0079 shows that the absent
    // high byte counts as zero.
    const BYTE odd[] = {'x', 0, 'y'};
    const std::wstring large(30000, L'L');  // 60,002 bytes with its terminator
    SetRaw(L"Unterminated", REG_SZ, unterminated, sizeof unterminated);
    SetRaw(L"Number", REG_DWORD, &number, sizeof number);
    SetRaw(L"Embedded", REG_SZ, embedded, sizeof embedded);
    SetRaw(L"Odd", REG_BINARY, odd, sizeof odd);
    SetRaw(L"Large", REG_SZ, large.c_str(), static_cast<DWORD>((large.size() + 1) * sizeof(wchar_t)));
    // The empty name addresses the default value of the key.
    SetRaw(L"", REG_SZ, L"default", sizeof L"default");

    struct Case
    {
        const wchar_t* name;
        std::wstring text;
    };
    const Case cases[] = {
        {L"Unterminated", L"abc"}, {L"Number", L"AB"}, {L"Embedded", L"one"},
        {L"Odd", L"x\u0079"},      {L"Large", large},  {L"", L"default"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "value '" << c.name << "'");
        std::wstring text = L"untouched";
        EXPECT_TRUE(registry.ReadString(key.get(), c.name, text));
        EXPECT_EQ(text, c.text);
    }
}

// Readers that open the key themselves still go through the table.
class CountingRegistry : public RegistryAccess
{
public:
    // Counts the call and then does the real read, so the results stay those of the base class.
    bool ReadDword(HKEY key, const wchar_t* name, DWORD& value) override
    {
        ++dwordReads;
        return RegistryAccess::ReadDword(key, name, value);
    }
    bool ReadString(HKEY key, const wchar_t* name, std::wstring& text) override
    {
        ++stringReads;
        return RegistryAccess::ReadString(key, name, text);
    }
    int dwordReads = 0;
    int stringReads = 0;
};

TEST_F(RegistryTest, ReadsAtAPathGoThroughTheVirtualReads)
{
    CountingRegistry counting;
    ASSERT_TRUE(counting.WriteDword(HKEY_CURRENT_USER, path.c_str(), L"Number", 7));
    DWORD value = 0;
    std::wstring text;
    EXPECT_TRUE(counting.ReadDwordAt(HKEY_CURRENT_USER, path.c_str(), L"Number", value));
    // The value is a DWORD, whose bytes 07 00 00 00 read as one character and a NUL. The test
    // needs just a successful string read here, so the text itself is not compared.
    EXPECT_TRUE(counting.ReadStringAt(HKEY_CURRENT_USER, path.c_str(), L"Number", text));
    // Exactly one each: the read at a path calls the virtual read once, and neither the write nor
    // the read of the other type adds to the count.
    EXPECT_EQ(counting.dwordReads, 1);
    EXPECT_EQ(counting.stringReads, 1);
}

TEST_F(RegistryTest, EnumerationsDeliverEveryEntryAndCloseAtTheEnd)
{
    for (const wchar_t* sub : {L"first", L"second"})
    {
        ASSERT_TRUE(registry.WriteDword(HKEY_CURRENT_USER, Below(sub).c_str(), L"x", 1));
    }
    RegistryCursor cursor;
    std::wstring name;
    std::vector<std::wstring> subkeys;
    // The cursor carries the open key and the position from call to call, so the same cursor must
    // be passed until the result is false. The end of the list closes the key, which the check on
    // cursor.key confirms.
    while (registry.EnumSubkeys(HKEY_CURRENT_USER, path.c_str(), cursor, name))
    {
        subkeys.push_back(name);
    }
    // The expected names are in order of creation and of the alphabet alike, so a plain list
    // comparison will do here.
    EXPECT_EQ(subkeys, (std::vector<std::wstring>{L"first", L"second"}));
    EXPECT_FALSE(cursor.key);

    // A key without sub-keys opens, reaches the end at once and closes again.
    RegistryCursor empty;
    EXPECT_FALSE(registry.EnumSubkeys(HKEY_CURRENT_USER, Below(L"first").c_str(), empty, name));
    EXPECT_FALSE(empty.key);
    EXPECT_EQ(empty.index, 0u);
    RegistryCursor missing;
    EXPECT_FALSE(registry.EnumSubkeys(HKEY_CURRENT_USER, Below(L"missing").c_str(), missing, name));
    // The cursor whose open just failed is used again, so a failure must leave it fit for another
    // start. One string can stand for name and text because nothing is delivered.
    EXPECT_FALSE(registry.EnumValues(HKEY_CURRENT_USER, Below(L"missing").c_str(), missing, name, name));

    const DWORD zero = 0;
    // Above the signed 32-bit maximum of 2147483647, so a signed conversion would give -294967296
    // instead of the expected text.
    const DWORD big = 4000000000u;
    const BYTE binary[] = {1, 2};
    const wchar_t unterminated[] = {L'h', L'i'};
    SetRaw(L"Zero", REG_DWORD, &zero, sizeof zero);
    SetRaw(L"Big", REG_DWORD, &big, sizeof big);
    SetRaw(L"Binary", REG_BINARY, binary, sizeof binary);
    SetRaw(L"Text", REG_SZ, L"words", sizeof L"words");
    SetRaw(L"Unterminated", REG_SZ, unterminated, sizeof unterminated);
    // A text value of zero bytes, without even a terminator, must come out as an empty text and
    // must not end the enumeration.
    SetRaw(L"Empty", REG_SZ, nullptr, 0);

    // The order of values is the registry's own; compare them by name.
    std::map<std::wstring, std::wstring> values;
    RegistryCursor valueCursor;
    std::wstring text;
    while (registry.EnumValues(HKEY_CURRENT_USER, path.c_str(), valueCursor, name, text))
    {
        // emplace reports false for a name already in the map, so a value delivered twice fails
        // here instead of vanishing in the comparison below.
        EXPECT_TRUE(values.emplace(name, text).second);
    }
    EXPECT_FALSE(valueCursor.key);
    const std::map<std::wstring, std::wstring> expected = {
        {L"Zero", L"0"},     {L"Big", L"4000000000"},  {L"Binary", L""},
        {L"Text", L"words"}, {L"Unterminated", L"hi"}, {L"Empty", L""},
    };
    EXPECT_EQ(values, expected);
}

TEST_F(RegistryTest, DeleteValueRemovesOnlyThatValue)
{
    ASSERT_TRUE(registry.WriteDword(HKEY_CURRENT_USER, path.c_str(), L"Gone", 1));
    ASSERT_TRUE(registry.WriteDword(HKEY_CURRENT_USER, path.c_str(), L"Kept", 2));
    registry.DeleteValue(HKEY_CURRENT_USER, path.c_str(), L"Gone");
    // Kept exists in the parent of this missing key. The call must neither fail loudly nor touch
    // the value of that name one level up.
    registry.DeleteValue(HKEY_CURRENT_USER, Below(L"missing").c_str(), L"Kept");
    DWORD value = 0;
    EXPECT_FALSE(registry.ReadDword(key.get(), L"Gone", value));
    EXPECT_TRUE(registry.ReadDword(key.get(), L"Kept", value));
    EXPECT_EQ(value, 2u);
}

TEST_F(RegistryTest, ReadDefaultValueCutsToTheCallersCapacity)
{
    ASSERT_TRUE(registry.WriteString(HKEY_CURRENT_USER, Below(L"cmd").c_str(), L"", L"\"C:\\b.exe\" \"%1\""));
    ASSERT_TRUE(registry.WriteDword(HKEY_CURRENT_USER, Below(L"nodefault").c_str(), L"x", 1));

    struct Case
    {
        const wchar_t* sub;
        size_t capacity;
        LONG result;
        std::wstring text;
    };
    // The capacity counts the terminator: 5 leaves four characters, the quote, C, the colon and
    // the backslash, and 1 leaves the NUL alone. A key without a default value is a success with
    // empty text, while a missing key returns the error and leaves the buffer as it was.
    const Case cases[] = {
        {L"cmd", 64, ERROR_SUCCESS, L"\"C:\\b.exe\" \"%1\""},
        {L"cmd", 5, ERROR_SUCCESS, L"\"C:\\"},
        {L"cmd", 1, ERROR_SUCCESS, L""},
        {L"nodefault", 64, ERROR_SUCCESS, L""},
        {L"missing", 64, ERROR_FILE_NOT_FOUND, L"\xbdbd"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.sub << " capacity " << c.capacity);
        // Larger than the greatest capacity, 64, so that the character just behind the capacity
        // can be checked without leaving the array.
        wchar_t buffer[80];
        std::fill(std::begin(buffer), std::end(buffer), L'\xbdbd');
        EXPECT_EQ(registry.ReadDefaultValue(HKEY_CURRENT_USER, Below(c.sub).c_str(), buffer, c.capacity),
                  c.result);
        if (c.result == ERROR_SUCCESS)
        {
            EXPECT_EQ(std::wstring(buffer), c.text);
        }
        else
        {
            EXPECT_EQ(buffer[0], L'\xbdbd');
        }
        // Nothing is written past the capacity.
        EXPECT_EQ(buffer[c.capacity], L'\xbdbd');
    }
}

TEST(FormatStringTest, GrowsUntilTheResultFits)
{
    struct Case
    {
        std::wstring before;
        std::wstring argument;
    };
    // One doubling of 36 gives 72, so the text of 100000 characters takes the growth far beyond a
    // single step. The row with 500 characters of old content checks that the output is replaced,
    // not appended to.
    const Case cases[] = {
        {L"", L"short"},
        // With an empty output, "%ls" starts at 36 characters: a 36-character result leaves no
        // room for the terminator and needs the doubled capacity.
        {L"", std::wstring(36, L'x')},
        {L"", std::wstring(35, L'y')},
        {std::wstring(500, L'p'), L"replaces the previous content"},
        {L"", std::wstring(100000, L'z')},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.argument.size());
        std::wstring output = c.before;
        FormatString(output, L"%ls", c.argument.c_str());
        EXPECT_EQ(output, c.argument);
    }
    std::wstring numbers;
    FormatString(numbers, L"%d-%lu-%ls-%lc", -5, 7ul, L"w", L'c');
    EXPECT_EQ(numbers, L"-5-7-w-c");
}

TEST(FormatStringTest, GivesUpEmptyBeyondTheBound)
{
    std::wstring output = L"old";
    // The star takes the field width from the arguments, so a single x is padded to one character
    // more than the limit without a huge argument being built.
    FormatString(output, L"%*ls", static_cast<int>(kFormatCapacityLimit + 1), L"x");
    EXPECT_TRUE(output.empty());
    output = L"old";
    // A null format ends the same way as a result that is too long: the old content goes and the
    // output is empty.
    FormatString(output, nullptr);
    EXPECT_TRUE(output.empty());
}

}  // namespace
