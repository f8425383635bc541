// Bring-up of the RV7xx chips: the software half (BIOS, golden registers,
// clocks, memory layout, buffers, microcode, ring sizes, GART table), then the
// hardware start, whose failure only turns acceleration off.
#include "asic/rv770/rv770.h"

#include <initializer_list>


#include "asic/r600/dma_regs.h"
#include "asic/common/avivo_mc.h"
#include "asic/r600/r600.h"
#include "asic/rv770/regs.h"
#include "device/gem.h"
#include "device/ib.h"
#include "device/uvd.h"
#include "display/atom/atombios_init.h"
#include "framework/drm/core/drm_device.h"
#include "host/lib/errno.h"
#include "host/lib/heap.h"
#include "host/firmware.h"
#include "host/log.h"
#include "host/pci.h"
#include "host/lib/byte_reader.h"
#include "host/time.h"

using namespace rv770;

namespace {

// Takes the chip from its first register writes to running rings, and back down again. rv770_init
// hands r600_init_with the chip's own steps, among them mc_init, startup and
// teardown_acceleration. Within startup, memory placement feeds the controller and GART registers,
// and the rings, microcode and engines follow. The first error ends the sequence, except for UVD,
// whose failures are absorbed so that graphics can still come up. The externally visible pieces
// take callbacks and message names so other start-ups can share them.
constexpr uint32_t GFX_NOP = 0x80000000;   // a type-2 filler
constexpr uint32_t DMA_NOP = 0xF0000000;
constexpr uint32_t UVD_NOP = 0x80000000;
constexpr uint32_t HDP_SURFACE_COUNT = 32;
constexpr uint32_t HDP_SURFACE_BASE = 0x2C14;   // five registers per surface
// The stride spans six registers, one more than the five that are cleared per surface.
constexpr uint32_t HDP_SURFACE_STRIDE = 0x18;
constexpr uint32_t CP_RB_CNTL_DEFAULT = 0x08000F03;
constexpr uint32_t SOFT_RESET_CP = 1;
constexpr uint32_t CP_RESET_SETTLE_US = 15000;

const char* const STARTUP = "rv770_startup";

uint32_t lo32(uint64_t v) { return static_cast<uint32_t>(v); }
// Gives the 4 KiB page number that the aperture and page table registers take: 0x12345000 becomes
// 0x12345.
uint32_t page(uint64_t addr) { return static_cast<uint32_t>(addr >> 12); }

// ---- PCI Express gen 2 ----

constexpr uint32_t PCIE_LC_LINK_WIDTH_CNTL = 0xA2;
constexpr uint32_t PCIE_LC_SPEED_CNTL = 0xA4;
// A field is given as its lowest bit and its width, so LC_LINK_WIDTH_RD below covers bits 4 to 6.
constexpr field LC_UPCONFIGURE_SUPPORT{9, 1};
constexpr field LC_UPCONFIGURE_DIS{13, 1};
constexpr field LC_LINK_WIDTH{0, 3};
constexpr field LC_LINK_WIDTH_RD{4, 3};
constexpr field LC_RECONFIG_ARC_MISSING_ESCAPE{7, 1};
constexpr uint32_t LC_RECONFIG_NOW_AND_RENEGOTIATE = 1u << 8 | 1u << 10 | 1u << 12;
constexpr uint32_t LC_OTHER_SIDE_GEN2 = 1u << 23 | 1u << 24;
constexpr field LC_TARGET_LINK_SPEED_OVERRIDE_EN{0, 1};
constexpr field LC_FORCE_EN_HW_SPEED_CHANGE{1, 1};
constexpr field LC_CLR_FAILED_SPD_CHANGE_CNT{21, 1};
constexpr reg32 BIF_CLIENT_REQ_CNTL{0x541C};
constexpr uint32_t BIF_CLIENT_REQ_GEN2 = 8;
constexpr reg32 MM_CFG_CNTL{0x544C};
constexpr uint32_t MM_CFG_CNTL_PORT = 8;
constexpr uint32_t LINK_CNTL2 = 0x4088;   // 16 bits; the target link speed in 3:0
constexpr uint16_t TARGET_LINK_SPEED_GEN2 = 2;

// Reads the port register and writes it back with one field changed, so each call is a separate
// bus write that the hardware sees in order.
void port_update(vazodu_device* rdev, uint32_t reg, field f, uint32_t value)
{
    wreg_pcie_port(rdev, reg, f.set(rreg_pcie_port(rdev, reg), value));
}

// Works in two stages: first the link width is renegotiated if the link can do so, then the speed
// is raised if the other end supports it. Nothing is touched when gen 2 is not allowed.
void pcie_gen2_enable(vazodu_device* rdev)
{
    if (!vazodu_pcie_gen2_allowed(rdev))
        return;

    port_update(rdev, PCIE_LC_LINK_WIDTH_CNTL, LC_UPCONFIGURE_DIS, 0);
    // Read after the write above, so that the value written back below carries a cleared disable
    // bit.
    uint32_t width = rreg_pcie_port(rdev, PCIE_LC_LINK_WIDTH_CNTL);
    if (LC_UPCONFIGURE_SUPPORT.get(width)) {
        // The width read back is requested again, so that the renegotiation asks for the same
        // number of lanes.
        const uint32_t read_width = LC_LINK_WIDTH_RD.get(width);
        // The old width has to be cleared before the new one is ORed in, or the bits of both would
        // mix.
        width &= ~(LC_LINK_WIDTH.mask() | LC_RECONFIG_ARC_MISSING_ESCAPE.mask());
        width |= LC_RECONFIG_NOW_AND_RENEGOTIATE | LC_LINK_WIDTH.make(read_width);
        wreg_pcie_port(rdev, PCIE_LC_LINK_WIDTH_CNTL, width);
    } else {
        wreg_pcie_port(rdev, PCIE_LC_LINK_WIDTH_CNTL, LC_UPCONFIGURE_DIS.set(width, 1));
    }

    const uint32_t speed_cntl = rreg_pcie_port(rdev, PCIE_LC_SPEED_CNTL);
    // Both bits must be set; a plain nonzero test would accept either one alone.
    if ((speed_cntl & LC_OTHER_SIDE_GEN2) == LC_OTHER_SIDE_GEN2) {
        wreg_mask(rdev, BIF_CLIENT_REQ_CNTL, 0, BIF_CLIENT_REQ_GEN2);
        // Opens the configuration window for the LINK_CNTL2 access only; the write of 0 after it
        // closes the window again.
        wreg(rdev, MM_CFG_CNTL, MM_CFG_CNTL_PORT);
        // The link's target speed lives in a 16-bit register of the
        // configuration space the window above maps.
        wreg16(rdev, LINK_CNTL2, static_cast<uint16_t>((rreg16(rdev, LINK_CNTL2) & 0xFFF0u) | TARGET_LINK_SPEED_GEN2));
        wreg(rdev, MM_CFG_CNTL, 0);
        port_update(rdev, PCIE_LC_SPEED_CNTL, LC_FORCE_EN_HW_SPEED_CHANGE, 0);
        // Set and then cleared as a pulse, so the failure count is reset before the speed override
        // is enabled.
        port_update(rdev, PCIE_LC_SPEED_CNTL, LC_CLR_FAILED_SPD_CHANGE_CNT, 1);
        port_update(rdev, PCIE_LC_SPEED_CNTL, LC_CLR_FAILED_SPD_CHANGE_CNT, 0);
        port_update(rdev, PCIE_LC_SPEED_CNTL, LC_TARGET_LINK_SPEED_OVERRIDE_EN, 1);
    } else {
        // The link stays at its present speed, so width changes are disabled again, which undoes
        // the first write of this function.
        port_update(rdev, PCIE_LC_LINK_WIDTH_CNTL, LC_UPCONFIGURE_DIS, 1);
    }
}

// ---- memory controller ----

void mc_init(vazodu_device* rdev)
{
    vazodu_mc& mc = rdev->mc;
    mc.vram_is_ddr = true;
    const uint32_t ramcfg = rreg(rdev, MC_ARB_RAMCFG);
    // The default channel is 32 bits wide, and the override to 16 wins over the size bit that
    // would make it 64.
    uint32_t chansize = 32;
    if (RAMCFG_CHANSIZE_OVERRIDE.get(ramcfg))
        chansize = 16;
    else if (RAMCFG_CHANSIZE.get(ramcfg))
        chansize = 64;
    // The register holds the channel count as a power of two: a value of 2 means 4 channels, and
    // with 64-bit channels the memory is 256 bits wide.
    const uint32_t channels = 1u << NOOFCHAN.get(rreg(rdev, MC_SHARED_CHMAP));
    mc.vram_width = channels * chansize;
    mc.aper_base = drm_device_resource_start(rdev->ddev, 0);
    mc.aper_size = drm_device_resource_len(rdev->ddev, 0);
    mc.mc_vram_size = mc.real_vram_size = rreg(rdev, CONFIG_MEMSIZE);
    mc.visible_vram_size = mc.aper_size;
    // Placement comes after the sizes have been stored, since it works on the same mc structure
    // and sets the addresses that mc_program writes later.
    r700_vram_gtt_location(rdev, &mc);
    vazodu_update_bandwidth_info(rdev);
}

void clear_hdp_surfaces(vazodu_device* rdev)
{
    for (uint32_t i = 0; i < HDP_SURFACE_COUNT; i++)
        for (uint32_t j = 0; j < 5; j++)
            wreg(rdev, HDP_SURFACE_BASE + HDP_SURFACE_STRIDE * i + 4 * j, 0);
}

// Moves the memory map while the controller's clients are stopped. It needs the final VRAM and GTT
// ranges and the scratch page address, so it runs after mc_init and the scratch allocation.
void mc_program(vazodu_device* rdev)
{
    clear_hdp_surfaces(rdev);
    (void)rreg(rdev, HDP_DEBUG1);

    rv515_mc_save save;
    // The state saved here is handed to rv515_mc_resume at the end, so the two calls must stay
    // paired, and no return may be added between them.
    rv515_mc_stop(rdev, &save);
    // A timeout is only reported; programming goes on regardless.
    if (r600_wait_mc_idle(rdev))
        print_log("Warning %s Wait for MC idle timedout !\n", "rv770_mc_program");
    wreg(rdev, VGA_HDP_CONTROL, VGA_MEMORY_DISABLE);
    const vazodu_mc& mc = rdev->mc;
    // The system aperture covers VRAM, and with AGP it stretches over GTT as well. With VRAM at 0
    // to 0x1FFFFFFF and GTT at 0x20000000 to 0x3FFFFFFF, it runs from 0 to 0x3FFFFFFF.
    uint64_t low = mc.vram_start, high = mc.vram_end;
    if (rdev->flags & VAZODU_IS_AGP) {
        if (mc.vram_start < mc.gtt_start)
            high = mc.gtt_end;
        else
            low = mc.gtt_start;
    }
    wreg(rdev, MC_VM_SYSTEM_APERTURE_LOW_ADDR, page(low));
    wreg(rdev, MC_VM_SYSTEM_APERTURE_HIGH_ADDR, page(high));
    // The scratch page is the aperture's default address, which is why startup allocates it before
    // calling this.
    wreg(rdev, MC_VM_SYSTEM_APERTURE_DEFAULT_ADDR, page(rdev->vram_scratch.gpu_addr));
    // Both bounds are in units of 16 MiB: an end of 0x1FFFFFFF is written as 0x1F.
    wreg(rdev, MC_VM_FB_LOCATION,
         FB_LOCATION_TOP.make(lo32(mc.vram_end >> 24)) | FB_LOCATION_START.make(lo32(mc.vram_start >> 24)));
    wreg(rdev, HDP_NONSURFACE_BASE, lo32(mc.vram_start >> 8));
    wreg(rdev, HDP_NONSURFACE_INFO, 0x100);
    wreg(rdev, HDP_NONSURFACE_SIZE, 0x3FFFFFFF);
    if (rdev->flags & VAZODU_IS_AGP) {
        wreg(rdev, MC_VM_AGP_TOP, lo32(mc.gtt_end >> 16));
        wreg(rdev, MC_VM_AGP_BOT, lo32(mc.gtt_start >> 16));
        wreg(rdev, MC_VM_AGP_BASE, lo32(mc.agp_base >> 22));
    } else {
        // Without AGP the window gets no range of its own: base 0, with the same value for top and
        // bottom.
        wreg(rdev, MC_VM_AGP_BASE, 0);
        wreg(rdev, MC_VM_AGP_TOP, 0x0FFFFFFF);
        wreg(rdev, MC_VM_AGP_BOT, 0x0FFFFFFF);
    }
    if (r600_wait_mc_idle(rdev))
        print_log("Warning %s Wait for MC idle timedout !\n", "rv770_mc_program");
    rv515_mc_resume(rdev, &save);
    rv515_vga_render_disable(rdev);
}

// ---- GART ----

void write_contexts(vazodu_device* rdev, uint32_t first)
{
    // Starting from 1 leaves context 0 running for the GART; starting from 0 turns off every
    // context.
    for (uint32_t i = first; i < VM_CONTEXT_COUNT; i++)
        wreg(rdev, VM_CONTEXT0_CNTL.offset + 4 * i, 0);
}

// Enables the L2 cache and the L1 TLBs, shared by the GART and AGP paths. The fourth MD TLB is
// written only on request; the GART path asks for it on RV740 and the AGP path does not.
void program_l2_and_tlbs(vazodu_device* rdev, bool with_tlb3)
{
    wreg(rdev, VM_L2_CNTL, VM_L2_CNTL_ENABLED);
    wreg(rdev, VM_L2_CNTL2, 0);
    wreg(rdev, VM_L2_CNTL3, VM_L2_CNTL3_VALUE);
    for (reg32 r : {MC_VM_MD_L1_TLB0_CNTL, MC_VM_MD_L1_TLB1_CNTL, MC_VM_MD_L1_TLB2_CNTL})
        wreg(rdev, r, L1_TLB_ENABLED);
    if (with_tlb3)
        wreg(rdev, MC_VM_MD_L1_TLB3_CNTL, L1_TLB_ENABLED);
    for (reg32 r : {MC_VM_MB_L1_TLB0_CNTL, MC_VM_MB_L1_TLB1_CNTL, MC_VM_MB_L1_TLB2_CNTL, MC_VM_MB_L1_TLB3_CNTL})
        wreg(rdev, r, L1_TLB_ENABLED);
}

// ---- start-up ----

int startup(vazodu_device* rdev)
{
    // The order matters from here on: the scratch page precedes the controller set-up that points
    // at it, address translation precedes the rings, and the microcode precedes the CP resume.
    pcie_gen2_enable(rdev);
    int r = r600_vram_scratch_init(rdev);
    if (r)
        return r;
    mc_program(rdev);
    // Only the GART path can fail; AGP needs no page table, so there is nothing to pin.
    if (rdev->flags & VAZODU_IS_AGP) {
        rv770_agp_enable(rdev);
    } else {
        r = rv770_pcie_gart_enable(rdev);
        if (r)
            return r;
    }
    rv770_gpu_init(rdev);
    r = rv770_start_rings(rdev, STARTUP, r600_irq_set);
    if (r)
        return r;
    // Missing microcode ends the start-up here, after the interrupts and rings are already set up;
    // the teardown below covers those.
    if (!rdev->me_fw || !rdev->pfp_fw)
        return -EINVAL;
    r = rv770_cp_load_microcode(rdev);
    if (r)
        return r;
    r = r600_cp_resume(rdev);
    if (r)
        return r;
    return rv770_finish_startup(rdev, STARTUP, "failed");
}

// What start-up brought up, taken down again when it fails part way.
void teardown_acceleration(vazodu_device* rdev)
{
    // The engines and interrupts go first, then the buffers they use. rv770_pcie_gart_disable
    // unpins the page table, so it has to come before the table is freed.
    r700_cp_fini(rdev);
    r600_dma_fini(rdev);
    r600_irq_fini(rdev);
    vazodu_wb_fini(rdev);
    vazodu_ib_pool_fini(rdev);
    vazodu_irq_kms_fini(rdev);
    vazodu_gart_fini(rdev);
    rv770_pcie_gart_disable(rdev);
    vazodu_gart_table_vram_free(rdev);
}

// Covers only the two rings the driver cannot do without; the UVD fences are started in
// rv770_resume_uvd, where a failure is tolerated.
int start_fences(vazodu_device* rdev, const char* startup)
{
    int r = vazodu_fence_driver_start_ring(rdev, VAZODU_RING_GFX);
    if (r) {
        print_log("Error %s failed initializing CP fences (%d).\n", startup, r);
        return r;
    }
    r = vazodu_fence_driver_start_ring(rdev, VAZODU_RING_DMA);
    if (r) {
        print_log("Error %s failed initializing DMA fences (%d).\n", startup, r);
        return r;
    }
    return 0;
}

}  // namespace

