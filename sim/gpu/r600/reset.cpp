// The R600 generation's busy reports and resets: a hung block keeps its
// busy bits set in the graphics, system or DMA status until the driver
// resets it through GRBM_SOFT_RESET or SRBM_SOFT_RESET, or resets the whole
// chip through the configuration space.
#include <iterator>

#include "asic/r600/dma_regs.h"
#include "asic/r600/regs.h"
#include "display/atom/bios_scratch_regs.h"
#include "display/crtc_regs.h"
#include "sim/gpu/device.h"
#include "sim/gpu/generations.h"
#include "sim/gpu/r600/knobs.h"

namespace sim::gpu {

namespace {

constexpr uint32_t GFX_BUSY = (1u << 17) | (1u << 30);   // VGT and CB busy
constexpr uint32_t CP_BUSY = (1u << 29) | (1u << 7);     // CP busy, fetcher requests pending
constexpr uint32_t SRBM_RESET_GRBM = 0x100;
constexpr uint32_t PCI_CONFIG_RESET_REG = 0x7C;
constexpr uint32_t PCI_CONFIG_RESET_VALUE = 0x39D5E86B;

void stop_rlc(device& d)
{
    d.regs().set(r600::RLC_CNTL, 0);
}

// The RLC comes out of its reset stopped, the DMA engine halted with its
// pointers at 0.
constexpr block_wiring BLOCKS[] = {
    {r600_block::gfx, r600::GRBM_STATUS, GFX_BUSY, GFX_BUSY, r600::GRBM_SOFT_RESET, r600::GRBM_RESET_R600_GFX},
    {r600_block::cp, r600::GRBM_STATUS, CP_BUSY, CP_BUSY, r600::GRBM_SOFT_RESET, r600::SOFT_RESET_CP.mask()},
    {r600_block::grbm, r600::GRBM_STATUS, r600::GRBM_STATUS_GRBM_EE_BUSY.mask(), r600::GRBM_STATUS_GRBM_EE_BUSY.mask(),
     r600::SRBM_SOFT_RESET, SRBM_RESET_GRBM},
    {r600_block::dma, r600::DMA_STATUS_REG, r600::DMA_IDLE.mask(), 0, r600::SRBM_SOFT_RESET, r600::SRBM_RESET_R600_DMA,
     reset_r600_dma},
    {r600_block::rlc, r600::SRBM_STATUS, 1u << 15, 1u << 15, r600::SRBM_SOFT_RESET, r600::SRBM_RESET_RLC, stop_rlc},
    {r600_block::ih, r600::SRBM_STATUS, r600::SRBM_IH_BUSY.mask(), r600::SRBM_IH_BUSY.mask(), r600::SRBM_SOFT_RESET,
     r600::SRBM_RESET_IH},
    {r600_block::sem, r600::SRBM_STATUS, r600::SRBM_SEM_BUSY.mask(), r600::SRBM_SEM_BUSY.mask(), r600::SRBM_SOFT_RESET,
     r600::SRBM_RESET_SEM},
    {r600_block::vmc, r600::SRBM_STATUS, r600::SRBM_VMC_BUSY.mask(), r600::SRBM_VMC_BUSY.mask(), r600::SRBM_SOFT_RESET,
     r600::SRBM_RESET_VMC},
    {r600_block::mc, r600::SRBM_STATUS, 1u << 9, 1u << 9, {0}, 0},
};

}  // namespace

// Gives both reset registers a write handler that walks the table for the blocks wired to that
// register. The handlers keep the span and not the rows, so the table must live as long as they
// do.
void install_block_resets(device& d, std::span<const block_wiring> blocks)
{
    register_file& r = d.regs();
    for (reg32 reset : {r600::GRBM_SOFT_RESET, r600::SRBM_SOFT_RESET})
        r.on_write(reset, [&d, &r, reset, blocks](uint32_t v) {
            r.set(reset, v);
            for (const block_wiring& b : blocks) {
                // A block is released only when one write carries all of its reset bits; bits from
                // earlier writes do not count. Rows without reset bits are skipped, because a zero
                // mask would match whatever is written. In the table above that leaves the mc row
                // to the configuration-space reset.
                if (b.reset != reset || !b.reset_bits || (v & b.reset_bits) != b.reset_bits)
                    continue;
                // Only this block's bits are let go, as several blocks share a status register: a
                // CP reset clears bits 29 and 7 of GRBM_STATUS and leaves a hung gfx block's bits
                // 17 and 30 stuck.
                r.unstick(b.status, b.busy);
                if (b.on_reset)
                    b.on_reset(d);
            }
        });
}

// Releases each row whatever its reset bits are, including those no soft reset reaches, and runs
// the same per-block callbacks as a soft reset.
void config_reset_blocks(device& d, std::span<const block_wiring> blocks, reg32 me_cntl, uint32_t halt)
{
    register_file& r = d.regs();
    for (const block_wiring& b : blocks) {
        r.unstick(b.status, b.busy);
        if (b.on_reset)
            b.on_reset(d);
    }
    // Goes through write and not set, so a handler on the register sees the halt as it would see
    // one from the driver.
    r.write(me_cntl, halt);
    for (uint32_t i = 0; i < bios_scratch_regs::BIOS_SCRATCH_R600.count; ++i)
        r.set(bios_scratch_regs::BIOS_SCRATCH_R600[i], 0);
}

void install_r600_reset(device& d)
{
    register_file& r = d.regs();
    install_block_resets(d, BLOCKS);
    d.on_config_write([&d](uint32_t reg, uint32_t value) {
        if (reg == PCI_CONFIG_RESET_REG && value == PCI_CONFIG_RESET_VALUE)
            config_reset_blocks(d, BLOCKS, r600::CP_ME_CNTL, r600::CP_ME_HALT.mask());
    });
    // The raster counter the hang test samples moves with the CRTC's position.
    for (uint32_t o : avivo::CRTC_OFFSETS)
        r.on_read(r600::CRTC_STATUS_HV_COUNT.at(o),
                  [&r, o]() { return r.read(avivo::CRTC_STATUS_POSITION.at(o)); });
}

void hang_block(device& d, r600_block block)
{
    // The register file does no locking of its own, so the stuck list is changed under the model
    // lock.
    const auto lock = d.model_lock();
    constexpr uint32_t EVERGREEN = 39, CAYMAN = 50, ARUBA = 51, TAHITI = 52, HAINAN = 56, BONAIRE = 57;
    std::span<const block_wiring> blocks = BLOCKS;
    // The order of the tests matters: the last one has no upper bound and is right only because
    // families 50 and up were taken before it, which leaves it 39 to 49. Families below 39 keep
    // the R600 table.
    if (d.family() >= BONAIRE)
        blocks = cik_block_wiring();
    else if (d.family() >= TAHITI && d.family() <= HAINAN)
        blocks = si_block_wiring();
    else if (d.family() == CAYMAN || d.family() == ARUBA)
        blocks = cayman_block_wiring();
    else if (d.family() >= EVERGREEN)
        blocks = evergreen_block_wiring();
    // All rows of the block are applied, and a block the table lacks changes nothing. The value is
    // separate from the mask because a hang can show as a clear bit: the DMA row holds its idle
    // bit at 0.
    for (const block_wiring& b : blocks)
        if (b.block == block)
            d.regs().stick_more(b.status, b.busy, b.busy_value);
}

}  // namespace sim::gpu
