// A host built from the package alone that uses real COM objects of the system through their C++
// interface tables, with the SDK's headers in the same translation unit: a stream on global
// memory written, read back and handed to a shell link's persistence, and the event hub reached
// through the import library. Prints "N passed, N failed".
//
// The Windows version is chosen here, before the first header, as programs do: the toolchain's
// own headers must leave that choice to the program (the build turns warnings into errors).
#define _WIN32_WINNT 0x0601

#include <windows.h>

#include <objbase.h>
#include <shlobj.h>

#include <cstdio>
#include <cstring>
#include <cwchar>

#include "checks.h"
#include "pagebridge/pagebridge.h"

namespace
{

using checks::Check;

// IStream's id as the system defines it; no uuid.lib is linked, so the program spells it out.
const GUID& StreamId()
{
    static constexpr GUID kStream = {
        0x0000000c, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
    return kStream;
}

// The shell link object of shell32; no uuid.lib is linked, so the id is the program's own.
constexpr CLSID kShellLinkClass = {
    0x00021401, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// An interface of the program's own, its id declared the Microsoft way.
struct __declspec(uuid("6d1c3f0a-52b4-4e4f-9a51-3c0d2b7e8f10")) OwnInterface : public IUnknown
{
    virtual HRESULT STDMETHODCALLTYPE Answer(int* value) = 0;
};

void CheckOwnInterfaceId()
{
    constexpr GUID kExpected = {0x6d1c3f0a, 0x52b4, 0x4e4f, {0x9a, 0x51, 0x3c, 0x0d, 0x2b, 0x7e, 0x8f, 0x10}};
    OwnInterface* pointer = nullptr;
    Check(IsEqualGUID(__uuidof(OwnInterface), kExpected) && IsEqualGUID(__uuidof(pointer), kExpected),
          "__uuidof reads __declspec(uuid) of the program's own interface");
    Check(IsEqualGUID(__uuidof(IStream), StreamId()), "__uuidof(IStream) is IStream's id");
}

void CheckStream()
{
    IStream* stream = nullptr;
    Check(CreateStreamOnHGlobal(nullptr, TRUE, &stream) == S_OK && stream != nullptr,
          "CreateStreamOnHGlobal");
    if (stream == nullptr)
    {
        return;
    }
    const char text[] = "pagebridge";
    ULONG written = 0;
    Check(stream->Write(text, sizeof(text), &written) == S_OK && written == sizeof(text), "IStream::Write");
    LARGE_INTEGER start = {};
    Check(stream->Seek(start, STREAM_SEEK_SET, nullptr) == S_OK, "IStream::Seek");
    char back[sizeof(text)] = {};
    ULONG read = 0;
    Check(stream->Read(back, sizeof(back), &read) == S_OK && read == sizeof(text) &&
              std::memcmp(back, text, sizeof(text)) == 0,
          "IStream::Read gives back what was written");

    // The ids come from the headers' declarations of the interfaces.
    IUnknown* unknown = nullptr;
    Check(stream->QueryInterface(IID_PPV_ARGS(&unknown)) == S_OK && unknown != nullptr,
          "QueryInterface(IUnknown)");
    IStream* again = nullptr;
    if (unknown != nullptr)
    {
        Check(unknown->QueryInterface(__uuidof(IStream), reinterpret_cast<void**>(&again)) == S_OK &&
                  again == stream,
              "QueryInterface(__uuidof(IStream)) finds the same stream");
        unknown->Release();
    }
    if (again != nullptr)
    {
        again->Release();
    }
    Check(stream->Release() == 0, "the last Release frees the stream");
}

void CheckShellLink()
{
    IShellLinkW* link = nullptr;
    const HRESULT created =
        CoCreateInstance(kShellLinkClass, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&link));
    Check(created == S_OK && link != nullptr, "CoCreateInstance(ShellLink)");
    if (link == nullptr)
    {
        return;
    }
    Check(link->SetDescription(L"made by the pagebridge cross host") == S_OK, "IShellLinkW::SetDescription");
    wchar_t description[64] = {};
    Check(link->GetDescription(description, 64) == S_OK &&
              std::wcscmp(description, L"made by the pagebridge cross host") == 0,
          "IShellLinkW::GetDescription gives back the description");

    IPersistStream* persist = nullptr;
    Check(link->QueryInterface(IID_PPV_ARGS(&persist)) == S_OK && persist != nullptr,
          "QueryInterface(IPersistStream)");
    IStream* stream = nullptr;
    if (persist != nullptr && CreateStreamOnHGlobal(nullptr, TRUE, &stream) == S_OK)
    {
        Check(persist->Save(stream, TRUE) == S_OK, "IPersistStream::Save into a stream");
        STATSTG status = {};
        Check(stream->Stat(&status, STATFLAG_NONAME) == S_OK && status.cbSize.QuadPart > 0,
              "the saved link has a size");
        stream->Release();
    }
    if (persist != nullptr)
    {
        persist->Release();
    }
    link->Release();
}

void CheckEventHub()
{
    pagebridge::EventHub* hub = nullptr;
    Check(AcquireEventHub(&hub) == S_OK && hub != nullptr && pagebridge::IsLive(hub),
          "AcquireEventHub through the import library");
    if (hub != nullptr)
    {
        Check(ReleaseEventHub(hub) == S_OK, "ReleaseEventHub");
    }
}

}  // namespace

int main()
{
    const HRESULT initialized = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    Check(SUCCEEDED(initialized), "CoInitializeEx");
    CheckOwnInterfaceId();
    CheckStream();
    CheckShellLink();
    CheckEventHub();
    if (SUCCEEDED(initialized))
    {
        CoUninitialize();
    }
    return checks::Summary();
}
