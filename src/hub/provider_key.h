// ProviderKey: an interface id as two numbers that compare as its 16 bytes do, byte by byte in
// memory order, so that the registry's sorted lookup compares inline. A value type.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstring>

namespace pagebridge::hub
{

struct ProviderKey
{
    explicit ProviderKey(const GUID& id)
    {
        uint64_t words[2];
        std::memcpy(words, &id, sizeof words);
        high = __builtin_bswap64(words[0]);
        low = __builtin_bswap64(words[1]);
    }
    friend bool operator<(const ProviderKey& a, const ProviderKey& b)
    {
        return a.high < b.high || (a.high == b.high && a.low < b.low);
    }
    friend bool operator==(const ProviderKey& a, const ProviderKey& b)
    {
        return a.high == b.high && a.low == b.low;
    }

    uint64_t high;
    uint64_t low;
};

}  // namespace pagebridge::hub
