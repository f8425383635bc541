/*
 * Provides a bounded string copy and a scan for the first byte that breaks a uniform fill.
 */
#include "host/lib/string.h"

size_t kstrlcpy(char* dst, const char* src, size_t size)
{
    size_t len = strlen(src);
    if (size) {
        // With size 4 and a source of 5 characters, n is 3 and 5 is returned, so a result of at
        // least size means truncation.
        size_t n = len < size - 1 ? len : size - 1;
        memcpy(dst, src, n);
        dst[n] = 0;
    }
    return len;
}

const void* find_byte_not_equal(const void* buf, uint8_t byte, size_t len)
{
    auto* p = static_cast<const uint8_t*>(buf);
    const uint8_t* end = p + len;
    if (len > 16) {
        // Word-wise over the aligned middle, then byte-wise in the last word.
        const uint32_t pattern = byte * 0x01010101u;
        while (p < end && (reinterpret_cast<uintptr_t>(p) & 3))
            if (*p++ != byte)
                return p - 1;
        while (end - p >= 4) {
            uint32_t w;
            memcpy(&w, p, 4);
            // The byte loop below locates the mismatch inside this word.
            if (w != pattern)
                break;
            p += 4;
        }
    }
    for (; p < end; ++p)
        if (*p != byte)
            return p;
    return nullptr;
}
