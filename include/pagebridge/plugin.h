// PluginInterface: what the host calls on the plug-in module it was registered.
//
// The module registers this interface with HostCommandService under three codes; the host keeps
// it alive with its own counts. The constant operations may be called on any thread. Slots are
// the order of declaration; QueryCommandStateFor (fourth) and ExecuteCommandFor (seventh) are
// fixed, since the context-free forms call them through this table.
#pragma once

#include <windows.h>

#include <cstdint>

#include "pagebridge/ids.h"
#include "pagebridge/object_model.h"
#include "pagebridge/platform.h"

namespace pagebridge
{

class PluginInterface : public virtual Interface
{
public:
    virtual GUID GetModuleId() = 0;
    virtual uint32_t GetModuleCode(uint32_t unused) = 0;
    // Enabled for the host's current context.
    virtual BOOL QueryCommandState(uint32_t commandId) = 0;
    // Enabled for the given context.
    virtual BOOL QueryCommandStateFor(uint32_t commandId, uint32_t context) = 0;
    // Available for the current context, without looking at the item name.
    virtual BOOL IsCommandAvailable(uint32_t commandId) = 0;
    virtual void ExecuteCommand(uint32_t commandId) = 0;
    virtual void ExecuteCommandFor(uint32_t commandId, uint32_t context) = 0;
    virtual HMODULE GetModuleInstance(uint32_t unused) = 0;
    virtual const wchar_t* GetModuleText1(uint32_t unused) = 0;
    virtual const wchar_t* GetModuleText2(uint32_t unused) = 0;
    virtual int32_t GetModuleValue1(uint32_t unused) = 0;
    virtual int32_t GetModuleValue2(uint32_t unused) = 0;

protected:
    // Makes the interface answer QueryInterface(PluginInterfaceId) on its object.
    PluginInterface() { RegisterInterface(PluginInterfaceId, static_cast<PluginInterface*>(this)); }
};

// The codes under which the module registers itself, in this order.
inline constexpr uint32_t kRegistrationCodes[] = {161, 156, 196};

// The command id a host passes to the command operations. The module has one command, opening the
// current page in the browser, and looks at no id: pass this one.
inline constexpr uint32_t kOpenPageCommandId = 0;

}  // namespace pagebridge
