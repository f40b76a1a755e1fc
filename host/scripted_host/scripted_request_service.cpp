/*
 * Stores each request text before reporting it to the sink, then answers S_OK.
 */
#include "scripted_request_service.h"

#include "scripted_host.h"

namespace scripted
{

HRESULT ScriptedRequestService::SubmitRequest(const wchar_t* text)
{
    requests.push_back(text);
    host.Sink().OnSubmitRequest(text);
    return S_OK;
}

}  // namespace scripted
