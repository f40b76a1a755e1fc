// How the scripted host's text services write a caller's buffer: NUL-terminated within the
// capacity, as the host promises, or to the brim without a terminator when the behaviour asks for
// a misbehaving host.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

namespace scripted
{

// What a plug-in must read from a buffer of the given capacity that a host with fillBuffers set
// wrote: the text, padded in front to capacity - 1 characters. The host puts a mark that is no
// NUL into the last character, so a reader that does not cut there sees the mark and more.
std::wstring BrimText(const std::wstring& text, uint32_t capacity);
inline constexpr wchar_t kBrimMark = L'#';

// Writes text into buffer; E_FAIL, and nothing written, for a capacity of 0. *written gets the
// characters that landed in the buffer, the terminator left out.
HRESULT WriteText(const std::wstring& text, bool toTheBrim, wchar_t* buffer, uint32_t capacity,
                  std::wstring* written);

}  // namespace scripted
