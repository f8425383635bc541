#include "sim/gpu/generations.h"

#include <algorithm>
#include <iterator>

namespace sim::gpu {

namespace {
constexpr generation GENERATIONS[] = {
    {"r600", 27, 34, install_r600},
    {"si", 52, 56, install_si},
};
}

const generation* find_generation(uint32_t family)
{
    auto it = std::find_if(std::begin(GENERATIONS), std::end(GENERATIONS),
                           [&](const generation& g) { return family >= g.first_family && family <= g.last_family; });
    return it == std::end(GENERATIONS) ? nullptr : &*it;
}

}  // namespace sim::gpu
