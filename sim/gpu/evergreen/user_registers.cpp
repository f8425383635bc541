// The registers a user stream's indirect buffer may set on the Evergreen
// generation's graphics CP: the plain state registers of the config and
// context windows, the targets, rings and bases that a checked stream
// carries relocated, the constant, sampler and resource windows, and the
// vertical-line registers of the vline wait. Everything else (the CP's own
// registers, the memory controller, the display, ...) belongs to the kernel.
// The model's own table, independent of the driver's checker, so that a
// register the checker lets through in error shows as a fault.
#include <algorithm>

#include "asic/evergreen/cs_regs.h"
#include "sim/gpu/generations.h"

namespace sim::gpu {

namespace {

enum families : uint8_t {
    EG = 1,   // 39 to 49
    CM = 2,   // 50 and 51
    ALL = EG | CM,
};

struct window {
    uint32_t first, last;   // inclusive, step 4
    uint8_t families;
};

constexpr uint32_t FAMILY_CAYMAN = 50;

// Sorted by first register.
constexpr window user_windows[] = {
    // config registers
    {0x802C, 0x802C, ALL}, {0x8040, 0x8040, ALL}, {0x8044, 0x804C, EG}, {0x84FC, 0x84FC, ALL},
    {0x85F0, 0x85F4, ALL}, {0x85F8, 0x85F8, ALL},   // the coherency base, relocated
    {0x88B0, 0x88B0, ALL}, {0x88C4, 0x88C4, ALL}, {0x88D4, 0x88D4, ALL}, {0x8958, 0x895C, ALL},
    {0x8970, 0x8974, ALL}, {0x8988, 0x8988, ALL}, {0x8990, 0x89A4, ALL}, {0x89A8, 0x89A8, CM},
    {0x89AC, 0x89AC, ALL}, {0x89B0, 0x89B0, CM}, {0x8A14, 0x8A14, ALL}, {0x8A60, 0x8A60, ALL},
    {0x8B10, 0x8B10, ALL}, {0x8BF0, 0x8BF0, ALL}, {0x8C00, 0x8C04, ALL}, {0x8C08, 0x8C0C, EG},
    {0x8C10, 0x8C14, ALL}, {0x8C18, 0x8C28, EG},
    {0x8C40, 0x8C6C, ALL},   // the six shader rings: base and size
    {0x8D8C, 0x8D8C, ALL}, {0x8D90, 0x8D90, EG}, {0x8D94, 0x8D94, ALL}, {0x8D98, 0x8D9C, EG},
    {0x8DF8, 0x8DF8, ALL},
    {0x8E10, 0x8E1C, ALL},   // the two temporary rings
    {0x8E20, 0x8E28, ALL}, {0x8E2C, 0x8E2C, EG}, {0x8E48, 0x8E48, ALL},
    {0x9010, 0x9010, EG},    // the memory-export base, relocated
    {0x9014, 0x9014, EG}, {0x9100, 0x9100, ALL}, {0x913C, 0x913C, ALL}, {0x9508, 0x9508, ALL},
    {0x9700, 0x9700, EG}, {0x9714, 0x9714, EG}, {0x9830, 0x983C, ALL}, {0x9854, 0x9854, ALL},
    {0xA400, 0xA474, ALL},
    // context registers
    {0x28000, 0x28004, ALL}, {0x28008, 0x28008, ALL}, {0x2800C, 0x28010, ALL},
    {0x28014, 0x28014, ALL},   // HTILE base
    {0x28028, 0x28034, ALL}, {0x2803C, 0x2803C, CM},
    {0x28040, 0x2805C, ALL},   // depth and stencil info, bases, size, slice
    {0x28140, 0x28234, ALL},
    {0x28238, 0x2823C, ALL},   // target and shader masks
    {0x28240, 0x28244, ALL}, {0x28250, 0x2834C, ALL}, {0x28350, 0x28350, ALL}, {0x28354, 0x28354, ALL},
    {0x28358, 0x28358, CM}, {0x2835C, 0x2835C, CM}, {0x28380, 0x28420, ALL}, {0x28430, 0x286F4, ALL},
    {0x286F8, 0x28708, CM}, {0x28720, 0x28724, ALL}, {0x28728, 0x28728, EG}, {0x28780, 0x2879C, ALL},
    {0x287CC, 0x287E0, ALL}, {0x28800, 0x28800, ALL}, {0x28804, 0x28804, CM}, {0x28808, 0x2882C, ALL},
    {0x28830, 0x28834, ALL}, {0x28838, 0x28838, EG}, {0x28840, 0x28840, ALL}, {0x28844, 0x2884C, ALL},
    {0x2885C, 0x2885C, ALL}, {0x28860, 0x28864, ALL}, {0x28874, 0x28874, ALL}, {0x28878, 0x2887C, ALL},
    {0x2888C, 0x2888C, ALL}, {0x28890, 0x28894, ALL}, {0x288A4, 0x288A4, ALL}, {0x288A8, 0x288A8, ALL},
    {0x288B8, 0x288B8, ALL}, {0x288BC, 0x288C0, ALL}, {0x288D0, 0x288D0, ALL}, {0x288D4, 0x288D8, ALL},
    {0x288E8, 0x288F0, ALL}, {0x28900, 0x28914, ALL}, {0x2891C, 0x28934, ALL}, {0x28940, 0x289FC, ALL},
    {0x28A00, 0x28A40, ALL}, {0x28A48, 0x28A5C, ALL}, {0x28A6C, 0x28A6C, ALL}, {0x28A70, 0x28A70, CM},
    {0x28A84, 0x28A84, ALL}, {0x28A94, 0x28A94, ALL}, {0x28AA0, 0x28AA4, ALL}, {0x28AA8, 0x28AA8, CM},
    {0x28AB4, 0x28AB8, ALL}, {0x28ABC, 0x28ABC, ALL}, {0x28AC0, 0x28AC8, ALL},
    {0x28AD0, 0x28AD8, ALL}, {0x28AE0, 0x28AE8, ALL}, {0x28AF0, 0x28AF8, ALL}, {0x28B00, 0x28B08, ALL},   // streamout
    {0x28B28, 0x28B30, ALL}, {0x28B38, 0x28B38, ALL}, {0x28B54, 0x28B58, ALL}, {0x28B5C, 0x28B68, EG},
    {0x28B6C, 0x28B90, ALL}, {0x28B94, 0x28B98, ALL}, {0x28B9C, 0x28BC8, ALL}, {0x28BD4, 0x28BDC, CM},
    {0x28BE0, 0x28BE0, CM}, {0x28BE4, 0x28BFC, CM}, {0x28C00, 0x28C00, ALL}, {0x28C04, 0x28C04, ALL},
    {0x28C08, 0x28C3C, ALL},
    {0x28C60, 0x28E3C, ALL},   // colour targets 0-7
    {0x28E40, 0x28EAC, ALL},   // colour targets 8-11
    {0x28F00, 0x28F7C, ALL}, {0x28F80, 0x28FFC, ALL},
    // constants, resources and samplers
    {0x30000, 0x37FFC, ALL}, {0x3A200, 0x3A4FC, ALL}, {0x3A500, 0x3A514, ALL}, {0x3C000, 0x3C5FC, ALL},
    {0x3CFF0, 0x3FF08, ALL},
};

constexpr bool sorted_and_disjoint()
{
    for (size_t i = 0; i < std::size(user_windows); ++i) {
        if (user_windows[i].first > user_windows[i].last)
            return false;
        if (i && user_windows[i - 1].last >= user_windows[i].first)
            return false;
    }
    return true;
}
static_assert(sorted_and_disjoint());

}  // namespace

bool evergreen_user_register(uint32_t family, uint32_t reg)
{
    if (std::find(std::begin(eg_cs::VLINE_START_END), std::end(eg_cs::VLINE_START_END), reg) !=
        std::end(eg_cs::VLINE_START_END))
        return true;
    const uint8_t mask = family >= FAMILY_CAYMAN ? CM : EG;
    const window* w = std::upper_bound(std::begin(user_windows), std::end(user_windows), reg,
                                       [](uint32_t r, const window& x) { return r < x.first; });
    if (w == std::begin(user_windows))
        return false;
    --w;
    return reg <= w->last && (w->families & mask) && (reg & 3) == 0;
}

}  // namespace sim::gpu
