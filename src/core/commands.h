// The steps of the module's one command: find the registered browser, open the page in it, or
// hand the host a request for the page. Every step looks up the host services it needs anew and
// gives them back before it returns; any thread may run them.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

namespace pagebridge
{

// The extensions, in lower case, of the item names the command applies to; searched as text.
extern const std::wstring KnownExtensions;

inline constexpr wchar_t BrowserCommandKey[] = L"http\\shell\\open\\command";
inline constexpr wchar_t QuoteMark = L'"';
inline constexpr wchar_t OpenVerb[] = L"open";
inline constexpr wchar_t BrowserOptions[] = L"-new-window ";
inline constexpr wchar_t AddressOptions[] = L"-url ";
inline constexpr wchar_t RequestOptions[] = L"-page ";
inline constexpr wchar_t AddressSuffix[] = L"?view=full";
inline constexpr wchar_t RequestHead[] = L"PAGE REQUEST\r\n";
inline constexpr wchar_t RequestMiddle[] = L"\r\n";
inline constexpr wchar_t RequestAddressLead[] = L"Address: ";
inline constexpr wchar_t RequestTail[] = L"\r\n";
inline constexpr wchar_t NoBrowserPrompt[] =
    L"No web browser is registered on this computer.\n\nSend a request for this page to the host instead?";
inline constexpr wchar_t PromptCaption[] = L"Open page";
inline constexpr wchar_t ExtensionSeparators[] = L".";

inline constexpr int64_t kThresholdMinimum = 50;

// The text after the name's last extension separator (all of it when there is none), with the
// ASCII capitals A to Z made small; other characters are kept.
std::wstring ExtensionOf(const wchar_t* itemName);

// The address between quotation marks as the request text carries it: as it is, but for a
// quotation mark inside, written %22 as web addresses allow, so that the closing mark is the only
// one and a reader finds where the address ends.
std::wstring QuoteRequestAddress(const std::wstring& address);

// The address between quotation marks as one command-line argument: written as for the request,
// and with the backslashes before the closing mark doubled, so no address can end the argument
// early or add arguments of its own.
std::wstring QuoteAddress(const std::wstring& address);

// True for an address that a browser could read as a switch of its own rather than as a page: one
// that starts, after any spaces or control characters, with '-' or '/'. Quoting does not help
// there, since a browser reads its arguments after the shell has taken the quotation marks off.
bool ReadsAsSwitch(const std::wstring& address);

// The registered browser program between quotation marks, or empty when none is registered or
// its path is longer than a path can be (MAX_PATH with its terminator): the shell's launch is not
// made for such a path and may hang or fail inside.
std::wstring FindBrowserProgram();

HRESULT OpenPageInBrowser(uint32_t context);
HRESULT SendPageRequest(uint32_t context);

}  // namespace pagebridge
