// The driver's own formatted printer (the host has no C library).
#pragma once

#include <cstdarg>
#include <cstddef>

// printf-style formatting into buf (always terminated when size > 0); returns
// the length the whole text needs. Conversions: d i u x X c s p %, with flags
// "-+ #0", widths, precisions ('*' too) and the length modifiers hh h l ll L z.
// A string below address 4096 prints "(null)"; %p prints eight lower-case hex
// digits ("(null)" right-aligned in eight for NULL); %pf %pF %pS %ps %pB print
// 0x and at least eight hex digits; %pV formats a nested format_va record.
int kvsnprintf(char* buf, size_t size, const char* fmt, va_list args);
int ksnprintf(char* buf, size_t size, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
// The formatted text in a block of the driver heap; NULL without memory.
char* kvasprintf(const char* fmt, va_list args);
char* kasprintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// The argument of %pV.
struct format_va {
    const char* fmt;
    va_list* args;
};
