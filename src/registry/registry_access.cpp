#include "registry/registry_access.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/guard.h"
#include "base/text.h"

namespace pagebridge
{
namespace
{

// Sizes the system is offered: names of keys and values may be long, and one query size fits
// every value the enumeration shows.
constexpr DWORD kSubkeyNameCharacters = 39999;
constexpr DWORD kValueNameCharacters = 40000;
constexpr DWORD kValueDataBytes = 40000;
constexpr DWORD kPresetQueryBytes = 40000;

// The text of the buffer up to its first NUL, never past the given number of characters.
std::wstring TextUpToNul(const wchar_t* text, size_t characters)
{
    return std::wstring(text, std::find(text, text + characters, L'\0'));
}

// Creates the key and any missing keys on its path, then stores the value's bytes.
bool SetValueAt(HKEY root, const wchar_t* keyPath, const wchar_t* valueName, DWORD type, const void* data,
                DWORD bytes)
{
    UniqueHkey key;
    if (RegCreateKeyExW(root, keyPath, 0, nullptr, 0, KEY_WRITE, nullptr, key.put(), nullptr) !=
        ERROR_SUCCESS)
    {
        return false;
    }
    return RegSetValueExW(key.get(), valueName, 0, type, static_cast<const BYTE*>(data), bytes) ==
           ERROR_SUCCESS;
}

// Opens the key for queries and hands it to read; false when it does not open.
template <class Read>
bool ReadAt(HKEY root, const wchar_t* keyPath, Read read)
{
    UniqueHkey key;
    if (RegOpenKeyExW(root, keyPath, 0, KEY_QUERY_VALUE, key.put()) != ERROR_SUCCESS)
    {
        return false;
    }
    return read(key.get());
}

// One step of an enumeration: the first step opens the cursor's key, step(key, index) reads the
// entry at the index, and the step that reaches the end closes the key. Any other failure leaves
// the cursor as it is, to try the same index again.
template <class Step>
bool EnumStep(HKEY root, const wchar_t* keyPath, REGSAM access, RegistryCursor& cursor, Step step)
{
    if (!cursor.key && RegOpenKeyExW(root, keyPath, 0, access, cursor.key.put()) != ERROR_SUCCESS)
    {
        return false;
    }
    const LONG status = step(cursor.key.get(), cursor.index);
    if (status == ERROR_NO_MORE_ITEMS)
    {
        cursor.key.reset();
        return false;
    }
    if (status != ERROR_SUCCESS)
    {
        return false;
    }
    ++cursor.index;
    return true;
}

}  // namespace

bool RegistryAccess::WriteDword(HKEY root, const wchar_t* keyPath, const wchar_t* valueName, DWORD value)
{
    return SetValueAt(root, keyPath, valueName, REG_DWORD, &value, sizeof value);
}

bool RegistryAccess::WriteString(HKEY root, const wchar_t* keyPath, const wchar_t* valueName,
                                 std::wstring text)
{
    // The characters and their terminating NUL.
    const DWORD bytes = static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));
    return SetValueAt(root, keyPath, valueName, REG_SZ, text.c_str(), bytes);
}

bool RegistryAccess::ReadDword(HKEY key, const wchar_t* valueName, DWORD& value)
{
    // A shorter stored value keeps the preset's remaining bytes; a longer one fails.
    DWORD data = 0xFFFFFFFF;
    DWORD size = sizeof data;
    if (RegQueryValueExW(key, valueName, nullptr, nullptr, reinterpret_cast<BYTE*>(&data), &size) !=
        ERROR_SUCCESS)
    {
        return false;
    }
    value = data;
    return true;
}

bool RegistryAccess::ReadString(HKEY key, const wchar_t* valueName, std::wstring& text)
{
    return Guarded(false, [&] {
        DWORD size = kPresetQueryBytes;
        RegQueryValueExW(key, valueName, nullptr, nullptr, nullptr, &size);
        // Two zero bytes beyond the value end a text stored without its terminator. The buffer
        // is whole characters, with room for an odd byte count.
        std::vector<wchar_t> buffer((size_t{size} + 2 + 1) / sizeof(wchar_t), L'\0');
        if (RegQueryValueExW(key, valueName, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer.data()),
                             &size) != ERROR_SUCCESS)
        {
            return false;
        }
        text = TextUpToNul(buffer.data(), buffer.size());
        return true;
    });
}

