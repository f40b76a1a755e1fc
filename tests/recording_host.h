// The recording host: the test executable plays the host of the plug-in.
//
// The executable exports AcquireHostRoot and ReleaseHostRoot; the root and its services record
// every call the plug-in makes into one call log, and behave as the test's HostBehaviour says.
// Services start with one count of the host's own, so after a balanced run their count is 1.
#pragma once

#include <windows.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "pagebridge/pagebridge.h"

namespace testhost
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
    bool commandDiesInFirstRegistration = false;  // the command service stops being live inside it
    uint32_t active = 1;                          // what IsActive answers
    uint32_t currentContext = 42;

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
    std::wstring requestTemplate = L"Template text";
    bool requestPresent = true;
};

// A thread-safe list of the calls seen, in order.
class CallLog
{
public:
    void Add(std::string call);
    std::vector<std::string> Take();

private:
    std::mutex mutex;
    std::vector<std::string> calls;
};

struct Registration
{
    std::string method;
    uint32_t code;
    pagebridge::PluginInterface* plugin;
    uint32_t* cookie;
    bool liveOnArrival;  // IsLive of the plug-in when the registration came in
    LONG countSeen;      // what the host's AddRef answered, 0 when it did not count
    bool held;           // the host keeps that count until Reset
};

// What a plug-in must read from a buffer of the given capacity that a host with fillBuffers set
// wrote: the text, padded in front to capacity - 1 characters. The host puts a mark that is no
// NUL into the last character, so a reader that does not cut there sees the mark and more.
std::wstring BrimText(const std::wstring& text, uint32_t capacity);
inline constexpr wchar_t kBrimMark = L'#';

// A readable name for the ids the plug-in uses, or the id's text.
std::string IdName(const GUID& id);

class RecordingControlService : public pagebridge::PluginControlService
{
public:
    HRESULT AddHandler(pagebridge::PluginHandlerInterface* handler) override;
    uint32_t IsBlocked(GUID moduleId) override;
    LONG Release() override;
    LONG Count() const { return refCount; }

    std::vector<pagebridge::PluginHandlerInterface*> handlers;  // each holds one count
};

class RecordingCommandService : public pagebridge::HostCommandService
{
public:
    uint32_t GetHostVersion() override { return 1; }
    uint32_t RegisterPlugin(uint32_t code, pagebridge::PluginInterface* plugin, uint32_t* cookie) override;
    uint32_t UnregisterPlugin(uint32_t) override { return 0; }
    uint32_t RegisterPluginEx(uint32_t code, pagebridge::PluginInterface* plugin, uint32_t* cookie) override;
    uint32_t IsActive() override;
    HRESULT SetCurrentContext(uint32_t) override { return S_OK; }
    HRESULT GetCurrentContext(uint32_t* context) override;
    LONG Release() override;
    LONG Count() const { return refCount; }
    // Brings a service that died back to life with the host's own count alone: holders drop the
    // counts they had on a dead object without calling it.
    void Revive();

    std::vector<Registration> registrations;

private:
    uint32_t Record(const char* method, uint32_t code, pagebridge::PluginInterface* plugin, uint32_t* cookie);
};

class RecordingPageService : public pagebridge::PageService
{
public:
    HRESULT GetItemName(wchar_t* buffer, uint32_t capacity) override;
    HRESULT GetFullAddress(wchar_t* buffer, uint32_t capacity) override;
    HRESULT GetAddress(wchar_t* buffer, uint32_t capacity) override;
    uint32_t GetMode() override;
};

class RecordingThresholdService : public pagebridge::ThresholdService
{
public:
    int64_t GetValue() override;
};

class RecordingTextService : public pagebridge::TextService
{
public:
    HRESULT GetText(const wchar_t* key, wchar_t* buffer, uint32_t capacity) override;
};

class RecordingRequestService : public pagebridge::RequestService
{
public:
    HRESULT SubmitRequest(const wchar_t* text) override;
    std::vector<std::wstring> requests;
};

class RecordingRoot : public pagebridge::HostRoot
{
public:
    HRESULT QueryService(GUID id, void** out) override;
    HRESULT QueryContextService(GUID id, void** out, uint32_t context) override;
    void SetLive(bool isLive) { live = isLive ? 1 : 0; }
};

// The one host of the process. Reset gives back everything the plug-in left with the host.
class RecordingHost
{
public:
    static RecordingHost& Instance();

    void Reset(const HostBehaviour& newBehaviour = HostBehaviour());

    HostBehaviour behaviour;
    CallLog log;
    RecordingRoot root;
    RecordingControlService* control = nullptr;
    RecordingCommandService* command = nullptr;
    RecordingPageService* page = nullptr;
    RecordingThresholdService* threshold = nullptr;
    RecordingTextService* text = nullptr;
    RecordingRequestService* request = nullptr;

private:
    RecordingHost();
    void ReleaseHeld();
};

}  // namespace testhost
