// ForeignRef: a counted reference to another module's object, given back when it goes. What the
// object's Release throws is discarded, so a holder may go anywhere, destructors included.
//
// Lifetime: owns the one count it was given. Threading: one owner at a time; move to hand over.
#pragma once

#include <utility>

#include "base/guard.h"
#include "pagebridge/object_model.h"

namespace pagebridge::hub
{

template <class T>
class ForeignRef
{
public:
    ForeignRef() = default;
    // Takes over the count that counted carries.
    explicit ForeignRef(T* counted) : object(counted) {}
    ForeignRef(ForeignRef&& other) noexcept : object(std::exchange(other.object, nullptr)) {}
    ForeignRef& operator=(ForeignRef&& other) noexcept
    {
        std::swap(object, other.object);
        return *this;
    }
    ~ForeignRef() { Reset(); }

    void Reset() noexcept
    {
        T* const counted = std::exchange(object, nullptr);
        if (counted != nullptr && IsLive(counted))
        {
            GuardedVoid([counted] { counted->Release(); });
        }
    }
    T* Get() const { return object != nullptr && IsLive(object) ? object : nullptr; }
    T* operator->() const { return Get(); }
    explicit operator bool() const { return Get() != nullptr; }

private:
    T* object = nullptr;
};

}  // namespace pagebridge::hub
