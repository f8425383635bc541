// The seeds of the property tests' generated streams. Each test names fixed
// seeds, which the suite keeps; VELMOR_PROPERTY_SEED=N (decimal, or hex
// with 0x) adds N to every one of them, so that one run explores other
// streams while each generator of a test still draws its own:
//   VELMOR_PROPERTY_SEED=7 cmake/run build/sim/bin/test_device --gtest_filter='*Property*'
// N = 0 is the suite's own run; a failure names its stream, and the same N
// gives the same streams again.
#pragma once

#include <cstdint>
#include <cstdlib>

inline uint64_t property_seed(uint64_t fixed)
{
    const char* value = std::getenv("VELMOR_PROPERTY_SEED");
    if (!value || !*value)
        return fixed;
    return fixed + std::strtoull(value, nullptr, 0);
}
