// What every part of the hub's conformance host shares: the DLL's two exports, ids made for one
// case, the names journals are read back with, and the checks that compare whole sequences.
//
// The host's main thread owns the names; the exports and NewId may be called from any thread.
#pragma once

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "abi_check.h"
#include "hub_abi_support.h"
// Only to reach the hub's SignedObject, a virtual base, the way the Microsoft ABI lays it out.
#include "pagebridge/event_hub.h"

namespace hubabi
{

using Lines = std::vector<std::string>;
using CountList = std::vector<LONG>;

// Generous but below a case's limit: the first windows of a fresh prefix can take seconds to appear.
inline constexpr DWORD kTimeout = 25000;
// Windows record the messages from kFirstMessage up to, not including, kMarker. The journal and
// delivery lines spell kMessage as 0x8101.
inline constexpr UINT kFirstMessage = WM_APP + 0x100;
inline constexpr UINT kMessage = WM_APP + 0x101;
inline constexpr UINT kMarker = WM_APP + 0x3FFF;
inline void* const kSentinel = reinterpret_cast<void*>(0xbdbdbdbd);
// A handle no window has: whether a handle is a window is for the EventSource to judge.
inline const HWND kNoWindow = reinterpret_cast<HWND>(0x0badf00c);

// Providers that answer for their id but have no EventSource, and the other way round.
inline constexpr uint32_t kWithoutEventSource = kAnswersService | kRecords;
inline constexpr uint32_t kWithoutService = kAnswersEventSource | kRecords;

// pagebridge.dll and its exports, loaded by main before any case runs.
extern HMODULE library;
extern pagebridge::AcquireEventHubFunction acquireHub;
extern pagebridge::ReleaseEventHubFunction releaseHub;

// An id no other row of the process has used.
GUID NewId();

HubSlots* Slots(pagebridge::EventHub* hub);
const SignedObjectFields& FieldsOf(pagebridge::EventHub* hub);

// ---- Names: journals spell subjects as @XXXXXXXX; the host reads them back as L0, W1.

void Name(const void* subject, std::string name);
std::string NameOf(const void* subject);
// The line with every @XXXXXXXX that names a subject replaced by its name.
std::string Rename(const std::string& line);
// libc++'s to_string lives in its compiled library, which this build does not have.
std::string Numbered(const std::string& prefix, size_t number);

std::string Join(const Lines& lines, const char* separator = " | ");
std::string Join(const CountList& counts);

template <class T>
bool CheckSame(const T& actual, const T& expected, const char* text, const char* file, int line)
{
    const bool ok = actual == expected;
    if (!abitest::Check(ok, text, file, line))
    {
        std::printf("         expected [%s]\n         got      [%s]\n", Join(expected).c_str(),
                    Join(actual).c_str());
        std::fflush(stdout);
    }
    return ok;
}

// A sequence of calls or deliveries compared as one line: "QueryInterface EventSource; AddListener L0".
bool CheckCalls(const Lines& actual, const char* expected, const char* text, const char* file, int line);

// The table row the main thread is in, for the report of a crash.
extern const char* currentRow;

}  // namespace hubabi

#define CHECK_LINES(actual, ...) \
    ::hubabi::CheckSame<::hubabi::Lines>((actual), ::hubabi::Lines __VA_ARGS__, #actual, __FILE__, __LINE__)
#define CHECK_COUNTS(actual, ...)                                                                          \
    ::hubabi::CheckSame<::hubabi::CountList>((actual), ::hubabi::CountList __VA_ARGS__, #actual, __FILE__, \
                                             __LINE__)
#define CHECK_SAME(actual, expected) ::hubabi::CheckSame((actual), (expected), #actual, __FILE__, __LINE__)
#define CHECK_CALLS(actual, expected) ::hubabi::CheckCalls((actual), (expected), #actual, __FILE__, __LINE__)