void rv770_resume_uvd(vazodu_device* rdev, const char* startup, int (*resume)(vazodu_device*))
{
    vazodu_ring& ring = rdev->ring[VAZODU_RING_UVD];
    // A size of 0 marks the decoder as absent. The failure paths below set it too, so that
    // rv770_start_uvd_ring later skips the ring without needing a separate flag.
    if (!ring.ring_size)
        return;
    if (resume(rdev)) {
        ring.ring_size = 0;
        return;
    }
    const int r = vazodu_fence_driver_start_ring(rdev, VAZODU_RING_UVD);
    if (r) {
        print_log("Error %s UVD fences init error (%d).\n", startup, r);
        ring.ring_size = 0;
    }
}

// Sources are enabled by irq_set only after the interrupt ring is running, so no interrupt is
// requested before there is somewhere to deliver it.
int rv770_start_interrupts(vazodu_device* rdev, int (*irq_set)(vazodu_device*), int (*irq_init)(vazodu_device*))
{
    int r;
    // The handler may still be installed from an earlier start, in which case it is kept.
    if (!rdev->irq.installed) {
        r = vazodu_irq_kms_init(rdev);
        if (r)
            return r;
    }
    r = irq_init(rdev);
    if (r) {
        print_log("DRM Error vazodu: IH init failed (%d).\n", r);
        // The handler is removed again when the ring fails, even if an earlier call installed it.
        vazodu_irq_kms_fini(rdev);
        return r;
    }
    irq_set(rdev);
    return 0;
}

