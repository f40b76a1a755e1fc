// The interfaces a host implements for the plug-in: its root object and its services.
//
// The plug-in finds the root through the two functions the host executable exports (see
// exports.h) and asks it for each service by id, on every use; nothing is cached. Services are
// objects of the model: the root hands each out with one count added, and the plug-in gives the
// count back when it is done. Slots are the order of declaration and must not change.
#pragma once

#include <windows.h>

#include <cstdint>

#include "pagebridge/object_model.h"
#include "pagebridge/platform.h"

namespace pagebridge
{

class PluginInterface;

// The host's root object. The plug-in does not count it: it gives it back through
// ReleaseHostRoot. Result codes are ignored; only what lands in *out counts.
class HostRoot : public virtual SignedObject
{
public:
    // Stores the service's interface in *out with one count added, or leaves *out null.
    virtual HRESULT QueryService(GUID id, void** out) = 0;
    // As QueryService, for the service that belongs to the context value.
    virtual HRESULT QueryContextService(GUID id, void** out, uint32_t context) = 0;
};

// The object the plug-in hands to PluginControlService. It carries no state and no operations
// of its own; the host keeps it alive with its own counts.
class PluginHandlerInterface : public virtual ObjectBase
{};

// PluginControlServiceId.
class PluginControlService : public virtual ObjectBase
{
public:
    // Nonzero refuses the handler. The host takes its own count on a handler it keeps.
    virtual HRESULT AddHandler(PluginHandlerInterface* handler) = 0;
    // Nonzero means the module is blocked.
    virtual uint32_t IsBlocked(GUID moduleId) = 0;
};

// HostCommandServiceId. The plug-in registers its module here and asks for the current context.
class HostCommandService : public virtual ObjectBase
{
public:
    virtual uint32_t GetHostVersion() = 0;
    // The service may fill *cookie; the plug-in never reads it. Results are not examined.
    virtual uint32_t RegisterPlugin(uint32_t code, PluginInterface* plugin, uint32_t* cookie) = 0;
    virtual uint32_t UnregisterPlugin(uint32_t cookie) = 0;
    virtual uint32_t RegisterPluginEx(uint32_t code, PluginInterface* plugin, uint32_t* cookie) = 0;
    // 1 means active; any other value is inactive.
    virtual uint32_t IsActive() = 0;
    virtual HRESULT SetCurrentContext(uint32_t context) = 0;
    virtual HRESULT GetCurrentContext(uint32_t* context) = 0;
};

// PageServiceId, looked up with a context value. Each text is written NUL-terminated within
// the given capacity in characters.
class PageService : public virtual ObjectBase
{
public:
    virtual HRESULT GetItemName(wchar_t* buffer, uint32_t capacity) = 0;
    virtual HRESULT GetFullAddress(wchar_t* buffer, uint32_t capacity) = 0;
    virtual HRESULT GetAddress(wchar_t* buffer, uint32_t capacity) = 0;
    virtual uint32_t GetMode() = 0;
};

// ThresholdServiceId, looked up with a context value.
class ThresholdService : public virtual ObjectBase
{
public:
    virtual int64_t GetValue() = 0;
};

// TextServiceId: texts by key, written NUL-terminated within the capacity in characters.
class TextService : public virtual ObjectBase
{
public:
    virtual HRESULT GetText(const wchar_t* key, wchar_t* buffer, uint32_t capacity) = 0;
};

// The one key the plug-in asks TextService for: the template of the request it composes when no
// browser is registered. Its text goes on the request's second line, after the plug-in's head.
inline constexpr wchar_t kPageRequestTemplateKey[] = L"PageRequestTemplate";

// RequestServiceId: takes a composed request text.
class RequestService : public virtual ObjectBase
{
public:
    virtual HRESULT SubmitRequest(const wchar_t* text) = 0;
};

}  // namespace pagebridge
