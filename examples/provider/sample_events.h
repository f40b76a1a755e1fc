// The contract between the sample provider module and the hosts that subscribe to its events:
// the id it registers with the hub, the window messages it delivers and its exports.
//
// The provider keeps its subscribers in the SDK's Topic. A window subscribed through the hub
// before the provider has loaded waits in the hub; RegisterServiceAndAdopt hands it to the
// provider, together with those subscribed later straight to it.
#pragma once

#include <windows.h>

#include <cstdint>

namespace sample
{

// {3B8E1F47-6A2C-4D95-8E07-C41B5D9A2F63}: the sample's events, the id the provider registers.
inline constexpr GUID SampleEventsId = {
    0x3b8e1f47, 0x6a2c, 0x4d95, {0x8e, 0x07, 0xc4, 0x1b, 0x5d, 0x9a, 0x2f, 0x63}};

// Posted to every subscribed window, then sent to every one: wParam the event's code.
inline constexpr UINT kPostedEventMessage = WM_APP + 0x301;
inline constexpr UINT kSentEventMessage = WM_APP + 0x302;

// Exported by sample_provider.dll. Start reaches the hub and registers the provider, adopting the
// subscriptions that wait for it; Publish posts, then sends, one event to the subscribed windows;
// Stop unregisters the provider and gives back the module's counts. Any thread may call them,
// one at a time.
typedef HRESULT(__cdecl* SampleProviderStartFunction)(void);
typedef HRESULT(__cdecl* SampleProviderPublishFunction)(uint32_t code);
typedef HRESULT(__cdecl* SampleProviderStopFunction)(void);

inline constexpr char kSampleProviderStartName[] = "SampleProviderStart";
inline constexpr char kSampleProviderPublishName[] = "SampleProviderPublish";
inline constexpr char kSampleProviderStopName[] = "SampleProviderStop";

}  // namespace sample