int rv770_start_rings(vazodu_device* rdev, const char* startup, int (*irq_set)(vazodu_device*))
{
    // Writeback comes first because the fences and both rings below report their progress through
    // it.
    int r = vazodu_wb_init(rdev);
    if (r)
        return r;
    r = start_fences(rdev, startup);
    if (r)
        return r;
    rv770_resume_uvd(rdev, startup);
    r = rv770_start_interrupts(rdev, irq_set, r600_irq_init);
    if (r)
        return r;
    vazodu_ring* ring = &rdev->ring[VAZODU_RING_GFX];
    // The last argument is the filler word the ring uses for padding; gfx and DMA packets differ,
    // so each ring gets its own.
    r = vazodu_ring_init(rdev, ring, ring->ring_size, R600_CP_RPTR_WB_OFFSET, GFX_NOP);
    if (r)
        return r;
    vazodu_ring* dma = &rdev->ring[VAZODU_RING_DMA];
    return vazodu_ring_init(rdev, dma, dma->ring_size, r600::DMA_RPTR_WB_OFFSET, DMA_NOP);
}

void rv770_start_uvd_ring(vazodu_device* rdev, const char* uvd_verb)
{
    vazodu_ring& uvd = rdev->ring[VAZODU_RING_UVD];
    if (!uvd.ring_size)
        return;
    // The ring must exist before the decoder starts. Either error ends in the same message, and
    // nothing is returned, so the caller carries on without UVD.
    int r = vazodu_ring_init(rdev, &uvd, uvd.ring_size, 0, UVD_NOP);
    if (!r)
        r = uvd_hw_init(rdev);
    if (r)
        print_log("DRM Error vazodu: %s initializing UVD (%d).\n", uvd_verb, r);
}

