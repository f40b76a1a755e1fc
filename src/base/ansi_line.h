// AnsiLine: the ANSI form of one line of wide text, on the stack when it fits, as most lines do.
// Most lines are ASCII, which every ANSI code page (UTF-8 included) maps to the same bytes: those
// are narrowed here, which costs a fraction of asking the system. The first other character
// hands the whole line to the system's conversion (base/text.h's ToAnsi beyond the stack).
//
// A value on its maker's stack; any thread.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "base/text.h"

namespace pagebridge
{

// The characters a line may have and still be converted on the stack.
inline constexpr size_t kAnsiLineCharacters = 4096;

// Narrows the characters of text in steps of sixteen into out, each step's characters ORed into
// seen; returns how many it narrowed. Characters above 0xFF come out wrong here, and seen says so.
size_t NarrowSixteens(const wchar_t* text, size_t length, char* out, uint32_t* seen);

class AnsiLine
{
public:
    AnsiLine(const wchar_t* text, size_t length)
    {
        if (length <= sizeof onStack && NarrowAscii(text, length))
        {
            data = onStack;
            size = length;
            return;
        }
        const int characters = static_cast<int>(length);
        int bytes = characters == 0 ? 0
                                    : WideCharToMultiByte(CP_ACP, 0, text, characters, onStack,
                                                          sizeof onStack, nullptr, nullptr);
        if (bytes > 0)
        {
            data = onStack;
            size = static_cast<size_t>(bytes);
            return;
        }
        heap.emplace(ToAnsi(text, length));
        data = heap->data();
        size = heap->size();
    }
    AnsiLine(const AnsiLine&) = delete;
    AnsiLine& operator=(const AnsiLine&) = delete;

    const char* data = nullptr;
    size_t size = 0;

private:
    // Four characters a step, or sixteen with SSE2: every bit above the low seven of any of them
    // ends up in seen.
    bool NarrowAscii(const wchar_t* text, size_t length)
    {
        uint32_t seen = 0;
        size_t i = 0;
        if (sse2Enabled)
        {
            i = NarrowSixteens(text, length, onStack, &seen);
        }
        for (; i + 4 <= length; i += 4)
        {
            uint32_t pairs[2];
            std::memcpy(pairs, text + i, sizeof pairs);
            seen |= pairs[0] | pairs[1];
            const uint32_t bytes = (pairs[0] & 0xFF) | ((pairs[0] >> 8) & 0xFF00) |
                                   ((pairs[1] & 0xFF) << 16) | ((pairs[1] << 8) & 0xFF000000u);
            std::memcpy(onStack + i, &bytes, sizeof bytes);
        }
        for (; i < length; ++i)
        {
            seen |= text[i];
            onStack[i] = static_cast<char>(text[i]);
        }
        return (seen & 0xFF80FF80u) == 0;
    }

    // A whole line of ASCII, or of a double-byte code page's characters; longer ones go to the heap.
    char onStack[2 * kAnsiLineCharacters];
    // Made only for the rare line that needs it: even an empty string costs every line its
    // construction and destruction.
    std::optional<std::string> heap;
};

}  // namespace pagebridge
