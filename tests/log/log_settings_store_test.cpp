// The settings key as the log reads and writes it: defaults and limits, what is written back and
// what is left alone.
#include "log/log_settings_store.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <vector>

#include "base/unique_handle.h"
#include "log/log_setting_table.h"
#include "log_test_support.h"

using namespace pagebridge;
using namespace pagebridge::logtest;
using pagebridge::testing::Exists;

namespace
{

// Puts raw values under a throwaway key in HKEY_CURRENT_USER, loads them through a logger or a
// bare store, and compares both the settings in memory and what the key holds afterwards. In the
// table-driven logger tests each row deletes the key tree, writes a known level, mode and folder,
// alters one value and only then calls Make, because Init reads the key. The logger is dropped
// before the next row deletes the tree. One test needs no registry and checks the table of
// settings alone, and the last one drives the store without a logger.
class LogSettingsStoreTest : public LogFixture
{};

TEST_F(LogSettingsStoreTest, StoredValuesAreReadWithTheirDefaultsAndLimits)
{
    struct Case
    {
        const wchar_t* value;
        DWORD stored;  // 0xFFFFFFFF: the value is missing
        int level;
        uint32_t mode;
        uint32_t sizeLimit;
        int rotation;
    };
    // Each row changes one value against a baseline of level 3 and mode 2, so the other columns
    // show that nothing else moved. A level of 7 falls back to 0 and a mode of 9 to 3. Size is
    // stored in units of 2^20 bytes: 5 gives 5242880 and 4095 still fits in 32 bits, but 4096
    // would be 2^32, so the limit becomes 0xFFFFFFFF instead of wrapping to 0.
    const Case cases[] = {
        {kLevelValue, 7, 0, 2, 0, 1},
        {kModeValue, 9, 3, 3, 0, 1},
        {kModeValue, 0xFFFFFFFF, 3, 3, 0, 1},
        {kSizeValue, 5, 3, 2, 5u << 20, 1},
        {kSizeValue, 0, 3, 2, 0, 1},
        {kSizeValue, 4095, 3, 2, 4095u << 20, 1},
        {kSizeValue, 4096, 3, 2, 0xFFFFFFFFu, 1},
        {kRotationValue, 0xFFFFFFFF, 3, 2, 0, 1},
        {kRotationValue, 4, 3, 2, 0, 4},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "stored " << c.stored);
        RegDeleteTreeW(HKEY_CURRENT_USER, base.c_str());
        Set(kLevelValue, 3);
        Set(kModeValue, 2);
        SetFolder(folder.Path());
        if (c.stored == 0xFFFFFFFF)
        {
            // Matters for the mode row, whose baseline was just written. In the rotation row the
            // value is already gone with the tree, so the result of the call is not checked.
            RegistryAccess().DeleteValue(HKEY_CURRENT_USER, settingsKey.c_str(), c.value);
        }
        else
        {
            Set(c.value, c.stored);
        }
        Logger* logger = Make();
        EXPECT_EQ(LogTestAccess::Settings(*logger).level, c.level);
        EXPECT_EQ(LogTestAccess::Settings(*logger).mode, c.mode);
        EXPECT_EQ(LogTestAccess::Settings(*logger).sizeLimit, c.sizeLimit);
        EXPECT_EQ(LogTestAccess::Settings(*logger).rotationCount, c.rotation);
        loggers.clear();
    }
}

TEST_F(LogSettingsStoreTest, AMissingLevelIsCreatedUnlessWritingBackIsOff)
{
    // SetUp stored a level, so it has to go before either logger loads.
    RegistryAccess().DeleteValue(HKEY_CURRENT_USER, settingsKey.c_str(), kLevelValue);
    Make(nullptr, FALSE, TRUE);
    EXPECT_FALSE(Stored(kLevelValue));
    Make();
    DWORD level = 99;
    // The returned flag is what proves the value was created: Stored fills in the number even when
    // it finds nothing, so 99 does not survive a failed read.
    EXPECT_TRUE(Stored(kLevelValue, &level));
    EXPECT_EQ(level, 0u);
}

