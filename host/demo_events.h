// The contract between the reference host and demo_provider.dll: the id of the demo's events,
// the interface the provider calls on each listener, the window messages it delivers, and the
// provider module's exports. The host subscribes through the hub; the provider registers
// there and broadcasts. Both sides reach the hub through pagebridge.dll's exports.
#pragma once

#include <windows.h>

#include <cstdint>

#include "pagebridge/event_hub.h"
#include "pagebridge/object_model.h"

namespace demo
{

// {6C1F3B52-2D4A-4E8B-9E21-5A0D7C3E9B14}: the demo's events, the id the provider registers.
inline constexpr GUID DemoEventsId = {
    0x6c1f3b52, 0x2d4a, 0x4e8b, {0x9e, 0x21, 0x5a, 0x0d, 0x7c, 0x3e, 0x9b, 0x14}};

// {0E7A9D61-8C35-4F02-B6D8-3B41E5A0C27F}: DemoListener.
inline constexpr GUID DemoListenerId = {
    0x0e7a9d61, 0x8c35, 0x4f02, {0xb6, 0xd8, 0x3b, 0x41, 0xe5, 0xa0, 0xc2, 0x7f}};

// Posted, and sent, to the subscribed windows: wParam the event code, lParam its detail.
inline constexpr UINT kDemoEventMessage = WM_APP + 0x200;

// The key of the keyed window subscription the demo shows.
inline constexpr uint32_t kDemoKey = 7;

// What the provider calls on each listener it walks.
class DemoListener : public virtual pagebridge::Interface
{
public:
    virtual void OnDemoEvent(uint32_t code) = 0;

protected:
    DemoListener() { RegisterInterface(DemoListenerId, static_cast<DemoListener*>(this)); }
};

}  // namespace demo

extern "C"
{
    // Exported by demo_provider.dll. Start registers the provider with RegisterServiceAndAdopt
    // and returns that result; Notify walks the listeners, then delivers the event to the
    // subscribed windows: posted to the demo key's windows and to all, or sent to all; Stop
    // unregisters and lets the provider go.
    typedef HRESULT(__cdecl* DemoProviderStartFunction)(void);
    typedef HRESULT(__cdecl* DemoProviderNotifyFunction)(uint32_t code, pagebridge::Delivery delivery);
    typedef HRESULT(__cdecl* DemoProviderStopFunction)(void);
}

namespace demo
{
inline constexpr char kDemoProviderStartName[] = "DemoProviderStart";
inline constexpr char kDemoProviderNotifyName[] = "DemoProviderNotify";
inline constexpr char kDemoProviderStopName[] = "DemoProviderStop";
}  // namespace demo
