#include "handle_reuse.h"

#include <cstdint>

#include "window_thread.h"

namespace hubtest
{
namespace
{

constexpr wchar_t kReuseClass[] = L"pagebridge.hubtest.reuse";
// Well above the 65,534 uses one slot needs, for slots other processes take meanwhile.
constexpr long kReuseCycles = 400000;
constexpr ULONGLONG kReuseTimeout = 30000;
// Uses of other slots in a row after which the one awaited counts as kept by another process.
constexpr long kSlotGone = 5000;
// Slots freed after the awaited one that are held out of the way, at most.
constexpr int kMostBlockers = 64;

// The handle value a slot gives out on its use before the one that gives value; Wine counts a
// slot's uses from 1 to 0xFFFE in the high word.
uintptr_t PreviousUse(uintptr_t value)
{
    const uintptr_t use = value >> 16;
    return (value & 0xFFFF) | ((use <= 1 ? 0xFFFE : use - 1) << 16);
}

}  // namespace

HandleReuse::HandleReuse()
{
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = &HandleReuse::Procedure;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = kReuseClass;
    RegisterClassW(&windowClass);
    windows.push_back(CreateWindowExW(0, kReuseClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                      GetModuleHandleW(nullptr), nullptr));
    if (windows.back() != nullptr)
    {
        SetWindowLongPtrW(windows.back(), GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }
}

HandleReuse::~HandleReuse()
{
    for (HWND window : windows)
    {
        DestroyWindow(window);
    }
    UnregisterClassW(kReuseClass, GetModuleHandleW(nullptr));
}

HWND HandleReuse::WindowAt(HWND stale)
{
    if (windows.empty() || windows.front() == nullptr || IsWindow(stale))
    {
        return nullptr;
    }
    const uintptr_t before = PreviousUse(reinterpret_cast<uintptr_t>(stale));
    const auto slotOf = [](const void* handle) { return reinterpret_cast<uintptr_t>(handle) & 0xFFFF; };
    // Freed slots are reused last freed first, and a window may free others after its own (a
    // thread's hidden windows, a thread that ended): menus hold those until the next one made
    // takes the awaited slot, and keep holding them while it is used over and over.
    std::vector<HMENU> blockers;
    const auto release = [&blockers] {
        for (HMENU blocker : blockers)
        {
            DestroyMenu(blocker);
        }
    };
    for (int i = 0; i < kMostBlockers; ++i)
    {
        const HMENU menu = CreateMenu();
        if (slotOf(menu) == slotOf(stale))
        {
            DestroyMenu(menu);
            break;
        }
        blockers.push_back(menu);
    }
    const ULONGLONG start = GetTickCount64();
    long elsewhere = 0;
    for (long cycle = 0; cycle < kReuseCycles && GetTickCount64() - start < kReuseTimeout; ++cycle)
    {
        const HMENU menu = CreateMenu();
        DestroyMenu(menu);
        if (reinterpret_cast<uintptr_t>(menu) != before)
        {
            // Another process that made a window or menu in between took the slot; it comes back
            // when that goes. One that keeps it leaves nothing to wait for.
            elsewhere = slotOf(menu) == slotOf(stale) ? 0 : elsewhere + 1;
            if (elsewhere > kSlotGone)
            {
                slotTaken = true;
                break;
            }
            continue;
        }
        const HWND window = CreateWindowExW(0, kReuseClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                            GetModuleHandleW(nullptr), nullptr);
        release();
        if (window == nullptr)
        {
            return nullptr;
        }
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        windows.push_back(window);
        return window == stale ? window : nullptr;
    }
    release();
    return nullptr;
}

LONG HandleReuse::Received()
{
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
    {
        DispatchMessageW(&message);
    }
    return received;
}

LRESULT CALLBACK HandleReuse::Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    HandleReuse* const owner = reinterpret_cast<HandleReuse*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (owner != nullptr && message >= kFirstMessage && message < kRun)
    {
        ++owner->received;
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace hubtest
