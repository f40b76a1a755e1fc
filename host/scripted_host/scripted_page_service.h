// The scripted host's PageService, the same page for every context: its item name, addresses and
// mode as the host's behaviour says, the texts written as host_text.h describes.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "pagebridge/pagebridge.h"

namespace scripted
{

class ScriptedHost;

class ScriptedPageService : public pagebridge::PageService
{
public:
    explicit ScriptedPageService(ScriptedHost& host) : host(host) {}

    HRESULT GetItemName(wchar_t* buffer, uint32_t capacity) override;
    HRESULT GetFullAddress(wchar_t* buffer, uint32_t capacity) override;
    HRESULT GetAddress(wchar_t* buffer, uint32_t capacity) override;
    uint32_t GetMode() override;

private:
    HRESULT Answer(const char* method, const std::wstring& text, wchar_t* buffer, uint32_t capacity);

    ScriptedHost& host;
};

}  // namespace scripted
