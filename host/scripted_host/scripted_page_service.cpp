/*
 * Serves the page's texts and mode from the host's behaviour, whichever context is current. The
 * three text methods differ only in the string and method name they pass to Answer, which writes
 * the buffer and reports the outcome.
 */
#include "scripted_page_service.h"

#include "host_text.h"
#include "scripted_host.h"

namespace scripted
{

HRESULT ScriptedPageService::GetItemName(wchar_t* buffer, uint32_t capacity)
{
    return Answer("GetItemName", host.behaviour.itemName, buffer, capacity);
}

HRESULT ScriptedPageService::GetFullAddress(wchar_t* buffer, uint32_t capacity)
{
    return Answer("GetFullAddress", host.behaviour.fullAddress, buffer, capacity);
}

HRESULT ScriptedPageService::GetAddress(wchar_t* buffer, uint32_t capacity)
{
    return Answer("GetAddress", host.behaviour.address, buffer, capacity);
}

uint32_t ScriptedPageService::GetMode()
{
    const uint32_t mode = host.behaviour.mode;
    host.Sink().OnGetMode(mode);
    return mode;
}

HRESULT ScriptedPageService::Answer(const char* method, const std::wstring& text, wchar_t* buffer,
                                    uint32_t capacity)
{
    std::wstring written;
    const HRESULT result = WriteText(text, host.behaviour.fillBuffers, buffer, capacity, &written);
    // Failures are reported too: a capacity of 0 reaches the sink as E_FAIL with an empty written
    // text.
    host.Sink().OnPageText(method, capacity, result, written);
    return result;
}

}  // namespace scripted
