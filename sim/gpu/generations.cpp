#include "sim/gpu/generations.h"

#include <algorithm>
#include <iterator>

namespace sim::gpu {

namespace {
constexpr generation GENERATIONS[] = {
    {"r100", 0, 17, install_r100},
    {"r500", 18, 26, install_r500},
    {"r600", 27, 34, install_r600},
    {"rv770", 35, 38, install_rv770},
    {"evergreen", 39, 49, install_evergreen, evergreen_boot_screen},
    {"cayman", 50, 51, install_cayman, evergreen_boot_screen},
    {"si", 52, 56, install_si},
    // The Sea Islands families run on a stand-in until their own generation
    // comes: the registers the device tests' family drives (VM contexts, the
    // gfx CP, the DMA engines, the interrupt ring) where SI has them.
    {"si", 57, 61, install_si_stand_in},
};
}

const generation* find_generation(uint32_t family)
{
    auto it = std::find_if(std::begin(GENERATIONS), std::end(GENERATIONS),
                           [&](const generation& g) { return family >= g.first_family && family <= g.last_family; });
    return it == std::end(GENERATIONS) ? nullptr : &*it;
}

}  // namespace sim::gpu
