/*
 * Defines the session that the cases share, reads the count from the logger's fields and does the
 * final clean-up.
 */
#include "session.h"

#include "abi_host.h"
#include "harness.h"

namespace logabi
{

Session session;

LONG Session::Count() const
{
    return abihost::FieldsOf(logger)->refCount;
}

void Session::End()
{
    if (logger != nullptr)
    {
        releaseLogger(logger);
        logger = nullptr;
    }
    place.Remove();
}

}  // namespace logabi
