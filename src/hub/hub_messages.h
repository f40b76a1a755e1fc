// The hub's diagnostic lines, formats for LogMessage: %ls is the id's text form
// (InterfaceId::Text) and %u the 32-bit key, in that order, where a line has them. Each is a
// literal and the only format its call sites pass.
#pragma once

namespace pagebridge::hub
{

inline constexpr wchar_t ProviderRefusedText[] =
    L"EventHub: provider for %ls not registered: it refused the id";
inline constexpr wchar_t ProviderExistsText[] =
    L"EventHub: provider for %ls not registered: the id already has a provider";
inline constexpr wchar_t KeyedProviderRefusedText[] =
    L"EventHub: keyed provider for %ls not registered: it refused the id";
inline constexpr wchar_t KeyedProviderExistsText[] =
    L"EventHub: keyed provider for %ls not registered: key %u already has a provider for the id";
inline constexpr wchar_t NoKeyedTableText[] = L"EventHub: no keyed provider for %ls: key %u has no providers";
inline constexpr wchar_t NoKeyedProviderText[] = L"EventHub: no keyed provider for %ls under key %u";
inline constexpr wchar_t KeyedProviderRemovedText[] =
    L"EventHub: removing the keyed provider for %ls under key %u";

inline constexpr wchar_t HubOverReleasedText[] =
    L"EventHub: a release of the hub was refused: its count is already zero";

}  // namespace pagebridge::hub
