// The reference host's root object and services. Each prints what the plug-in asked of it and
// what it answered. The services are members of the root (StaticObject): the plug-in's counts come
// and go and never destroy them. Single-threaded, like the host.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "pagebridge/pagebridge.h"

namespace refhost
{

// What the host answers; set from the command line.
struct Options
{
    bool blocked = false;
    bool refuseHandler = false;
    bool noCommandService = false;
    std::wstring itemName = L"index.html";
    std::wstring address = L"https://example.org/index.html";
    std::wstring fullAddress = L"https://example.org/index.html?session=42&view=full";
    uint32_t mode = 3;
    bool thresholdPresent = true;
    int64_t threshold = 75;
    bool answerOk = true;
};

extern Options options;

// Prints one line of the dialogue: "  plug-in -> ...".
void Say(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string IdText(const GUID& id);

class PluginControl : public pagebridge::PluginControlService
{
public:
    HRESULT AddHandler(pagebridge::PluginHandlerInterface* handler) override;
    uint32_t IsBlocked(GUID moduleId) override;
    LONG Release() override;
    void ReleaseHandlers();

private:
    std::vector<pagebridge::PluginHandlerInterface*> handlers;
};

class HostCommands : public pagebridge::HostCommandService
{
public:
    uint32_t GetHostVersion() override { return 1; }
    uint32_t RegisterPlugin(uint32_t code, pagebridge::PluginInterface* plugin, uint32_t* cookie) override;
    uint32_t UnregisterPlugin(uint32_t) override { return 0; }
    uint32_t RegisterPluginEx(uint32_t code, pagebridge::PluginInterface* plugin, uint32_t* cookie) override;
    uint32_t IsActive() override;
    HRESULT SetCurrentContext(uint32_t value) override;
    HRESULT GetCurrentContext(uint32_t* value) override;
    LONG Release() override;

    pagebridge::PluginInterface* Plugin() const { return plugins.empty() ? nullptr : plugins.front(); }
    void ReleasePlugins();

private:
    uint32_t Register(const char* method, uint32_t code, pagebridge::PluginInterface* plugin,
                      uint32_t* cookie);

    std::vector<pagebridge::PluginInterface*> plugins;
    uint32_t context = 1;
};

class Page : public pagebridge::PageService
{
public:
    HRESULT GetItemName(wchar_t* buffer, uint32_t capacity) override;
    HRESULT GetFullAddress(wchar_t* buffer, uint32_t capacity) override;
    HRESULT GetAddress(wchar_t* buffer, uint32_t capacity) override;
    uint32_t GetMode() override;
};

class Threshold : public pagebridge::ThresholdService
{
public:
    int64_t GetValue() override;
};

class Texts : public pagebridge::TextService
{
public:
    HRESULT GetText(const wchar_t* key, wchar_t* buffer, uint32_t capacity) override;
};

class Requests : public pagebridge::RequestService
{
public:
    HRESULT SubmitRequest(const wchar_t* text) override;
};

class Root : public pagebridge::HostRoot
{
public:
    HRESULT QueryService(GUID id, void** out) override;
    HRESULT QueryContextService(GUID id, void** out, uint32_t context) override;

    // The services live as long as the root: the plug-in's counts never destroy them.
    pagebridge::StaticObject<PluginControl> control;
    pagebridge::StaticObject<HostCommands> commands;
    pagebridge::StaticObject<Page> page;
    pagebridge::StaticObject<Threshold> threshold;
    pagebridge::StaticObject<Texts> texts;
    pagebridge::StaticObject<Requests> requests;
};

}  // namespace refhost
