#include "registry/registry_access.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "registry/format_string.h"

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

}  // namespace

bool RegistryAccess::WriteDword(HKEY root, const wchar_t* keyPath, const wchar_t* valueName, DWORD value)
{
    UniqueHkey key;
    if (RegCreateKeyExW(root, keyPath, 0, nullptr, 0, KEY_WRITE, nullptr, key.put(), nullptr) !=
        ERROR_SUCCESS)
    {
        return false;
    }
    return RegSetValueExW(key.get(), valueName, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                          sizeof value) == ERROR_SUCCESS;
}

bool RegistryAccess::WriteString(HKEY root, const wchar_t* keyPath, const wchar_t* valueName,
                                 std::wstring text)
{
    UniqueHkey key;
    if (RegCreateKeyExW(root, keyPath, 0, nullptr, 0, KEY_WRITE, nullptr, key.put(), nullptr) !=
        ERROR_SUCCESS)
    {
        return false;
    }
    const DWORD bytes = static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));
    return RegSetValueExW(key.get(), valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          bytes) == ERROR_SUCCESS;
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
    try
    {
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
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
}

bool RegistryAccess::ReadDwordAt(HKEY root, const wchar_t* keyPath, const wchar_t* valueName, DWORD& value)
{
    UniqueHkey key;
    if (RegOpenKeyExW(root, keyPath, 0, KEY_QUERY_VALUE, key.put()) != ERROR_SUCCESS)
    {
        return false;
    }
    return ReadDword(key.get(), valueName, value);
}

bool RegistryAccess::ReadStringAt(HKEY root, const wchar_t* keyPath, const wchar_t* valueName,
                                  std::wstring& text)
{
    UniqueHkey key;
    if (RegOpenKeyExW(root, keyPath, 0, KEY_QUERY_VALUE, key.put()) != ERROR_SUCCESS)
    {
        return false;
    }
    return ReadString(key.get(), valueName, text);
}

bool RegistryAccess::EnumSubkeys(HKEY root, const wchar_t* keyPath, RegistryCursor& cursor,
                                 std::wstring& name)
{
    try
    {
        std::vector<wchar_t> scratch(kSubkeyNameCharacters + 1, L'\0');
        if (!cursor.key &&
            RegOpenKeyExW(root, keyPath, 0, KEY_ENUMERATE_SUB_KEYS, cursor.key.put()) != ERROR_SUCCESS)
        {
            return false;
        }
        const LONG status =
            RegEnumKeyW(cursor.key.get(), cursor.index, scratch.data(), kSubkeyNameCharacters);
        if (status == ERROR_NO_MORE_ITEMS)
        {
            cursor.key.reset();
            return false;
        }
        if (status != ERROR_SUCCESS)
        {
            return false;
        }
        name = TextUpToNul(scratch.data(), scratch.size());
        ++cursor.index;
        return true;
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
}

bool RegistryAccess::EnumValues(HKEY root, const wchar_t* keyPath, RegistryCursor& cursor, std::wstring& name,
                                std::wstring& valueText)
{
    try
    {
        std::vector<wchar_t> nameScratch(kValueNameCharacters + 1, L'\0');
        std::vector<BYTE> data(kValueDataBytes, 0);
        if (!cursor.key &&
            RegOpenKeyExW(root, keyPath, 0, KEY_QUERY_VALUE, cursor.key.put()) != ERROR_SUCCESS)
        {
            return false;
        }
        DWORD nameLength = kValueNameCharacters;
        DWORD type = REG_NONE;
        DWORD dataSize = kValueDataBytes;
        const LONG status = RegEnumValueW(cursor.key.get(), cursor.index, nameScratch.data(), &nameLength,
                                          nullptr, &type, data.data(), &dataSize);
        if (status == ERROR_NO_MORE_ITEMS)
        {
            cursor.key.reset();
            return false;
        }
        if (status != ERROR_SUCCESS)
        {
            return false;
        }

        std::wstring text;
        if (dataSize != 0)
        {
            if (type == REG_SZ)
            {
                text = TextUpToNul(reinterpret_cast<const wchar_t*>(data.data()), dataSize / sizeof(wchar_t));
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
        ++cursor.index;
        return true;
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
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
    std::wstring text;
    try
    {
        LONG size = static_cast<LONG>(kPresetQueryBytes);
        RegQueryValueW(key.get(), nullptr, nullptr, &size);
        std::vector<wchar_t> scratch(static_cast<size_t>(std::max<LONG>(size, 0)) + 2, L'\0');
        LONG readSize = static_cast<LONG>(scratch.size() * sizeof(wchar_t));
        if (RegQueryValueW(key.get(), nullptr, scratch.data(), &readSize) == ERROR_SUCCESS)
        {
            text = TextUpToNul(scratch.data(), scratch.size());
        }
    }
    catch (const std::bad_alloc&)
    {
        text.clear();
    }
    if (buffer != nullptr && capacity != 0)
    {
        const size_t kept = std::min(text.size(), capacity - 1);
        std::wmemcpy(buffer, text.data(), kept);
        buffer[kept] = L'\0';
    }
    return ERROR_SUCCESS;
}

}  // namespace pagebridge
