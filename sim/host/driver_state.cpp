#include "sim/host/driver_state.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" char __velmor_state_start[];
extern "C" char __velmor_state_end[];

namespace sim {
namespace {

// The load-time image, copied before any driver code runs.
char* pristine;
size_t pristine_size;

// Uninstrumented copies: the section holds the sanitizer's red zones between
// the driver's globals, which an instrumented copy would report. A word at a
// time where both ends line up: every machine's start copies the section.
__attribute__((no_sanitize_address)) void copy_bytes(volatile char* dst, const volatile char* src, size_t n)
{
    constexpr size_t word = sizeof(uintptr_t);
    size_t i = 0;
    if ((reinterpret_cast<uintptr_t>(dst) - reinterpret_cast<uintptr_t>(src)) % word == 0) {
        for (; i < n && reinterpret_cast<uintptr_t>(dst + i) % word; ++i)
            dst[i] = src[i];
        for (; i + word <= n; i += word)
            *reinterpret_cast<volatile uintptr_t*>(dst + i) = *reinterpret_cast<const volatile uintptr_t*>(src + i);
    }
    for (; i < n; ++i)
        dst[i] = src[i];
}

__attribute__((constructor(101))) void save_pristine()
{
    pristine_size = static_cast<size_t>(__velmor_state_end - __velmor_state_start);
    pristine = static_cast<char*>(std::malloc(pristine_size ? pristine_size : 1));
    copy_bytes(pristine, __velmor_state_start, pristine_size);
}

}  // namespace

void driver_state_reset()
{
    copy_bytes(__velmor_state_start, pristine, pristine_size);
}

}  // namespace sim
