// Small CIK services: the memory sequencer's program, the DIDT index/data
// pair, the reference clock, the GPU clock counter, the temperature sensors,
// the UVD and VCE clock dividers behind the SMC, and the info request's
// register whitelist.
#include "asic/cik/cik.h"

#include "asic/cik/regs.h"
#include "asic/evergreen/evergreen.h"
#include "asic/ni/ni.h"
#include "asic/r600/r600.h"
#include "asic/si/regs.h"
#include "asic/si/si.h"
#include "device/asic.h"
#include "display/atom/clock_control.h"
#include "host/lib/errno.h"
#include "host/log.h"
#include "host/pci.h"
#include "host/time.h"

namespace {

using namespace cik;

// One board of device 0x6649 with memory revision 0x56 needs two more
// sequencer settings.
constexpr uint32_t MEMORY_QUIRK_DEVICE = 0x6649, MEMORY_QUIRK_REVISION = 0x56;
constexpr mc_io_debug_pair MEMORY_QUIRK_IO_DEBUG[] = {{0x05, 0x23}, {0x09, 0x1F0}};

// The divider query's flag for a plain clock (no engine or memory PLL).
constexpr uint8_t DIVIDERS_DEFAULT_CLOCK = 0;
constexpr uint32_t CLOCK_POLLS = 100, CLOCK_POLL_MS = 10;

// Bit 0 of the SMC status register, polled as the clock settles: true once
// set.
bool clock_settled(vazodu_device* rdev, uint32_t status)
{
    for (uint32_t i = 0; i < CLOCK_POLLS; i++) {
        if (CLK_STATUS.get(trinity_smc_rreg(rdev, status)))
            return true;
        sleep_ms(CLOCK_POLL_MS);
    }
    return false;
}

int post_divider(vazodu_device* rdev, uint32_t clock, uint32_t* div)
{
    atom_clock_dividers d;
    const int r = vazodu_atom_get_clock_dividers(rdev, DIVIDERS_DEFAULT_CLOCK, clock, false, &d);
    *div = d.post_div;
    return r;
}

void write_divider(vazodu_device* rdev, uint32_t cntl, uint32_t div)
{
    trinity_smc_wreg(rdev, cntl, (trinity_smc_rreg(rdev, cntl) & ~CLK_DIVIDER_MASK) | div);
}

int set_clock(vazodu_device* rdev, uint32_t clock, uint32_t cntl, uint32_t status)
{
    uint32_t div = 0;
    if (const int r = post_divider(rdev, clock, &div))
        return r;
    write_divider(rdev, cntl, div);
    return clock_settled(rdev, status) ? 0 : -ETIMEDOUT;
}

}  // namespace

int cik_mc_load_microcode(vazodu_device* rdev)
{
    if (!rdev->mc_fw)
        return -EINVAL;
    if (!rdev->new_fw) {
        // A legacy program needs the chip's I/O set-up before it, and only
        // its first few pairs are known: a partial set-up would run the
        // memory on guessed settings, so the sequencer keeps whatever the
        // BIOS started, as when it already runs.
        if (rdev->family != CHIP_BONAIRE && rdev->family != CHIP_HAWAII)
            return -EINVAL;
        print_log("Info %s memory sequencer program not loaded: the legacy MC image's I/O set-up is unknown for "
                  "this chip\n",
                  "cik_mc_load_microcode");
        return 0;
    }
    mc_io_debug_list extra{};
    if (rdev->pdev && rdev->pdev->device == MEMORY_QUIRK_DEVICE
        && MC_SEQ_MISC0_REVISION.get(rreg(rdev, si::MC_SEQ_MISC0)) == MEMORY_QUIRK_REVISION)
        extra = {MEMORY_QUIRK_IO_DEBUG, 2};
    return si_mc_load_sequencer(rdev, {}, extra);
}

uint32_t cik_didt_rreg(vazodu_device* rdev, uint32_t reg)
{
    return index_data_rreg(rdev, DIDT_IND, reg);
}

void cik_didt_wreg(vazodu_device* rdev, uint32_t reg, uint32_t value)
{
    index_data_wreg(rdev, DIDT_IND, reg, value);
}

uint32_t cik_get_ref_clock(vazodu_device* rdev)
{
    const uint32_t reference = rdev->clock.spll.reference_freq;
    if (vazodu_is_igp(rdev))
        return GPU_COUNTER_CLK.get(trinity_smc_rreg(rdev, GENERAL_PWRMGT)) ? reference / 2 : reference;
    return XTALIN_DIVIDE.get(trinity_smc_rreg(rdev, CG_CLKPIN_CNTL)) ? reference / 4 : reference;
}

uint64_t cik_get_gpu_clock_counter(vazodu_device* rdev)
{
    return r600_read_gpu_clock_counter(rdev, RLC_CAPTURE_GPU_CLOCK_COUNT, RLC_GPU_CLOCK_COUNT_LSB,
                                       RLC_GPU_CLOCK_COUNT_MSB);
}

int ci_get_temperature(vazodu_device* rdev)
{
    return static_cast<int>(CTF_TEMP.get(trinity_smc_rreg(rdev, CG_MULT_THERMAL_STATUS))) * 1000;
}

int kv_get_temperature(vazodu_device* rdev)
{
    // Eighths of a degree above -49 C; 0 means no reading yet.
    const uint32_t v = trinity_smc_rreg(rdev, KV_TEMPERATURE);
    if (!v)
        return 0;
    return static_cast<int>(v / 8) * 1000 - 49000;
}

int cik_set_uvd_clocks(vazodu_device* rdev, uint32_t vclk, uint32_t dclk)
{
    const int r = set_clock(rdev, vclk, CG_VCLK_CNTL, CG_VCLK_STATUS);
    if (r)
        return r;
    return set_clock(rdev, dclk, CG_DCLK_CNTL, CG_DCLK_STATUS);
}

int cik_set_vce_clocks(vazodu_device* rdev, uint32_t, uint32_t ecclk)
{
    uint32_t div = 0;
    if (const int r = post_divider(rdev, ecclk, &div))
        return r;
    // The engine clock must be stable before and after its divider changes.
    if (!clock_settled(rdev, CG_ECLK_STATUS))
        return -ETIMEDOUT;
    write_divider(rdev, CG_ECLK_CNTL, div);
    return clock_settled(rdev, CG_ECLK_STATUS) ? 0 : -ETIMEDOUT;
}

int cik_read_info_register(vazodu_device* rdev, uint32_t reg, uint32_t* val)
{
    // The status registers of the bus manager, the graphics engine and its
    // four shader engines, both SDMA engines and the UVD block.
    static constexpr uint32_t READABLE[] = {0xE4C,  0xE50,  0x8008, 0x8010, 0x8014, 0x8018,
                                            0x8038, 0x803C, 0xD034, 0xD834, 0xF6BC};
    return read_whitelisted(rdev, READABLE, reg, val);
}
