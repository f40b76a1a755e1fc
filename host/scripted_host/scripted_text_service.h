// The scripted host's TextService: the request template of the host's behaviour for any key,
// written as host_text.h describes.
#pragma once

#include <windows.h>

#include <cstdint>

#include "pagebridge/pagebridge.h"

namespace scripted
{

class ScriptedHost;

class ScriptedTextService : public pagebridge::TextService
{
public:
    explicit ScriptedTextService(ScriptedHost& host) : host(host) {}

    HRESULT GetText(const wchar_t* key, wchar_t* buffer, uint32_t capacity) override;

private:
    ScriptedHost& host;
};

}  // namespace scripted
