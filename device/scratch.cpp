// The pool of scratch registers that fences and ring tests borrow.
#include "device/mmio_regs.h"
#include "device/vazodu.h"
#include "host/lib/errno.h"

namespace {

// Lends out scratch registers first-fit from a table in the device record; init has to run first,
// because it fills in the count, offsets and free flags that get and free search.
constexpr uint32_t SCRATCH_REGS_R300_ON = 7;
constexpr uint32_t SCRATCH_REGS_OLDER = 5;

}  // namespace

void vazodu_scratch_init(vazodu_device* rdev)
{
    vazodu_scratch& s = rdev->scratch;
    s.num_reg = rdev->family >= CHIP_R300 ? SCRATCH_REGS_R300_ON : SCRATCH_REGS_OLDER;
    s.reg_base = vazodu_regs::SCRATCH_REG0.offset;
    for (uint32_t i = 0; i < s.num_reg; i++) {
        s.free[i] = true;
        // Registers are consecutive 32-bit words, so entry 3 sits at reg_base + 12.
        s.reg[i] = s.reg_base + 4 * i;
    }
}

int vazodu_scratch_get(vazodu_device* rdev, uint32_t* reg)
{
    vazodu_scratch& s = rdev->scratch;
    for (uint32_t i = 0; i < s.num_reg; i++) {
        if (s.free[i]) {
            s.free[i] = false;
            *reg = s.reg[i];
            return 0;
        }
    }
    // With every register taken, *reg is left as the caller set it.
    return -EINVAL;
}

void vazodu_scratch_free(vazodu_device* rdev, uint32_t reg)
{
    vazodu_scratch& s = rdev->scratch;
    for (uint32_t i = 0; i < s.num_reg; i++) {
        // An offset that matches no entry is ignored.
        if (s.reg[i] == reg) {
            s.free[i] = true;
            return;
        }
    }
}