TEST_F(LogSettingsStoreTest, WritingBackCreatesMissingValuesAndLeavesEveryOtherAlone)
{
    // Doubles as the marker for "missing" and "left alone", so no row can use 0xFFFFFFFF as a real
    // value.
    constexpr DWORD kNone = 0xFFFFFFFF;
    struct Case
    {
        const wchar_t* value;
        DWORD atLoad;      // kNone: missing when the logger reads the key
        DWORD behindBack;  // kNone: left alone; otherwise written after the load
        DWORD expected;
        bool temporary;  // temporary logging asked for at the load
    };
    // The rows come in three kinds: missing throughout, so the default is created; missing at the
    // load but written by someone else before the save; and present at the load, then changed. In
    // the last two the later value must win. Rotation loaded as 4 and changed to 7 stays 7, where
    // saving the loaded copy would put 4 back.
    const Case cases[] = {
        {kModeValue, kNone, kNone, LogMode::kBoth, false},
        {kModeValue, kNone, LogMode::kDebugger, LogMode::kDebugger, false},
        {kModeValue, LogMode::kBoth, LogMode::kDebugger, LogMode::kDebugger, false},
        {kRotationValue, kNone, kNone, 1, false},
        {kRotationValue, kNone, 5, 5, false},
        {kRotationValue, 4, 7, 7, false},
        {kTemporaryValue, kNone, kNone, 0, false},
        {kTemporaryValue, kNone, 1, 1, false},
        {kTemporaryValue, 1, 0, 0, false},
        {kStartValue, kNone, kNone, 0, false},
        {kStartValue, kNone, kNone, static_cast<DWORD>(kStartOfTime), true},  // the day the load started
        {kStartValue, kNone, 2000, 2000, true},
        {kStartValue, 1000, 2000, 2000, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.value << " " << c.atLoad << " then " << c.behindBack
                                          << " temporary " << c.temporary);
        RegDeleteTreeW(HKEY_CURRENT_USER, base.c_str());
        // Level and mode as a new logger has them, so Init itself writes nothing back.
        Set(kLevelValue, LogLevel::kOff);
        Set(kModeValue, LogMode::kBoth);
        SetFolder(folder.Path());
        if (c.temporary)
        {
            // Has to precede Make, since the start time is settled while the settings load. It
            // comes from the fixture's clock, which stands at kStartOfTime.
            Set(kTemporaryValue, 1);
        }
        if (c.atLoad == kNone)
        {
            RegistryAccess().DeleteValue(HKEY_CURRENT_USER, settingsKey.c_str(), c.value);
        }
        else
        {
            Set(c.value, c.atLoad);
        }
        Logger* logger = Make();
        if (c.behindBack != kNone)
        {
            // Falls between the load and the save, standing in for another program that edits the
            // key while the logger still holds the older settings.
            Set(c.value, c.behindBack);
        }
        LogTestAccess::SaveSettings(*logger);
        DWORD stored = 0xbdbdbdbd;
        EXPECT_TRUE(Stored(c.value, &stored));
        EXPECT_EQ(stored, c.expected);
        loggers.clear();
    }
}

