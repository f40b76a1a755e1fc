// InterfaceId: the 16-byte identifier of an interface, a host service or an event topic.
//
// The identifier bytes have the layout of the Windows GUID. Across interfaces the bytes travel
// by value as a GUID (this class carries a virtual destructor and a text buffer, so it is not
// those 16 bytes itself). Copies take the 16 identifier bytes only. Not thread-safe: Text()
// writes the object's own buffer.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <cwchar>

#include "pagebridge/platform.h"

namespace pagebridge
{

class InterfaceId
{
public:
    // Room for the braced text form and its terminator.
    static constexpr size_t kTextLength = 64;

    unsigned long Data1 = 0;
    unsigned short Data2 = 0;
    unsigned short Data3 = 0;
    unsigned char Data4[8] = {};
    wchar_t text[kTextLength] = {};

    InterfaceId() = default;
    InterfaceId(const GUID& id) { std::memcpy(&Data1, &id, sizeof(GUID)); }
    InterfaceId(const InterfaceId& other) { std::memcpy(&Data1, &other.Data1, sizeof(GUID)); }
    InterfaceId& operator=(const InterfaceId& other)
    {
        std::memmove(&Data1, &other.Data1, sizeof(GUID));
        text[0] = L'\0';
        return *this;
    }
    virtual ~InterfaceId() = default;

    // The 16 identifier bytes, as they cross an interface.
    GUID Guid() const
    {
        GUID id;
        std::memcpy(&id, &Data1, sizeof(GUID));
        return id;
    }
    operator GUID() const { return Guid(); }

    // Formats the identifier into this object's buffer; valid until the next call or destruction.
    const wchar_t* Text()
    {
        swprintf(text, kTextLength, L"{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", Data1,
                 static_cast<unsigned>(Data2), static_cast<unsigned>(Data3), Data4[0], Data4[1], Data4[2],
                 Data4[3], Data4[4], Data4[5], Data4[6], Data4[7]);
        return text;
    }

    // Byte-wise order of the identifier bytes as stored in memory, not numeric order of Data1.
    friend bool operator<(const InterfaceId& a, const InterfaceId& b)
    {
        return std::memcmp(&a.Data1, &b.Data1, sizeof(GUID)) < 0;
    }
    friend bool operator==(const InterfaceId& a, const InterfaceId& b)
    {
        return std::memcmp(&a.Data1, &b.Data1, sizeof(GUID)) == 0;
    }
};

static_assert(sizeof(GUID) == 16, "GUID is 16 bytes");

}  // namespace pagebridge
