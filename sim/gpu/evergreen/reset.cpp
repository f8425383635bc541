// The Evergreen generation's busy reports and resets: a hung block keeps its
// busy bits set until the driver resets it through GRBM_SOFT_RESET or
// SRBM_SOFT_RESET; a reset through the configuration space brings every
// block back, the memory size reading all ones while the chip comes up.
#include <iterator>
#include <memory>

#include "asic/evergreen/regs.h"
#include "asic/r600/regs.h"
#include "display/crtc_regs.h"
#include "sim/gpu/device.h"
#include "sim/gpu/evergreen/knobs.h"
#include "sim/gpu/generations.h"
#include "sim/gpu/r600/knobs.h"

namespace sim::gpu {

namespace {

using namespace evergreen;

constexpr uint32_t GFX_BUSY = (1u << 17) | (1u << 30);   // VGT and CB busy
constexpr uint32_t CP_BUSY = (1u << 29) | (1u << 7);     // CP busy, fetcher requests pending
constexpr uint32_t SRBM_RLC_BUSY = 1u << 15;
constexpr uint32_t PCI_CONFIG_RESET_REG = 0x7C;
constexpr uint32_t PCI_CONFIG_RESET_VALUE = 0x39D5E86B;

}  // namespace

void stop_rlc(device& d)
{
    d.regs().set(r600::RLC_CNTL, 0);
}

namespace {

constexpr block_wiring BLOCKS[] = {
    {r600_block::gfx, GRBM_STATUS, GFX_BUSY, GFX_BUSY, GRBM_SOFT_RESET, SOFT_RESET_GFX},
    {r600_block::cp, GRBM_STATUS, CP_BUSY, CP_BUSY, GRBM_SOFT_RESET, SOFT_RESET_CP},
    {r600_block::grbm, GRBM_STATUS, GRBM_EE_BUSY.mask(), GRBM_EE_BUSY.mask(), SRBM_SOFT_RESET, SOFT_RESET_GRBM},
    {r600_block::dma, DMA_STATUS_REG, DMA_IDLE.mask(), 0, SRBM_SOFT_RESET, SOFT_RESET_DMA, reset_r600_dma},
    {r600_block::rlc, SRBM_STATUS, SRBM_RLC_BUSY, SRBM_RLC_BUSY, SRBM_SOFT_RESET, SOFT_RESET_RLC, stop_rlc},
    {r600_block::ih, SRBM_STATUS, SRBM_IH_BUSY.mask(), SRBM_IH_BUSY.mask(), SRBM_SOFT_RESET, SOFT_RESET_IH},
    {r600_block::sem, SRBM_STATUS, SRBM_SEM_BUSY.mask(), SRBM_SEM_BUSY.mask(), SRBM_SOFT_RESET, SOFT_RESET_SEM},
    {r600_block::vmc, SRBM_STATUS, SRBM_VMC_BUSY.mask(), SRBM_VMC_BUSY.mask(), SRBM_SOFT_RESET, SOFT_RESET_VMC},
    {r600_block::mc, SRBM_STATUS, SRBM_MCB_BUSY.mask(), SRBM_MCB_BUSY.mask(), {0}, 0},
};

}  // namespace

std::span<const block_wiring> evergreen_block_wiring()
{
    return BLOCKS;
}

void install_evergreen_reset(device& d)
{
    install_evergreen_reset(d, BLOCKS);
}

void install_evergreen_reset(device& d, std::span<const block_wiring> blocks)
{
    register_file& r = d.regs();
    install_block_resets(d, blocks);
    // Everything comes back: no block hung, the micro engines halted, the
    // RLC stopped, the DMA engines halted, the BIOS scratch registers
    // cleared, for a while no answer from the memory controller.
    auto memsize_from = std::make_shared<uint64_t>(0);
    d.on_config_write([&d, memsize_from, blocks](uint32_t reg, uint32_t value) {
        if (reg == PCI_CONFIG_RESET_REG && value == PCI_CONFIG_RESET_VALUE) {
            config_reset_blocks(d, blocks, CP_ME_CNTL, CP_ME_PFP_HALT);
            *memsize_from = d.now() + PCI_CONFIG_RESET_NS;
        }
    });
    r.on_read(CONFIG_MEMSIZE, [&d, &r, memsize_from]() {
        return d.now() < *memsize_from ? CONFIG_MEMSIZE_IN_RESET : r.get(CONFIG_MEMSIZE);
    });
    // The raster counter the hang test samples moves with the CRTC's position.
    for (uint32_t o : dce4::CRTC_OFFSETS)
        r.on_read(CRTC_STATUS_HV_COUNT.at(o), [&r, o]() { return r.read(dce4::CRTC_STATUS_POSITION.at(o)); });
}

}  // namespace sim::gpu
