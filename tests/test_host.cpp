/*
 * Log and host are function-local statics on the heap with no destructor run; the host's
 * constructor takes the log, making it first.
 */
#include "test_host.h"

namespace testhost
{

CallLog& HostCalls()
{
    static CallLog* const log = new CallLog;
    return *log;
}

scripted::ScriptedHost& Host()
{
    return scripted::ProcessHost();
}

}  // namespace testhost

scripted::ScriptedHost& scripted::ProcessHost()
{
    static ScriptedHost* const host = [] {
        ScriptedHost* const made = new ScriptedHost(testhost::HostCalls(), HostBehaviour());
        made->HoldServices();
        return made;
    }();
    return *host;
}
