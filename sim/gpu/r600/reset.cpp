// The R600 generation's busy reports and soft resets: a hung block keeps
// its busy bits set in the graphics, system or DMA status until the driver
// resets it through GRBM_SOFT_RESET or SRBM_SOFT_RESET.
#include <iterator>

#include "asic/r600/dma_regs.h"
#include "asic/r600/regs.h"
#include "display/crtc_regs.h"
#include "sim/gpu/device.h"
#include "sim/gpu/generations.h"
#include "sim/gpu/r600/knobs.h"

namespace sim::gpu {

namespace {

// Where a hung block shows and which reset bits clear it. A block with no
// reset bits (the memory controller) stays hung until the next power-on.
struct block_wiring {
    r600_block block;
    reg32 status;
    uint32_t busy;          // status bits the hang holds
    uint32_t busy_value;    // what they read as (the DMA engine reports idle, not busy)
    reg32 reset;
    uint32_t reset_bits;    // all of them must be written to clear the hang
};

constexpr uint32_t GFX_BUSY = (1u << 17) | (1u << 30);   // VGT and CB busy
constexpr uint32_t CP_BUSY = (1u << 29) | (1u << 7);     // CP busy, fetcher requests pending
constexpr uint32_t SRBM_RESET_GRBM = 0x100;

constexpr block_wiring BLOCKS[] = {
    {r600_block::gfx, r600::GRBM_STATUS, GFX_BUSY, GFX_BUSY, r600::GRBM_SOFT_RESET, r600::GRBM_RESET_R600_GFX},
    {r600_block::cp, r600::GRBM_STATUS, CP_BUSY, CP_BUSY, r600::GRBM_SOFT_RESET, r600::SOFT_RESET_CP.mask()},
    {r600_block::grbm, r600::GRBM_STATUS, r600::GRBM_STATUS_GRBM_EE_BUSY.mask(), r600::GRBM_STATUS_GRBM_EE_BUSY.mask(),
     r600::SRBM_SOFT_RESET, SRBM_RESET_GRBM},
    {r600_block::dma, r600::DMA_STATUS_REG, r600::DMA_IDLE.mask(), 0, r600::SRBM_SOFT_RESET, r600::SRBM_RESET_R600_DMA},
    {r600_block::rlc, r600::SRBM_STATUS, 1u << 15, 1u << 15, r600::SRBM_SOFT_RESET, r600::SRBM_RESET_RLC},
    {r600_block::ih, r600::SRBM_STATUS, r600::SRBM_IH_BUSY.mask(), r600::SRBM_IH_BUSY.mask(), r600::SRBM_SOFT_RESET,
     r600::SRBM_RESET_IH},
    {r600_block::sem, r600::SRBM_STATUS, r600::SRBM_SEM_BUSY.mask(), r600::SRBM_SEM_BUSY.mask(), r600::SRBM_SOFT_RESET,
     r600::SRBM_RESET_SEM},
    {r600_block::vmc, r600::SRBM_STATUS, r600::SRBM_VMC_BUSY.mask(), r600::SRBM_VMC_BUSY.mask(), r600::SRBM_SOFT_RESET,
     r600::SRBM_RESET_VMC},
    {r600_block::mc, r600::SRBM_STATUS, 1u << 9, 1u << 9, {0}, 0},
};

void soft_reset(device& d, reg32 reset, uint32_t value)
{
    register_file& r = d.regs();
    r.set(reset, value);
    for (const block_wiring& b : BLOCKS)
        if (b.reset == reset && b.reset_bits && (value & b.reset_bits) == b.reset_bits)
            r.unstick(b.status, b.busy);
    if (reset != r600::SRBM_SOFT_RESET)
        return;
    // The RLC comes out of its reset stopped, the DMA engine halted with its
    // pointers at 0.
    if (value & r600::SRBM_RESET_RLC)
        r.set(r600::RLC_CNTL, 0);
    if (value & r600::SRBM_RESET_R600_DMA)
        reset_r600_dma(d);
}

}  // namespace

void install_r600_reset(device& d)
{
    register_file& r = d.regs();
    for (reg32 reset : {r600::GRBM_SOFT_RESET, r600::SRBM_SOFT_RESET})
        r.on_write(reset, [&d, reset](uint32_t v) { soft_reset(d, reset, v); });
    // The raster counter the hang test samples moves with the CRTC's position.
    for (uint32_t o : avivo::CRTC_OFFSETS)
        r.on_read(r600::CRTC_STATUS_HV_COUNT.at(o),
                  [&r, o]() { return r.read(avivo::CRTC_STATUS_POSITION.at(o)); });
}

void hang_block(device& d, r600_block block)
{
    const auto lock = d.model_lock();
    for (const block_wiring& b : BLOCKS)
        if (b.block == block)
            d.regs().stick_more(b.status, b.busy, b.busy_value);
}

}  // namespace sim::gpu