// The DMA engine and the IB pool can fail the start-up; the UVD step between them cannot.
int rv770_finish_startup(vazodu_device* rdev, const char* startup, const char* uvd_verb)
{
    int r = r600_dma_resume(rdev);
    if (r)
        return r;
    rv770_start_uvd_ring(rdev, uvd_verb);
    r = vazodu_ib_pool_init(rdev);
    if (r) {
        print_log("Error %s IB initialization failed (%d).\n", startup, r);
        return r;
    }
    return 0;
}

int rv770_pcie_gart_enable(vazodu_device* rdev)
{
    // The table object must have been allocated beforehand; this function only pins it and points
    // the hardware at it.
    if (!rdev->gart.robj) {
        print_log("Error %s No VRAM object for PCIE GART.\n", "rv770_pcie_gart_enable");
        return -EINVAL;
    }
    const int r = vazodu_gart_table_vram_pin(rdev);
    if (r)
        return r;
    program_l2_and_tlbs(rdev, rdev->family == CHIP_RV740);
    // Context 0 translates exactly the GTT range, using page numbers for the bounds and for the
    // table itself.
    wreg(rdev, VM_CONTEXT0_PAGE_TABLE_START_ADDR, page(rdev->mc.gtt_start));
    wreg(rdev, VM_CONTEXT0_PAGE_TABLE_END_ADDR, page(rdev->mc.gtt_end));
    wreg(rdev, VM_CONTEXT0_PAGE_TABLE_BASE_ADDR, page(rdev->gart.table_addr));
    wreg(rdev, VM_CONTEXT0_CNTL, VM_CONTEXT0_CNTL_ENABLED);
    // Faulting accesses are directed to the dummy page instead of arbitrary memory.
    wreg(rdev, VM_CONTEXT0_PROTECTION_FAULT_DEFAULT_ADDR, page(rdev->dummy_page.addr));
    write_contexts(rdev, 1);
    // Stale translations are flushed once all context registers hold their final values, and only
    // then is the GART marked ready.
    r600_pcie_gart_tlb_flush(rdev);
    rdev->gart.ready = true;
    return 0;
}

