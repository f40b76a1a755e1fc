// PluginModule: the object through which the host uses the plug-in.
//
// Created with count 0 by InitializePlugin and registered with HostCommandService at once; the
// library keeps no pointer to it, so it lives exactly as long as the host holds counts on it.
// Register alone holds a count of its own, while it registers, and gives it back without ending
// the module: a module that no host counts is never destroyed. The constant operations read no
// state and may run on any thread.
#pragma once

#include <windows.h>

#include <cstdint>

#include "pagebridge/plugin.h"

namespace pagebridge
{

inline constexpr uint32_t ModuleCode = 106;
inline constexpr wchar_t ModuleText1[] = L"pagebridge";
inline constexpr wchar_t ModuleText2[] = L"Opens the current page in the registered web browser";

class PluginModule : public virtual SignedObject,
                     public virtual RefCounted,
                     public virtual InterfaceTable,
                     public virtual PluginInterface
{
public:
    PluginModule() = default;

    // Registers the module with the host's HostCommandService under its three codes, keeping it
    // alive between them whatever the host does with its counts.
    void Register();

    GUID GetModuleId() override;
    uint32_t GetModuleCode(uint32_t unused) override;
    BOOL QueryCommandState(uint32_t commandId) override;
    BOOL QueryCommandStateFor(uint32_t commandId, uint32_t context) override;
    BOOL IsCommandAvailable(uint32_t commandId) override;
    void ExecuteCommand(uint32_t commandId) override;
    void ExecuteCommandFor(uint32_t commandId, uint32_t context) override;
    HMODULE GetModuleInstance(uint32_t unused) override;
    const wchar_t* GetModuleText1(uint32_t unused) override;
    const wchar_t* GetModuleText2(uint32_t unused) override;
    int32_t GetModuleValue1(uint32_t unused) override;
    int32_t GetModuleValue2(uint32_t unused) override;

private:
    // Handed to the host with each registration for it to fill; never read here.
    uint32_t registrationCookie = 0;
};

}  // namespace pagebridge
