/*
 * Answers service lookups by comparing the id with the known ones, handing out the matching host
 * member if the behaviour marks it present, and reporting the outcome to the sink. Ids without a
 * context and ids with one are separate sets: PageServiceId passed to QueryService gives E_FAIL.
 */
#include "scripted_root.h"

#include "scripted_host.h"

using namespace pagebridge;

namespace scripted
{

namespace
{

// Hands out a service of the host with one count added for the caller.
template <class Service, class Object>
HRESULT HandOut(bool present, Object& object, void** out)
{
    // On refusal *out stays unwritten, so a caller that judges by *out must null it first.
    if (!present)
    {
        return E_FAIL;
    }
    // The cast to Service* must precede the conversion to void*, since the caller reads the
    // pointer back as that interface.
    object.AddRef();
    *out = static_cast<Service*>(&object);
    return S_OK;
}

}  // namespace

HRESULT ScriptedRoot::QueryService(GUID id, void** out)
{
    const HostBehaviour& behaviour = host.behaviour;
    const InterfaceId key(id);
    HRESULT result = E_FAIL;
    if (key == InterfaceId(PluginControlServiceId))
    {
        result = HandOut<PluginControlService>(behaviour.controlPresent, host.control, out);
    }
    else if (key == InterfaceId(HostCommandServiceId))
    {
        result = HandOut<HostCommandService>(behaviour.commandPresent, host.command, out);
    }
    else if (key == InterfaceId(TextServiceId))
    {
        result = HandOut<TextService>(behaviour.textPresent, host.text, out);
    }
    else if (key == InterfaceId(RequestServiceId))
    {
        result = HandOut<RequestService>(behaviour.requestPresent, host.request, out);
    }
    // Failed lookups are reported too, with false.
    host.Sink().OnQueryService(id, result == S_OK);
    return result;
}

HRESULT ScriptedRoot::QueryContextService(GUID id, void** out, uint32_t context)
{
    const HostBehaviour& behaviour = host.behaviour;
    const InterfaceId key(id);
    HRESULT result = E_FAIL;
    if (key == InterfaceId(PageServiceId))
    {
        result = HandOut<PageService>(behaviour.pagePresent, host.page, out);
    }
    else if (key == InterfaceId(ThresholdServiceId))
    {
        result = HandOut<ThresholdService>(behaviour.thresholdPresent, host.threshold, out);
    }
    // The context is only passed on here; it does not affect which object is handed out.
    host.Sink().OnQueryContextService(id, context, result == S_OK);
    return result;
}

}  // namespace scripted
