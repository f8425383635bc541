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

// Plain byte copies: the section holds the sanitizer's red zones between the
// driver's globals, which an instrumented copy would report.
__attribute__((no_sanitize_address)) void copy_bytes(volatile char* dst, const volatile char* src, size_t n)
{
    for (size_t i = 0; i < n; ++i)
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
