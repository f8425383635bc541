// Bring-up of the R520 group (families 22 to 26): the RV515 sequence on the
// group's own MC registers, without the GUI idle waits, with a card nobody
// posted posted by its BIOS.
#include "asic/r100/rv515.h"

#include "asic/common/rv515_regs.h"

using namespace rv515;

int r520_wait_mc_idle(vazodu_device* rdev)
{
    return rv515_wait_mc_idle_on(rdev, R520_MC);
}

uint32_t r520_vram_width(vazodu_device* rdev)
{
    const uint32_t cntl = rreg_mc(rdev, R520_MC_CNTL0);
    const uint32_t width = 32u << R520_MEM_NUM_CHANNELS.get(cntl);
    return R520_MC_CHANNEL_SIZE.get(cntl) ? width * 2 : width;
}

namespace {

constexpr rv515_bring_up R520_BRING_UP{"r520_init", "r520_startup", "r520_mc_program", R520_MC, r520_vram_width,
                                       false, true};

int r520_startup(vazodu_device* rdev)
{
    return rv515_startup_with(rdev, R520_BRING_UP);
}

}  // namespace

int r520_init(vazodu_device* rdev)
{
    return rv515_init_with(rdev, R520_BRING_UP, r520_startup);
}
