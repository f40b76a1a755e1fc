// The module's command: open the host's current page in the registered browser, or ask the user
// and hand the host a request for it.
#include <windows.h>

#include <shellapi.h>

#include <vector>

#include "core/commands.h"
#include "core/host_binding.h"
#include "core/plugin_module.h"
#include "pagebridge/host.h"
#include "pagebridge/ids.h"
#include "registry/registry_access.h"

namespace pagebridge
{

const std::wstring KnownExtensions = L"htm html xhtml shtml mht mhtml xml svg php asp aspx jsp txt pdf";

namespace
{

constexpr uint32_t kItemNameCapacity = 256;
constexpr uint32_t kAddressCapacity = 256;
constexpr uint32_t kFullAddressCapacity = 4096;
constexpr uint32_t kTextCapacity = 4096;

// A zero-filled buffer for a host service to write into. The last character is forced back to
// NUL afterwards, so a service that fills it to the brim cannot make us read past it.
class TextBuffer
{
public:
    explicit TextBuffer(uint32_t capacity) : characters(capacity, L'\0') {}
    wchar_t* data() { return characters.data(); }
    uint32_t capacity() const { return static_cast<uint32_t>(characters.size()); }
    std::wstring Text()
    {
        characters.back() = L'\0';
        return std::wstring(characters.data());
    }

private:
    std::vector<wchar_t> characters;
};

InterfacePtr<PageService> FindPage(uint32_t context)
{
    return host::GetService<PageService>(PageServiceId, context);
}

// One of the page's texts, read into a fresh buffer of the given capacity.
std::wstring PageText(PageService* page, HRESULT (PageService::*read)(wchar_t*, uint32_t), uint32_t capacity)
{
    TextBuffer buffer(capacity);
    (page->*read)(buffer.data(), buffer.capacity());
    return buffer.Text();
}

// A missing threshold service counts as passing.
BOOL PassesThreshold(uint32_t context)
{
    InterfacePtr<ThresholdService> threshold =
        host::GetService<ThresholdService>(ThresholdServiceId, context);
    if (ThresholdService* service = threshold.Get())
    {
        return service->GetValue() >= kThresholdMinimum ? TRUE : FALSE;
    }
    return TRUE;
}

// The host's current context, when its command service is there.
bool CurrentContext(uint32_t* context, bool requireActive)
{
    InterfacePtr<HostCommandService> commands = host::GetService<HostCommandService>(HostCommandServiceId);
    HostCommandService* const service = commands.Get();
    if (service == nullptr || (requireActive && service->IsActive() != 1))
    {
        return false;
    }
    *context = 0;
    service->GetCurrentContext(context);
    return true;
}

}  // namespace

std::wstring ExtensionOf(const wchar_t* itemName)
{
    std::wstring name(itemName);
    const size_t separator = name.find_last_of(ExtensionSeparators);
    std::wstring extension = separator == std::wstring::npos ? name : name.substr(separator + 1);
    for (wchar_t& c : extension)
    {
        if (c >= L'A' && c <= L'Z')
        {
            c = static_cast<wchar_t>(c - L'A' + L'a');
        }
    }
    return extension;
}

std::wstring QuoteRequestAddress(const std::wstring& address)
{
    std::wstring quoted(1, QuoteMark);
    for (const wchar_t c : address)
    {
        if (c == QuoteMark)
        {
            quoted += L"%22";
        }
        else
        {
            quoted += c;
        }
    }
    quoted += QuoteMark;
    return quoted;
}

std::wstring QuoteAddress(const std::wstring& address)
{
    std::wstring quoted = QuoteRequestAddress(address);
    quoted.pop_back();
    // On a command line a run of backslashes right before the closing mark would escape it.
    const size_t lastOther = quoted.find_last_not_of(L'\\');
    quoted.append(quoted.size() - 1 - lastOther, L'\\');
    quoted += QuoteMark;
    return quoted;
}

bool ReadsAsSwitch(const std::wstring& address)
{
    // Browsers and the parsers they use may pass over spaces, tabs, line breaks and other control
    // characters before an argument; the first character after them decides.
    for (const wchar_t c : address)
    {
        if (c > L' ')
        {
            return c == L'-' || c == L'/';
        }
    }
    return false;
}

std::wstring FindBrowserProgram()
{
    // The key's default value, read whole: a key that does not open, a value that cannot be read
    // and an empty value all mean that no browser is registered.
    RegistryAccess registry;
    std::wstring command;
    if (!registry.ReadStringAt(HKEY_CLASSES_ROOT, BrowserCommandKey, L"", command) || command.empty())
    {
        return std::wstring();
    }
    // The command line starts with the quoted program path: drop the opening mark, cut at the
    // closing one.
    std::wstring program = command.substr(1);
    const size_t closing = program.find(QuoteMark);
    if (closing != std::wstring::npos)
    {
        program.resize(closing);
    }
    if (program.size() >= MAX_PATH)
    {
        return std::wstring();
    }
    return QuoteMark + program + QuoteMark;
}

HRESULT OpenPageInBrowser(uint32_t context)
{
    InterfacePtr<PageService> pageHolder = FindPage(context);
    PageService* const page = pageHolder.Get();
    if (page == nullptr)
    {
        return E_FAIL;
    }
    const std::wstring program = FindBrowserProgram();
    if (program.empty())
    {
        return E_FAIL;
    }
    const uint32_t mode = page->GetMode();
    std::wstring address = PageText(page, &PageService::GetAddress, kAddressCapacity);
    std::wstring parameters;
    if (mode != 3)
    {
        address = PageText(page, &PageService::GetFullAddress, kFullAddressCapacity);
        parameters = std::wstring(BrowserOptions) + AddressOptions;
    }
    // Such a page cannot be opened: handed over, it would be a switch, not a page.
    if (ReadsAsSwitch(address))
    {
        return E_FAIL;
    }
    parameters += QuoteAddress(address);
    ShellExecuteW(nullptr, OpenVerb, program.c_str(), parameters.c_str(), nullptr, SW_SHOW);
    return S_OK;
}

HRESULT SendPageRequest(uint32_t context)
{
    InterfacePtr<PageService> pageHolder = FindPage(context);
    PageService* const page = pageHolder.Get();
    if (page == nullptr)
    {
        return E_FAIL;
    }
    std::wstring address = PageText(page, &PageService::GetAddress, kAddressCapacity);
    const uint32_t mode = page->GetMode();

    // Without both the template and somebody to take the request there is nothing to send.
    InterfacePtr<TextService> texts = host::GetService<TextService>(TextServiceId);
    if (texts.Get() == nullptr)
    {
        return E_FAIL;
    }
    TextBuffer requestTemplate(kTextCapacity);
    texts->GetText(kPageRequestTemplateKey, requestTemplate.data(), requestTemplate.capacity());

    std::wstring options;
    if (mode != 3)
    {
        address += AddressSuffix;
        options = std::wstring(AddressOptions) + RequestOptions;
    }
    options += QuoteRequestAddress(address);
    const std::wstring request =
        RequestHead + requestTemplate.Text() + RequestMiddle + RequestAddressLead + options + RequestTail;

    InterfacePtr<RequestService> requests = host::GetService<RequestService>(RequestServiceId);
    if (requests.Get() == nullptr)
    {
        return E_FAIL;
    }
    requests->SubmitRequest(request.c_str());
    return S_OK;
}

BOOL PluginModule::QueryCommandState(uint32_t commandId)
{
    InterfacePtr<PluginControlService> control =
        host::GetService<PluginControlService>(PluginControlServiceId);
    if (PluginControlService* service = control.Get())
    {
        if (service->IsBlocked(ModuleId) != 0)
        {
            return FALSE;
        }
    }
    control.Reset();
    uint32_t context = 0;
    if (!CurrentContext(&context, true))
    {
        return FALSE;
    }
    return QueryCommandStateFor(commandId, context);
}

BOOL PluginModule::QueryCommandStateFor(uint32_t, uint32_t context)
{
    InterfacePtr<PageService> pageHolder = FindPage(context);
    PageService* const page = pageHolder.Get();
    if (page == nullptr)
    {
        return FALSE;
    }
    const std::wstring itemName = PageText(page, &PageService::GetItemName, kItemNameCapacity);
    pageHolder.Reset();
    if (KnownExtensions.find(ExtensionOf(itemName.c_str())) == std::wstring::npos)
    {
        return FALSE;
    }
    return PassesThreshold(context);
}

BOOL PluginModule::IsCommandAvailable(uint32_t)
{
    uint32_t context = 0;
    if (!CurrentContext(&context, true) || FindPage(context).Get() == nullptr)
    {
        return FALSE;
    }
    return PassesThreshold(context);
}

void PluginModule::ExecuteCommand(uint32_t commandId)
{
    uint32_t context = 0;
    if (CurrentContext(&context, false))
    {
        ExecuteCommandFor(commandId, context);
    }
}

void PluginModule::ExecuteCommandFor(uint32_t, uint32_t context)
{
    if (FindPage(context).Get() == nullptr)
    {
        return;
    }
    if (!FindBrowserProgram().empty())
    {
        OpenPageInBrowser(context);
        return;
    }
    if (MessageBoxW(nullptr, NoBrowserPrompt, PromptCaption, MB_OKCANCEL) == IDOK)
    {
        SendPageRequest(context);
    }
}

}  // namespace pagebridge