void rv770_agp_enable(vazodu_device* rdev)
{
    program_l2_and_tlbs(rdev, false);
    // AGP uses no page table, so context 0 is turned off along with the others while the caches
    // stay enabled.
    write_contexts(rdev, 0);
}

void rv770_pcie_gart_disable(vazodu_device* rdev)
{
    // The contexts stop before the caches are disabled and the table is unpinned, so that no
    // translation reads the table once its memory can move.
    write_contexts(rdev, 0);
    wreg(rdev, VM_L2_CNTL, VM_L2_CNTL_DISABLED);
    wreg(rdev, VM_L2_CNTL2, 0);
    wreg(rdev, VM_L2_CNTL3, VM_L2_CNTL3_VALUE);
    for (reg32 r : {MC_VM_MD_L1_TLB0_CNTL, MC_VM_MD_L1_TLB1_CNTL, MC_VM_MD_L1_TLB2_CNTL, MC_VM_MB_L1_TLB0_CNTL,
                    MC_VM_MB_L1_TLB1_CNTL, MC_VM_MB_L1_TLB2_CNTL, MC_VM_MB_L1_TLB3_CNTL})
        wreg(rdev, r, L1_TLB_DISABLED);
    vazodu_gart_table_vram_unpin(rdev);
}

int rv770_cp_load_microcode(vazodu_device* rdev)
{
    // Both images are measured before any register is touched, so a short file leaves the CP as it
    // was and the loops below cannot read past the end.
    if (!rdev->me_fw || !rdev->pfp_fw || rdev->pfp_fw->size < PFP_UCODE_DWORDS * 4
        || rdev->me_fw->size < ME_UCODE_DWORDS * 4)
        return -EINVAL;
    // The micro engines must be halted while their memory is rewritten.
    r700_cp_stop(rdev);
    wreg(rdev, CP_RB_CNTL, CP_RB_CNTL_DEFAULT);
    // The reset is asserted, read back to push the write out to the chip, held for 15 ms and then
    // released.
    wreg(rdev, GRBM_SOFT_RESET, SOFT_RESET_CP);
    (void)rreg(rdev, GRBM_SOFT_RESET);
    delay_us(CP_RESET_SETTLE_US);
    wreg(rdev, GRBM_SOFT_RESET, 0);

    // The address is set once and the data register is then written repeatedly, so the words must
    // go out in order. The images store them big-endian, hence the conversion of each word.
    wreg(rdev, CP_PFP_UCODE_ADDR, 0);
    for (uint32_t i = 0; i < PFP_UCODE_DWORDS; i++)
        wreg(rdev, CP_PFP_UCODE_DATA, load_be32(rdev->pfp_fw->data + 4 * i));
    wreg(rdev, CP_PFP_UCODE_ADDR, 0);
    wreg(rdev, CP_ME_RAM_WADDR, 0);
    for (uint32_t i = 0; i < ME_UCODE_DWORDS; i++)
        wreg(rdev, CP_ME_RAM_DATA, load_be32(rdev->me_fw->data + 4 * i));
    // Rewinds the addresses to the start of both images after loading.
    wreg(rdev, CP_PFP_UCODE_ADDR, 0);
    wreg(rdev, CP_ME_RAM_WADDR, 0);
    wreg(rdev, CP_ME_RAM_RADDR, 0);
    return 0;
}

