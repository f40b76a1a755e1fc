// What the scripted host answers: which services it offers, what each of them says, how it counts
// the module it registers, and the faults of a misbehaving host. A program sets it before the
// plug-in runs (the reference host from its command line, a test per case through Reset).
#pragma once

#include <cstdint>
#include <string>

namespace scripted
{

// What the command service does with counts on the module it is asked to register.
enum class PluginCounting
{
    kEachRegistration,   // keeps one count per registration
    kFirstRegistration,  // keeps one count in all, taken at the first registration
    kNone,               // never counts the module
    kCountAndRelease,    // counts it and gives the count back within each registration
};

struct HostBehaviour
{
    bool rootNull = false;       // AcquireHostRoot fills in nothing
    bool rootNotLive = false;    // the root's signature is cleared
    bool controlPresent = true;  // PluginControlService is offered
    bool blocked = false;        // IsBlocked reports the module
    bool refuseHandler = false;  // AddHandler returns E_FAIL
    bool commandPresent = true;  // HostCommandService is offered
    PluginCounting counting = PluginCounting::kEachRegistration;
    bool setsCookies = false;  // each registration fills the cookie with a number of its own
    bool commandDiesInFirstRegistration = false;  // the command service stops being live inside it
    uint32_t active = 1;                          // what IsActive answers
    uint32_t currentContext = 42;  // what GetCurrentContext answers; SetCurrentContext changes it

    // The page of every context, and the other services of the command.
    bool pagePresent = true;
    std::wstring itemName = L"index.html";
    std::wstring address = L"http://example.test/page";
    std::wstring fullAddress = L"http://example.test/page?full=1";
    uint32_t mode = 3;
    bool fillBuffers = false;  // every text service writes its buffer to the brim, without a NUL (BrimText)
    bool thresholdPresent = true;
    int64_t threshold = 50;
    bool textPresent = true;
    std::wstring requestTemplate = L"Template text";  // what TextService answers for any key
    bool requestPresent = true;
};

}  // namespace scripted
