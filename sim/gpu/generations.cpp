/*
 * Maps a chip family number to its generation's install hooks by searching a constant table of
 * inclusive family ranges.
 */
#include "sim/gpu/generations.h"

#include <algorithm>
#include <iterator>

namespace sim::gpu {

namespace {
// The ranges must stay disjoint, since the first match wins; rows without a fifth entry leave
// power_on null.
constexpr generation GENERATIONS[] = {
    {"r100", 0, 17, install_r100},
    {"r500", 18, 26, install_r500},
    {"r600", 27, 34, install_r600},
    {"rv770", 35, 38, install_rv770},
    {"evergreen", 39, 49, install_evergreen, evergreen_boot_screen},
    {"cayman", 50, 51, install_cayman, evergreen_boot_screen},
    {"si", 52, 56, install_si},
    {"cik", 57, 61, install_cik},
};
}

const generation* find_generation(uint32_t family)
{
    auto it = std::find_if(std::begin(GENERATIONS), std::end(GENERATIONS),
                           [&](const generation& g) { return family >= g.first_family && family <= g.last_family; });
    // Family 50 yields the cayman row, 62 yields null; the pointer refers to static storage, so
    // callers never free it.
    return it == std::end(GENERATIONS) ? nullptr : &*it;
}

}  // namespace sim::gpu
