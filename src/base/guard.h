// Guarded: the one place where an exception becomes a result.
//
// Nothing throws across a module or interface boundary. Each operation that may meet an
// exception (an allocation of a container, a foreign object's code) runs its body through
// Guarded with the result the operation reports when anything escapes; the body itself stays
// free of try blocks.
#pragma once

#include <type_traits>
#include <utility>

namespace pagebridge
{

// Returns body(), or fallback if body throws anything.
template <class Result, class Body>
Result Guarded(Result fallback, Body&& body) noexcept
{
    try
    {
        return std::forward<Body>(body)();
    }
    catch (...)
    {
        return fallback;
    }
}

// Runs body and discards whatever it throws.
template <class Body>
void GuardedVoid(Body&& body) noexcept
{
    try
    {
        std::forward<Body>(body)();
    }
    catch (...)
    {}
}

}  // namespace pagebridge