TEST_F(LogSettingsStoreTest, ASettingOfAnotherTypeIsReadAsAbsentAndKeptAsItIs)
{
    struct Case
    {
        const wchar_t* value;
        DWORD type;
        std::vector<BYTE> data;
        int level;
        uint32_t mode;
        int rotation;
    };
    // The bytes are chosen so that a reader ignoring the type would show it. The low four bytes of
    // the first REG_QWORD read as 3, yet the level must be kOff. The REG_BINARY row is exactly
    // four bytes long, so a matching size is not enough to be accepted as a number, and rotation
    // stays 1 rather than 4.
    const Case cases[] = {
        {kLevelValue, REG_QWORD, {3, 0, 0, 0, 0, 0, 0, 0}, LogLevel::kOff, LogMode::kFile, 1},
        {kModeValue, REG_SZ, {'1', 0, 0, 0}, LogLevel::kMessages, LogMode::kBoth, 1},
        {kRotationValue, REG_QWORD, {5, 0, 0, 0, 0, 0, 0, 0}, LogLevel::kMessages, LogMode::kFile, 1},
        {kRotationValue, REG_BINARY, {4, 0, 0, 0}, LogLevel::kMessages, LogMode::kFile, 1},
        {kTemporaryValue, REG_DWORD_BIG_ENDIAN, {0, 0, 0, 1}, LogLevel::kMessages, LogMode::kFile, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.value << " of type " << c.type);
        RegDeleteTreeW(HKEY_CURRENT_USER, base.c_str());
        Set(kLevelValue, LogLevel::kMessages);
        Set(kModeValue, LogMode::kFile);
        SetFolder(folder.Path());
        // Replaces the type as well as the data of a baseline value, which the fixture's Set
        // cannot do because it writes only DWORDs.
        ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, settingsKey.c_str(), c.value, c.type, c.data.data(),
                                  static_cast<DWORD>(c.data.size())),
                  ERROR_SUCCESS);
        Logger* logger = Make();
        EXPECT_EQ(LogTestAccess::Settings(*logger).level, c.level);
        EXPECT_EQ(LogTestAccess::Settings(*logger).mode, c.mode);
        EXPECT_EQ(LogTestAccess::Settings(*logger).rotationCount, c.rotation);
        EXPECT_EQ(LogTestAccess::Settings(*logger).temporary, 0u);
        LogTestAccess::SaveSettings(*logger);
        UniqueHkey key;
        ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, settingsKey.c_str(), 0, KEY_QUERY_VALUE, key.put()),
                  ERROR_SUCCESS);
        DWORD type = REG_NONE;
        // Larger than the longest data in the table, 8 bytes. The query takes the capacity in size
        // and returns the length there, and the resize below trims the filler so whole vectors can
        // be compared.
        std::vector<BYTE> stored(16, 0xbd);
        DWORD size = static_cast<DWORD>(stored.size());
        ASSERT_EQ(RegQueryValueExW(key.get(), c.value, nullptr, &type, stored.data(), &size), ERROR_SUCCESS);
        EXPECT_EQ(type, c.type);
        stored.resize(size);
        EXPECT_EQ(stored, c.data);
        loggers.clear();
    }
}

TEST(LogSettingTableTest, TheTableNamesEveryDwordSettingAndSaysWhatAValueOutOfRangeBecomes)
{
    for (const wchar_t* name :
         {kLevelValue, kModeValue, kRotationValue, kSizeValue, kTemporaryValue, kStartValue})
    {
        SCOPED_TRACE(::testing::Message() << "value " << static_cast<int>(name[0]));
        ASSERT_NE(FindLogSetting(name), nullptr);
        EXPECT_EQ(FindLogSetting(name)->valueName, name);
    }
    // Lookup goes by the text of the name, so a lower-case literal leads to the same entry. The
    // folder is a string setting and has no entry, and a null name yields null.
    EXPECT_EQ(FindLogSetting(L"level"), FindLogSetting(kLevelValue));
    EXPECT_EQ(FindLogSetting(kFolderValue), nullptr);
    EXPECT_EQ(FindLogSetting(nullptr), nullptr);

    struct Case
    {
        const wchar_t* name;
        DWORD stored;
        DWORD applied;
    };
    // A level out of range is replaced, not clamped: 6 becomes 0, not 5. Size 4096 passes through
    // unchanged here, because its cap applies to the converted byte count, not to the stored
    // number.
    const Case cases[] = {
        {kLevelValue, 5, 5},
        {kLevelValue, 6, 0},
        {kLevelValue, 0xFFFFFFFF, 0},
        {kModeValue, 0, 0},
        {kModeValue, 4, 3},
        {kModeValue, 0xFFFFFFFF, 3},
        {kRotationValue, 0xFFFFFFFF, 0xFFFFFFFF},
        {kSizeValue, 4096, 4096},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "stored " << c.stored);
        EXPECT_EQ(ApplyRange(*FindLogSetting(c.name), c.stored), c.applied);
    }
}

