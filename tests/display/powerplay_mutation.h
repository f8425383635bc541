// A bounded mutation run over a power table: mutation `n` replaces a few
// bytes past the common header and, every eighth time, cuts the table.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/bios/atom_builder.h"

namespace powerplay_mutation {

// `x` carries the run's generator state.
inline sim::bios::table_bytes mutated(const sim::bios::table_bytes& whole, uint32_t n, uint32_t* x)
{
    std::vector<uint8_t> bytes = whole.data();
    for (int k = 0; k < 3; ++k) {
        *x ^= *x << 13;
        *x ^= *x >> 17;
        *x ^= *x << 5;
        const size_t at = 4 + *x % (bytes.size() - 4);
        bytes[at] = uint8_t(*x >> 24);
    }
    if (n % 8 == 7)
        bytes.resize(4 + *x % (bytes.size() - 4));
    sim::bios::table_bytes t(whole.frev(), whole.crev(), bytes.size());
    t.bytes(0, bytes);
    return t;
}

}  // namespace powerplay_mutation
