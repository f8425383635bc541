// The C-runtime routines the compiler and the driver expect, for the PE image
// only (the real host has no C runtime).
#if defined(_WIN32)
#include <cstddef>
#include <cstdint>

extern "C" {

void* memcpy(void* dst, const void* src, size_t n)
{
    auto* d = static_cast<unsigned char*>(dst);
    auto* s = static_cast<const unsigned char*>(src);
    while (n--)
        *d++ = *s++;
    return dst;
}

void* memmove(void* dst, const void* src, size_t n)
{
    auto* d = static_cast<unsigned char*>(dst);
    auto* s = static_cast<const unsigned char*>(src);
    // With the destination below the source, copying upward reads each overlapping byte before it
    // is overwritten. Otherwise the copy must run from the last byte down to index 0.
    if (d < s) {
        while (n--)
            *d++ = *s++;
    } else {
        while (n--)
            d[n] = s[n];
    }
    return dst;
}

void* memset(void* dst, int c, size_t n)
{
    auto* d = static_cast<unsigned char*>(dst);
    while (n--)
        *d++ = static_cast<unsigned char>(c);
    return dst;
}

int memcmp(const void* a, const void* b, size_t n)
{
    auto* x = static_cast<const unsigned char*>(a);
    auto* y = static_cast<const unsigned char*>(b);
    // Bytes compare as unsigned, so 0x80 sorts above 0x7F; n of 0 gives 0.
    for (; n; --n, ++x, ++y)
        if (*x != *y)
            return *x - *y;
    return 0;
}

size_t strlen(const char* s)
{
    const char* p = s;
    while (*p)
        ++p;
    return p - s;
}

size_t strnlen(const char* s, size_t max)
{
    size_t n = 0;
    // The bound is tested first, so s[max] is never read.
    while (n < max && s[n])
        ++n;
    return n;
}

int strcmp(const char* a, const char* b)
{
    // Testing only a for its end is enough: if b ends first, the bytes differ and the loop stops.
    while (*a && *a == *b)
        ++a, ++b;
    return static_cast<unsigned char>(*a) - static_cast<unsigned char>(*b);
}

int strncmp(const char* a, const char* b, size_t n)
{
    for (; n; --n, ++a, ++b) {
        if (*a != *b)
            return static_cast<unsigned char>(*a) - static_cast<unsigned char>(*b);
        // Equal bytes that are zero end both strings, so nothing beyond the terminators is read.
        if (!*a)
            return 0;
    }
    return 0;
}

char* strchr(const char* s, int c)
{
    for (;; ++s) {
        // The match is tested before the end, so searching for 0 returns the address of the
        // terminator.
        if (*s == static_cast<char>(c))
            return const_cast<char*>(s);
        if (!*s)
            return nullptr;
    }
}

char* strrchr(const char* s, int c)
{
    const char* found = nullptr;
    for (;; ++s) {
        // Each later match replaces the earlier one, and the terminator itself can match.
        if (*s == static_cast<char>(c))
            found = s;
        if (!*s)
            return const_cast<char*>(found);
    }
}

char* strstr(const char* h, const char* n)
{
    size_t len = strlen(n);
    if (!len)
        return const_cast<char*>(h);
    // The first-character test saves most calls. strncmp stops at the end of h, so a tail shorter
    // than n is not overrun.
    for (; *h; ++h)
        if (*h == *n && !strncmp(h, n, len))
            return const_cast<char*>(h);
    return nullptr;
}

int abs(int v) { return v < 0 ? -v : v; }
long labs(long v) { return v < 0 ? -v : v; }
long long llabs(long long v) { return v < 0 ? -v : v; }

// The image has no C++ runtime: a pure virtual call or a failed guard is a bug.
void __cxa_pure_virtual() { for (;;) {} }
}
#endif
