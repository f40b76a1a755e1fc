// The scripted host's RequestService: takes every request text and keeps it, in order, for the
// program to examine.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "pagebridge/pagebridge.h"

namespace scripted
{

class ScriptedHost;

class ScriptedRequestService : public pagebridge::RequestService
{
public:
    explicit ScriptedRequestService(ScriptedHost& host) : host(host) {}

    HRESULT SubmitRequest(const wchar_t* text) override;

    std::vector<std::wstring> requests;

private:
    ScriptedHost& host;
};

}  // namespace scripted
