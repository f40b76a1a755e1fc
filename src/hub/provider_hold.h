// ProviderHold: one hold on a ProviderRecord, given back when it goes (see provider_record.h).
// Taken by a lookup under the registry's lock, or handed the registry's own hold by an
// unregistration; either way it goes once no lock is held, since the last hold releases the
// provider.
//
// Threading: one owner at a time; move to hand over.
#pragma once

#include <utility>

#include "hub/provider_record.h"

namespace pagebridge::hub
{

class ProviderHold
{
public:
    ProviderHold() = default;
    // Takes over one hold that held carries.
    explicit ProviderHold(ProviderRecord* held) : record(held) {}
    ProviderHold(ProviderHold&& other) noexcept : record(std::exchange(other.record, nullptr)) {}
    ProviderHold& operator=(ProviderHold&& other) noexcept
    {
        std::swap(record, other.record);
        return *this;
    }
    ~ProviderHold()
    {
        if (record != nullptr)
        {
            record->Drop();
        }
    }

    InterfaceTable* Get() const { return record == nullptr ? nullptr : record->Provider(); }
    InterfaceTable* operator->() const { return Get(); }
    explicit operator bool() const { return Get() != nullptr; }

private:
    ProviderRecord* record = nullptr;
};

}  // namespace pagebridge::hub
