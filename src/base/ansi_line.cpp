/*
 * Packs UTF-16 text to bytes sixteen characters at a time, accumulating their bits so the caller
 * can reject non-ASCII.
 */
#include "base/ansi_line.h"

#include <emmintrin.h>

namespace pagebridge
{

__attribute__((target("sse2"))) size_t NarrowSixteens(const wchar_t* text, size_t length, char* out,
                                                      uint32_t* seen)
{
    __m128i any = _mm_setzero_si128();
    size_t i = 0;
    for (; i + 16 <= length; i += 16)
    {
        const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
        const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i + 8));
        any = _mm_or_si128(any, _mm_or_si128(first, second));
        // Saturates instead of truncating: 0x0141 becomes 0xFF, 0x8000 becomes 0.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(first, second));
    }
    // Folds all four 32-bit lanes into the lowest, the only one extracted.
    any = _mm_or_si128(any, _mm_srli_si128(any, 8));
    any = _mm_or_si128(any, _mm_srli_si128(any, 4));
    *seen |= static_cast<uint32_t>(_mm_cvtsi128_si32(any));
    // For length 20 this is 16; the caller narrows the rest.
    return i;
}

}  // namespace pagebridge