int rv770_init(vazodu_device* rdev)
{
    // The chip's name and its own steps go into the shared R600 sequence, which calls startup and,
    // if that fails, the teardown.
    return r600_init_with(rdev, {"rv770_init", rv770_init_golden_registers, mc_init, true, startup, teardown_acceleration});
}

// Goes further than teardown_acceleration: power management, UVD, the scratch page, GEM, fences,
// buffer objects and the BIOS are released as well. The GART table and scratch page go before the
// buffer manager that holds them.
void rv770_fini(vazodu_device* rdev)
{
    vazodu_pm_fini(rdev);
    r700_cp_fini(rdev);
    r600_dma_fini(rdev);
    r600_irq_fini(rdev);
    vazodu_wb_fini(rdev);
    vazodu_ib_pool_fini(rdev);
    vazodu_irq_kms_fini(rdev);
    uvd_hw_fini(rdev);
    vazodu_uvd_fini(rdev);
    vazodu_gart_fini(rdev);
    rv770_pcie_gart_disable(rdev);
    vazodu_gart_table_vram_free(rdev);
    r600_vram_scratch_fini(rdev);
    vazodu_gem_fini(rdev);
    vazodu_fence_driver_fini(rdev);
    vazodu_agp_fini(rdev);
    vazodu_bo_fini(rdev);
    vazodu_atombios_fini(rdev);
    // The BIOS image is freed after the AtomBIOS state has been shut down, and the pointer is
    // cleared so that it is not left dangling.
    kfree(rdev->bios);
    rdev->bios = nullptr;
}