// The store alone, as a settings tool in another process uses it: no logger anywhere.
TEST_F(LogSettingsStoreTest, AStoreOfItsOwnReadsWritesBackAndSwitchesTemporaryLoggingAsTheLoggerDoes)
{
    RegDeleteTreeW(HKEY_CURRENT_USER, base.c_str());
    // With write-back off, loading, writing back and ending temporary logging must all leave the
    // emptied key without a level or mode.
    LogSettingsStore quiet(HKEY_CURRENT_USER, settingsKey, false);
    const LogSettings untouched = quiet.Load(kStartOfTime);
    quiet.WriteBack(untouched);
    quiet.EndTemporary();
    EXPECT_FALSE(Stored(kLevelValue));
    EXPECT_FALSE(Stored(kModeValue));

    LogSettingsStore store(HKEY_CURRENT_USER, SettingsKeyPath(base.c_str()), true);
    EXPECT_EQ(store.KeyPath(), settingsKey);
    const LogSettings defaults = store.Load(kStartOfTime);
    EXPECT_EQ(defaults.level, LogLevel::kOff);
    EXPECT_EQ(defaults.mode, LogMode::kBoth);
    EXPECT_EQ(defaults.rotationCount, 1);
    EXPECT_EQ(defaults.sizeLimit, 0u);
    EXPECT_EQ(defaults.startTime, 0);
    store.WriteBack(defaults);
    DWORD value = 99;
    EXPECT_TRUE(Stored(kLevelValue, &value));
    EXPECT_EQ(value, 0u);
    EXPECT_TRUE(Stored(kModeValue, &value));
    EXPECT_EQ(value, LogMode::kBoth);
    EXPECT_TRUE(Stored(kRotationValue, &value));
    EXPECT_EQ(value, 1u);
    // Unlike level, mode and rotation, a missing size is not created by writing back.
    EXPECT_FALSE(Stored(kSizeValue));

    ASSERT_TRUE(RegistryAccess().WriteString(HKEY_CURRENT_USER, settingsKey.c_str(), kSizeValue, L"5"));
    value = 0xBDBDBDBD;
    EXPECT_EQ(store.Read(kSizeValue, value), Stored::kOtherType);
    EXPECT_EQ(store.Read(L"NoSuchValue", value), Stored::kAbsent);
    // One check covers both reads above: neither a value of another type nor an absent one may
    // touch the caller's variable.
    EXPECT_EQ(value, 0xBDBDBDBDu);
    std::wstring read;
    // The folder went with the tree at the start, and writing back did not create one.
    EXPECT_FALSE(store.ReadFolder(read));
    SetFolder(folder.Path());
    EXPECT_TRUE(store.ReadFolder(read));
    EXPECT_EQ(read, folder.Path());

    // On for a day from the next load, which sets the start; off again as the end of the day does.
    store.StartTemporary(nullptr);
    // Five seconds past the fixture's usual time, so the start time can only have come from this
    // argument. The level rises to kMessages although 0 was stored before temporary logging began.
    const LogSettings temporary = store.Load(kStartOfTime + 5);
    EXPECT_EQ(temporary.level, LogLevel::kMessages);
    EXPECT_EQ(temporary.temporary, 1u);
    EXPECT_EQ(temporary.startTime, kStartOfTime + 5);
    store.WriteBack(temporary);
    EXPECT_TRUE(Stored(kStartValue, &value));
    EXPECT_EQ(value, static_cast<DWORD>(kStartOfTime + 5));
    // Removes the start and the temporary flag instead of zeroing them, and puts the level back to
    // 0.
    store.EndTemporary();
    EXPECT_FALSE(Stored(kStartValue));
    EXPECT_FALSE(Stored(kTemporaryValue));
    EXPECT_TRUE(Stored(kLevelValue, &value));
    EXPECT_EQ(value, 0u);
}

}  // namespace
