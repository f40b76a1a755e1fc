/*
 * Writes the behaviour's request template into the caller's buffer through WriteText, then gives
 * the sink the key, capacity, result and written text.
 */
#include "scripted_text_service.h"

#include <string>

#include "host_text.h"
#include "scripted_host.h"

namespace scripted
{

HRESULT ScriptedTextService::GetText(const wchar_t* key, wchar_t* buffer, uint32_t capacity)
{
    std::wstring written;
    const HRESULT result =
        WriteText(host.behaviour.requestTemplate, host.behaviour.fillBuffers, buffer, capacity, &written);
    host.Sink().OnGetText(key, capacity, result, written);
    return result;
}

}  // namespace scripted