// Both read through the table, as callers that open the key themselves do.
bool RegistryAccess::ReadDwordAt(HKEY root, const wchar_t* keyPath, const wchar_t* valueName, DWORD& value)
{
    return ReadAt(root, keyPath, [&](HKEY key) { return ReadDword(key, valueName, value); });
}

bool RegistryAccess::ReadStringAt(HKEY root, const wchar_t* keyPath, const wchar_t* valueName,
                                  std::wstring& text)
{
    return ReadAt(root, keyPath, [&](HKEY key) { return ReadString(key, valueName, text); });
}

bool RegistryAccess::EnumSubkeys(HKEY root, const wchar_t* keyPath, RegistryCursor& cursor,
                                 std::wstring& name)
{
    return Guarded(false, [&] {
        std::vector<wchar_t> scratch(kSubkeyNameCharacters + 1, L'\0');
        return EnumStep(root, keyPath, KEY_ENUMERATE_SUB_KEYS, cursor, [&](HKEY key, DWORD index) {
            const LONG status = RegEnumKeyW(key, index, scratch.data(), kSubkeyNameCharacters);
            if (status == ERROR_SUCCESS)
            {
                name = TextUpToNul(scratch.data(), scratch.size());
            }
            return status;
        });
    });
}

bool RegistryAccess::EnumValues(HKEY root, const wchar_t* keyPath, RegistryCursor& cursor, std::wstring& name,
                                std::wstring& valueText)
{
    return Guarded(false, [&] {
        std::vector<wchar_t> nameScratch(kValueNameCharacters + 1, L'\0');
        std::vector<BYTE> data(kValueDataBytes, 0);
        return EnumStep(root, keyPath, KEY_QUERY_VALUE, cursor, [&](HKEY key, DWORD index) {
            DWORD nameLength = kValueNameCharacters;
            DWORD type = REG_NONE;
            DWORD dataSize = kValueDataBytes;
            const LONG status = RegEnumValueW(key, index, nameScratch.data(), &nameLength, nullptr, &type,
                                              data.data(), &dataSize);
            if (status != ERROR_SUCCESS)
            {
                return status;
            }
            std::wstring text;
            if (dataSize != 0)
            {
                if (type == REG_SZ)
                {
                    text = TextUpToNul(reinterpret_cast<const wchar_t*>(data.data()),
                                       dataSize / sizeof(wchar_t));
                }
                else if (type == REG_DWORD)
                {
                    // The scratch is zero-filled, so a short value reads as its low bytes.
                    DWORD number = 0;
                    std::memcpy(&number, data.data(), sizeof number);
                    FormatString(text, L"%lu", static_cast<unsigned long>(number));
                }
            }
            name.assign(nameScratch.data(), nameLength);
            valueText = std::move(text);
            return status;
        });
    });
}

void RegistryAccess::DeleteValue(HKEY root, const wchar_t* keyPath, const wchar_t* valueName)
{
    UniqueHkey key;
    if (RegOpenKeyExW(root, keyPath, 0, KEY_ALL_ACCESS, key.put()) == ERROR_SUCCESS)
    {
        RegDeleteValueW(key.get(), valueName);
    }
}

LONG RegistryAccess::ReadDefaultValue(HKEY root, const wchar_t* keyPath, wchar_t* buffer, size_t capacity)
{
    UniqueHkey key;
    const LONG opened = RegOpenKeyExW(root, keyPath, 0, KEY_QUERY_VALUE, key.put());
    if (opened != ERROR_SUCCESS)
    {
        return opened;
    }
    // A read that fails, or finds no memory for its scratch, leaves the text empty.
    const std::wstring text = Guarded(std::wstring(), [&] {
        LONG size = static_cast<LONG>(kPresetQueryBytes);
        RegQueryValueW(key.get(), nullptr, nullptr, &size);
        std::vector<wchar_t> scratch(static_cast<size_t>(std::max<LONG>(size, 0)) + 2, L'\0');
        LONG readSize = static_cast<LONG>(scratch.size() * sizeof(wchar_t));
        if (RegQueryValueW(key.get(), nullptr, scratch.data(), &readSize) != ERROR_SUCCESS)
        {
            return std::wstring();
        }
        return TextUpToNul(scratch.data(), scratch.size());
    });
    if (buffer != nullptr && capacity != 0)
    {
        const size_t kept = std::min(text.size(), capacity - 1);
        std::wmemcpy(buffer, text.data(), kept);
        buffer[kept] = L'\0';
    }
    return ERROR_SUCCESS;
}

}  // namespace pagebridge
