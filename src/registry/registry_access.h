// RegistryAccess: typed reads, writes, enumeration and deletion of registry values.
//
// Stateless: create one on the stack for a series of calls. Every key an operation opens is
// closed before it returns, except the key of an enumeration cursor, which belongs to the caller
// and is closed when the enumeration ends or the cursor is destroyed. Any thread may use its own
// instance. Out arguments change only on success. Nothing is traced and nothing throws.
#pragma once

#include <windows.h>

#include <string>

#include "base/unique_handle.h"

namespace pagebridge
{

// Position of an enumeration: the key, opened by the first step, and the next index.
struct RegistryCursor
{
    UniqueHkey key;
    DWORD index = 0;
};

class RegistryAccess
{
public:
    // Creates the key and any missing keys on its path, then stores the value.
    virtual bool WriteDword(HKEY root, const wchar_t* keyPath, const wchar_t* valueName, DWORD value);
    virtual bool WriteString(HKEY root, const wchar_t* keyPath, const wchar_t* valueName, std::wstring text);

    // Callers that opened the key themselves reach these two through the table, so a derived
    // class sees every read. The stored type is not looked at.
    virtual bool ReadDword(HKEY key, const wchar_t* valueName, DWORD& value);
    virtual bool ReadString(HKEY key, const wchar_t* valueName, std::wstring& text);

    bool ReadDwordAt(HKEY root, const wchar_t* keyPath, const wchar_t* valueName, DWORD& value);
    bool ReadStringAt(HKEY root, const wchar_t* keyPath, const wchar_t* valueName, std::wstring& text);

    // One step each: true when an entry was delivered. The step that reaches the end closes the
    // cursor's key; a step that fails otherwise leaves it open, to try the same index again.
    bool EnumSubkeys(HKEY root, const wchar_t* keyPath, RegistryCursor& cursor, std::wstring& name);
    bool EnumValues(HKEY root, const wchar_t* keyPath, RegistryCursor& cursor, std::wstring& name,
                    std::wstring& valueText);

    // A key that does not open is skipped.
    void DeleteValue(HKEY root, const wchar_t* keyPath, const wchar_t* valueName);

    // Copies the key's default value into the buffer, cut to capacity characters with its
    // terminator. Returns the Windows error of opening the key, 0 on success.
    LONG ReadDefaultValue(HKEY root, const wchar_t* keyPath, wchar_t* buffer, size_t capacity);
};

}  // namespace pagebridge
