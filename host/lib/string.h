// String and memory routines. The declarations are the standard ones; the
// real host has no C runtime, so host/lib/crt.cpp defines them for the PE
// image, while the simulated build links the C library's, which have the same
// contracts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// Copies at most size - 1 bytes and terminates (size > 0); returns strlen(src).
size_t kstrlcpy(char* dst, const char* src, size_t size);

// The first byte of buf[0, len) that differs from byte; NULL when none does.
const void* find_byte_not_equal(const void* buf, uint8_t byte, size_t len);
