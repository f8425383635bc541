// The memory controller of the Southern Islands chips: VRAM sizing, VRAM and
// GTT placement in the 40-bit space, the apertures, and the VM block with
// its sixteen contexts (0 over the GART, 1 to 15 for the clients' VMs).
#include "asic/si/si.h"

#include "asic/evergreen/evergreen.h"
#include "asic/ni/ni.h"
#include "asic/si/regs.h"
#include "device/ring.h"
#include "device/vm.h"
#include "host/log.h"

namespace {

uint32_t lo32(uint64_t v) { return static_cast<uint32_t>(v); }

// Channels by the channel-map code; codes past the table mean one channel.
constexpr uint32_t CHANNELS[] = {1, 2, 4, 8, 3, 6, 10, 12, 16};

uint32_t si_context_base(uint32_t context) { return si::vm_page_table_base(context).offset; }

constexpr vm_block_form SI_VM_BLOCK = {
    "si_pcie_gart_enable", si::NUM_VM_CONTEXTS, false, si_context_base,
    {0x55B, 0xB8603, 3, 0x120004},
    {0x18, 0xB8600, 0, 0x100000},
};

// A register write from the micro engine, the form every step of a VM flush
// takes (register dword index, then the value).
void write_reg(vazodu_ring* ring, uint32_t reg, uint32_t value)
{
    vazodu_ring_write(ring, 0xC0000000 | 3 << 16 | si::PACKET3_WRITE_DATA << 8);
    vazodu_ring_write(ring, si::WRITE_DATA_ENGINE_SEL.make(si::WRITE_DATA_ENGINE_PFP)
                                | si::WRITE_DATA_DST_SEL.make(si::WRITE_DATA_DST_REGISTER));
    vazodu_ring_write(ring, reg >> 2);
    vazodu_ring_write(ring, 0);
    vazodu_ring_write(ring, value);
}

}  // namespace

int si_mc_init(vazodu_device* rdev)
{
    return si_mc_init_as(rdev, true);
}

int si_mc_init_as(vazodu_device* rdev, bool si_quirks)
{
    vazodu_mc& mc = rdev->mc;
    mc.vram_is_ddr = true;
    const uint32_t ramcfg = rreg(rdev, si::MC_ARB_RAMCFG);
    uint32_t chansize = 32;
    if (si_quirks && si::RAMCFG_CHANSIZE_OVERRIDE.get(ramcfg))
        chansize = 16;
    else if (si::RAMCFG_CHANSIZE.get(ramcfg))
        chansize = 64;
    const uint32_t code = si::MC_NOOFCHAN.get(rreg(rdev, si::MC_SHARED_CHMAP));
    const uint32_t channels = code < sizeof CHANNELS / sizeof CHANNELS[0] ? CHANNELS[code] : 1;
    mc.vram_width = channels * chansize;
    mc.aper_base = drm_device_resource_start(rdev->ddev, 0);
    mc.aper_size = drm_device_resource_len(rdev->ddev, 0);
    // A board may report its size in both halves; the lower one counts then.
    uint32_t mib = rreg(rdev, si::CONFIG_MEMSIZE);
    if (si_quirks && (mib & 0xFFFF0000) && (mib & 0xFFFF))
        mib &= 0xFFFF;
    mc.mc_vram_size = mc.real_vram_size = uint64_t(mib) << 20;
    mc.visible_vram_size = mc.aper_size;
    si_vram_gtt_location(rdev, &mc);
    vazodu_update_bandwidth_info(rdev);
    return 0;
}

void si_vram_gtt_location(vazodu_device* rdev, vazodu_mc* mc)
{
    if (mc->mc_vram_size > si::MAX_MC_ADDRESS) {
        // The GTT needs the last GiB of the 40-bit space.
        print_log("Warning %s limiting VRAM\n", "si_vram_gtt_location");
        mc->real_vram_size = si::MAX_MC_ADDRESS;
        mc->mc_vram_size = si::MAX_MC_ADDRESS;
    }
    vazodu_vram_location(rdev, mc, 0);
    mc->gtt_base_align = 0;
    vazodu_gtt_location(rdev, mc);
}

void si_mc_program(vazodu_device* rdev)
{
    evergreen_mc_program_as(rdev, "si_mc_program", rdev->family != CHIP_HAINAN);
}

int si_pcie_gart_enable(vazodu_device* rdev)
{
    return vm_block_enable(rdev, SI_VM_BLOCK);
}

void si_pcie_gart_disable(vazodu_device* rdev)
{
    vm_block_disable(rdev, SI_VM_BLOCK);
}

void si_pcie_gart_tlb_flush(vazodu_device* rdev)
{
    cayman_pcie_gart_tlb_flush(rdev);
}

int si_vm_init(vazodu_device* rdev)
{
    rdev->vm_manager.nvm = si::NUM_VM_CONTEXTS;
    rdev->vm_manager.vram_base_offset = 0;
    return 0;
}

void si_vm_fini(vazodu_device*) {}

void si_vm_flush(vazodu_device*, vazodu_ring* ring, uint32_t vm_id, uint64_t pd_addr)
{
    write_reg(ring, si::vm_page_table_base(vm_id).offset, lo32(pd_addr >> si::GPU_PAGE_SHIFT));
    // The host data path first, so the new tables are in memory.
    write_reg(ring, si::HDP_MEM_COHERENCY_FLUSH_CNTL.offset, 1);
    write_reg(ring, si::VM_INVALIDATE_REQUEST.offset, 1u << vm_id);
    // Wait for the invalidation to finish.
    vazodu_ring_write(ring, 0xC0000000 | 5 << 16 | si::PACKET3_WAIT_REG_MEM << 8);
    vazodu_ring_write(ring, 0);   // always, register space
    vazodu_ring_write(ring, si::VM_INVALIDATE_REQUEST.offset >> 2);
    vazodu_ring_write(ring, 0);
    vazodu_ring_write(ring, 0);   // reference
    vazodu_ring_write(ring, 0);   // mask
    vazodu_ring_write(ring, si::WAIT_REG_MEM_POLL_INTERVAL);
    // The prefetcher must not read ahead of the switch.
    vazodu_ring_write(ring, 0xC0000000 | si::PACKET3_PFP_SYNC_ME << 8);
    vazodu_ring_write(ring, 0);
}
