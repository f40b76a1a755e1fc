/*
 * Fills a caller's buffer either as terminated text cut to fit or, for a misbehaving host, right
 * up to its last character with no terminator.
 */
#include "host_text.h"

#include <algorithm>

namespace scripted
{

std::wstring BrimText(const std::wstring& text, uint32_t capacity)
{
    // With capacity 8, "index.html" is cut to "index.h"; with 12 it becomes "xindex.html".
    const size_t kept = std::min<size_t>(text.size(), capacity - 1);
    return std::wstring(capacity - 1 - kept, L'x') + text.substr(0, kept);
}

HRESULT WriteText(const std::wstring& text, bool toTheBrim, wchar_t* buffer, uint32_t capacity,
                  std::wstring* written)
{
    if (capacity == 0)
    {
        written->clear();
        return E_FAIL;
    }
    *written = toTheBrim ? BrimText(text, capacity) + kBrimMark
                         : text.substr(0, std::min<size_t>(text.size(), capacity - 1));
    std::copy(written->begin(), written->end(), buffer);
    if (!toTheBrim)
    {
        buffer[written->size()] = L'\0';
    }
    return S_OK;
}

}  // namespace scripted
