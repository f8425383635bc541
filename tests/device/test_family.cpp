/*
 * Supplies a compact driver back end for simulated boards: tables of hooks through which the
 * device core starts, feeds, interrupts and stops the chip. Creating a board installs the tables
 * for its chip's family, and loading it runs init, which sets up memory and then calls startup for
 * the GART, writeback page, interrupts and rings. Later families copy the earlier tables and
 * replace single hooks. Ring hooks turn IBs, fences and semaphores into packets, and interrupt
 * entries lead back to fence processing. The tables and the video flag are process-wide, so load a
 * board before creating the next.
 */
#include "tests/device/test_family.h"

#include "asic/r600/r600.h"
#include "asic/cik/regs.h"
#include "asic/r600/regs.h"
#include "asic/si/regs.h"
#include "device/cs.h"
#include "device/mmio_regs.h"
#include "device/uvd.h"
#include "device/uvd_regs.h"
#include "device/vce.h"
#include "device/vce_regs.h"
#include "display/atom/atombios_init.h"
#include "framework/drm/core/drm_device.h"
#include "host/firmware.h"
#include "host/time.h"
#include "host/lib/errno.h"
#include "host/lib/heap.h"
#include "host/log.h"
#include "host/pci.h"
#include "platform/cpu.h"
#include "sim/gpu/generations.h"

namespace test_family {

using namespace r600;

namespace {

constexpr uint32_t SCRATCH_COUNT = 7;
// Masks are one less than a power of two: 15 stands for alignment to 16 dwords.
constexpr uint32_t RING_ALIGN_MASK = 15;
constexpr uint32_t CP_ME_RUN = 0xFF;
// Start and done values must differ: the CPU stores the first, and only a command that the engine
// really ran can replace it with the second.
constexpr uint32_t RING_TEST_START = 0xCAFEDEAD;
constexpr uint32_t RING_TEST_DONE = 0xDEADBEEF;
constexpr uint32_t CP_DMA_MAX_BYTES = 0x1FFFFF;
// Header plus five payload dwords for each CP DMA packet; copy_cpdma reserves ring space from
// this, so the two must change together.
constexpr uint32_t CP_DMA_DWORDS = 6;
// Covers the larger of the two forms in gfx_emit_fence, the six-dword event packet; the scratch
// form takes five.
constexpr uint32_t FENCE_DWORDS = 8;

uint32_t lo32(uint64_t v) { return static_cast<uint32_t>(v); }
uint32_t hi32(uint64_t v) { return static_cast<uint32_t>(v >> 32); }

// Rounds up to the next power of two and returns its exponent: 4096 gives 12, 5 gives 3, and both
// 0 and 1 give 0. The argument must not exceed 2^31, because the shift count has to stay below 32.
uint32_t order_base_2(uint32_t v)
{
    uint32_t order = 0;
    while ((1u << order) < v)
        ++order;
    return order;
}

// ---- GART ----

// Where VM context 0 sits: the R600 registers, or those of the families
// with client VMs.
struct context0_regs {
    // One register set for both generations lets gart_enable run the same sequence for context 0
    // and choose only the addresses.
    reg32 cntl, start, end, base, fault_default;
};
constexpr context0_regs R600_CONTEXT0{VM_CONTEXT0_CNTL, VM_CONTEXT0_PAGE_TABLE_START_ADDR,
                                      VM_CONTEXT0_PAGE_TABLE_END_ADDR, VM_CONTEXT0_PAGE_TABLE_BASE_ADDR,
                                      VM_CONTEXT0_PROTECTION_FAULT_DEFAULT_ADDR};
constexpr context0_regs SI_CONTEXT0{si::VM_CONTEXT0_CNTL, si::VM_CONTEXT0_PAGE_TABLE_START_ADDR,
                                    si::VM_CONTEXT0_PAGE_TABLE_END_ADDR, si::VM_CONTEXT0_PAGE_TABLE_BASE_ADDR,
                                    si::VM_CONTEXT0_PROTECTION_FAULT_DEFAULT_ADDR};

// Decides between the two GART register layouts and whether a DMA ring and VM manager are started.
// It relies on the family constants being ordered by generation.
bool has_client_vms(const vazodu_device* rdev)
{
    return rdev->family >= CHIP_TAHITI;
}

// Builds one table entry from a page address and flags. The system bit is set regardless of flags,
// since the GART maps system pages; an entry without the valid flag still carries its address.
uint64_t gart_get_page_entry(uint64_t addr, uint32_t flags)
{
    uint32_t bits = GART_ENTRY_SYSTEM.mask();
    if (flags & VAZODU_GART_PAGE_VALID)
        bits |= GART_ENTRY_VALID.mask();
    if (flags & VAZODU_GART_PAGE_READ)
        bits |= GART_ENTRY_READABLE.mask();
    if (flags & VAZODU_GART_PAGE_WRITE)
        bits |= GART_ENTRY_WRITEABLE.mask();
    if (flags & VAZODU_GART_PAGE_SNOOP)
        bits |= GART_ENTRY_SNOOPED.mask();
    // The mask drops address bits that would otherwise run into the flag bits.
    return (addr & GART_ENTRY_ADDRESS_MASK) | bits;
}

// Entries are 64 bits wide and i counts entries, not bytes. The volatile store keeps the compiler
// from dropping or merging writes to the table; making the chip notice them is the TLB flush
// hook's job.
void gart_set_page(vazodu_device* rdev, uint32_t i, uint64_t entry)
{
    static_cast<volatile uint64_t*>(rdev->gart.ptr)[i] = entry;
}

// Flushes pending host writes first, so that the page walk after the invalidation finds the new
// entries. Then it asks context 0 to drop the GTT range and polls the response for at most
// usec_timeout steps of a microsecond.
void gart_tlb_flush(vazodu_device* rdev)
{
    wreg(rdev, HDP_MEM_COHERENCY_FLUSH_CNTL, 1);
    wreg(rdev, VM_CONTEXT0_INVALIDATION_LOW_ADDR, lo32(rdev->mc.gtt_start >> GPU_PAGE_SHIFT));
    // The high address names the last page itself, hence the minus one before the shift.
    wreg(rdev, VM_CONTEXT0_INVALIDATION_HIGH_ADDR, lo32((rdev->mc.gtt_end - 1) >> GPU_PAGE_SHIFT));
    wreg(rdev, VM_CONTEXT0_REQUEST_RESPONSE, VM_REQUEST_TYPE.make(VM_REQUEST_INVALIDATE));
    for (uint32_t i = 0; i < rdev->usec_timeout; i++) {
        const uint32_t response = VM_RESPONSE_TYPE.get(rreg(rdev, VM_CONTEXT0_REQUEST_RESPONSE));
        if (response == VM_RESPONSE_FAILED) {
            print_log("<4>[drm] test family flush TLB failed\n");
            return;
        }
        // Zero means no answer yet; a nonzero value other than failure means the invalidation is
        // done.
        if (response)
            return;
        delay_us(1);
    }
}

// Pins the page table, points context 0 at it and enables translation. On chips with client VMs it
// also prepares contexts 1 and up. It runs again on every resume, because suspend turns the
// contexts off and unpins the table.
int gart_enable(vazodu_device* rdev)
{
    if (!rdev->gart.robj) {
        print_log("Error %s No VRAM object for PCIE GART.\n", "test_family_gart_enable");
        return -EINVAL;
    }
    const int r = vazodu_gart_table_vram_pin(rdev);
    if (r)
        return r;
    const context0_regs& c0 = has_client_vms(rdev) ? SI_CONTEXT0 : R600_CONTEXT0;
    wreg(rdev, c0.start, lo32(rdev->mc.gtt_start >> GPU_PAGE_SHIFT));
    wreg(rdev, c0.end, lo32(rdev->mc.gtt_end >> GPU_PAGE_SHIFT));
    // Registers take page numbers, so both the table address and the range are shifted down by the
    // page size.
    wreg(rdev, c0.base, rdev->gart.table_addr >> GPU_PAGE_SHIFT);
    // Accesses outside the range go to the default address, which the next write sets to the dummy
    // page.
    wreg(rdev, c0.cntl, VM_CONTEXT_ENABLE.mask() | VM_CONTEXT_RANGE_FAULT_DEFAULT.mask());
    wreg(rdev, c0.fault_default, rdev->dummy_page.addr >> GPU_PAGE_SHIFT);
    if (has_client_vms(rdev)) {
        // Contexts 1 to 15 span the whole VM; their directories come with
        // the clients (the VM flush writes them).
        wreg(rdev, si::VM_CONTEXT1_PAGE_TABLE_START_ADDR, 0);
        // The end register holds the last valid page, so a space of max_pfn pages ends at max_pfn
        // - 1.
        wreg(rdev, si::VM_CONTEXT1_PAGE_TABLE_END_ADDR, rdev->vm_manager.max_pfn - 1);
        // Starts at 1 because context 0 already has the GART table as its base, and clearing it
        // here would undo that.
        for (uint32_t id = 1; id < si::NUM_VM_CONTEXTS; ++id)
            wreg(rdev, si::vm_page_table_base(id), 0);
        wreg(rdev, si::VM_CONTEXT1_PROTECTION_FAULT_DEFAULT_ADDR, rdev->dummy_page.addr >> GPU_PAGE_SHIFT);
        wreg(rdev, si::VM_CONTEXT1_CNTL2, si::VM_CONTEXT1_CNTL2_VALUE);
        // Enabling comes after range, directories and fault address are set. The block size field
        // is stored relative to a base value, which is why the constant is subtracted.
        wreg(rdev, si::VM_CONTEXT1_CNTL,
             si::VM_CONTEXT_BLOCK_SIZE.make(static_cast<uint32_t>(vazodu_vm_block_size) - si::VM_BLOCK_SIZE_BASE)
                 | si::VM_CONTEXT1_FAULT_BITS);
    }
    // Goes through the installed table rather than a direct call, so each family gets its own
    // flush: the request/response form on R600, si_gart_tlb_flush from tahiti on.
    rdev->asic->gart.tlb_flush(rdev);
    rdev->gart.ready = true;
    return 0;
}

// Translation is switched off before the table is unpinned; in the other order the chip could walk
// memory that has been given back.
void gart_disable(vazodu_device* rdev)
{
    if (has_client_vms(rdev))
        wreg(rdev, si::VM_CONTEXT1_CNTL, 0);
    wreg(rdev, has_client_vms(rdev) ? SI_CONTEXT0.cntl : R600_CONTEXT0.cntl, 0);
    vazodu_gart_table_vram_unpin(rdev);
}

// The families with client VMs flush context 0 through the invalidate request.
void si_gart_tlb_flush(vazodu_device* rdev)
{
    wreg(rdev, si::HDP_MEM_COHERENCY_FLUSH_CNTL, 1);
    // Each bit of the request stands for one VM id, so 1 is bit 0, the GART's context. The VM
    // flush hooks use 1 << vm_id in the same register.
    wreg(rdev, si::VM_INVALIDATE_REQUEST, 1);
}

// ---- memory controller ----

void mc_init(vazodu_device* rdev)
{
    vazodu_mc& mc = rdev->mc;
    mc.vram_is_ddr = true;
    mc.aper_base = drm_device_resource_start(rdev->ddev, 0);
    mc.aper_size = drm_device_resource_len(rdev->ddev, 0);
    // The discrete Evergreen, NI chips, ARUBA and the SI and CIK chips report
    // MiB, the others bytes.
    const uint64_t memsize = rreg(rdev, vazodu_regs::R600_CONFIG_MEMSIZE);
    // From cedar on the register counts MiB, except for the range palm to sumo2. A reading of 1024
    // thus becomes 1024 << 20, or 1 GiB; memsize is 64 bits wide so that the shift cannot
    // overflow.
    const bool in_mib = rdev->family >= CHIP_CEDAR &&
                        !(rdev->family >= CHIP_PALM && rdev->family <= CHIP_SUMO2);
    mc.mc_vram_size = mc.real_vram_size = in_mib ? memsize << 20 : memsize;
    mc.visible_vram_size = mc.aper_size;
    mc.gtt_base_align = 0;
    vazodu_vram_location(rdev, &mc, 0);
    vazodu_gtt_location(rdev, &mc);
    vazodu_update_bandwidth_info(rdev);
}

// ---- interrupt ring ----

uint32_t ih_wptr(vazodu_device* rdev)
{
    vazodu_ih& ih = rdev->ih;
    uint32_t wptr = rdev->wb.enabled ? rdev->wb.wb[IH_WPTR_WB_OFFSET / 4] : rreg(rdev, IH_RB_WPTR);
    if (IH_RB_OVERFLOW.get(wptr)) {
        wptr &= ~IH_RB_OVERFLOW.mask();
        print_log("Warning %s IH ring buffer overflow (0x%08X, 0x%08X, 0x%08X)\n", "test_family_ih_wptr", wptr,
                  ih.rptr, (wptr + IH_ENTRY_BYTES) & ih.ptr_mask);
        // After an overflow the slot just past the write pointer holds the oldest entry that
        // survives, so reading resumes there; entries that were overwritten are lost.
        ih.rptr = (wptr + IH_ENTRY_BYTES) & ih.ptr_mask;
        wreg_mask(rdev, IH_RB_CNTL, 0, IH_WPTR_OVERFLOW_CLEAR.mask());
    }
    return wptr & ih.ptr_mask;
}

// The SI and CIK chips' CP: constant engine, ring 0's own interrupt control.
bool si_chip(const vazodu_device* rdev)
{
    return rdev->family >= CHIP_TAHITI;
}

bool cik_chip(const vazodu_device* rdev)
{
    return rdev->family >= CHIP_BONAIRE;
}

// SI gives ring 0 an interrupt control of its own.
reg32 cp_int_cntl(const vazodu_device* rdev)
{
    constexpr reg32 CP_INT_CNTL_RING0{0xC1A8};
    return si_chip(rdev) ? CP_INT_CNTL_RING0 : CP_INT_CNTL;
}

// Stops delivery and puts both ring pointers back to zero, in the chip and in the driver's copy,
// so that a later ih_init starts from an empty ring. It touches no memory, so it may run before
// the ring object exists.
void ih_disable(vazodu_device* rdev)
{
    vazodu_ih& ih = rdev->ih;
    wreg_mask(rdev, IH_CNTL, IH_ENABLE_INTR.mask(), 0);
    wreg_mask(rdev, IH_RB_CNTL, IH_RB_ENABLE.mask(), 0);
    wreg(rdev, IH_RB_RPTR, 0);
    wreg(rdev, IH_RB_WPTR, 0);
    wreg(rdev, cp_int_cntl(rdev), 0);
    ih.enabled = false;
    ih.rptr = 0;
}

// The R600 generation's interrupt controller delivers nothing until its RLC
// runs on the family's image.
// The Evergreen generation's likewise, each family on its own image.
const char* rlc_image(uint32_t family)
{
    if (family >= CHIP_R600 && family <= CHIP_RS880)
        return "vazodu/R600_rlc.bin";
    return sim::gpu::evergreen_rlc_image(family);
}

// Loads the image word by word and then starts the RLC. A family without an image succeeds at
// once, so ih_init needs no family check of its own.
int rlc_start(vazodu_device* rdev)
{
    const char* image = rlc_image(rdev->family);
    if (!image)
        return 0;
    const firmware_blob* fw = nullptr;
    int r = load_firmware(&fw, image, nullptr);
    if (r)
        return r;
    for (uint32_t i = 0; i < fw->size / 4; ++i) {
        const uint8_t* b = fw->data + 4 * i;
        wreg(rdev, RLC_UCODE_ADDR, i);
        // Image words are big-endian: the bytes 12 34 56 78 are written as 0x12345678. Putting
        // them together by hand makes the result independent of the host's byte order.
        wreg(rdev, RLC_UCODE_DATA, uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3]);
    }
    // The blob can go at this point, since its words have been copied into the chip.
    free_firmware(fw);
    wreg(rdev, RLC_CNTL, RLC_ENABLE.mask());
    return 0;
}

int ih_init(vazodu_device* rdev)
{
    vazodu_ih& ih = rdev->ih;
    // The ring object outlives a suspend, so resume finds it here and only reprograms the
    // registers.
    if (!ih.ring_obj) {
        int r = vazodu_bo_create(rdev, ih.ring_size, VAZODU_GPU_PAGE_SIZE, true, VAZODU_GEM_DOMAIN_GTT, 0, nullptr,
                                 nullptr, &ih.ring_obj);
        if (r)
            return r;
        vazodu_bo_reserve(ih.ring_obj);
        r = vazodu_bo_pin(ih.ring_obj, VAZODU_GEM_DOMAIN_GTT, &ih.gpu_addr);
        void* cpu = nullptr;
        // Mapping is tried only if the pin worked, but the reservation is dropped on both paths
        // before the error is returned.
        if (!r)
            r = vazodu_bo_kmap(ih.ring_obj, &cpu);
        vazodu_bo_unreserve(ih.ring_obj);
        if (r)
            return r;
        ih.ring = static_cast<volatile uint32_t*>(cpu);
    }
    // The ring must be quiet while its base and size change, and the RLC must be running before
    // delivery is turned on below.
    ih_disable(rdev);
    if (int r = rlc_start(rdev))
        return r;
    wreg(rdev, IH_RB_BASE, lo32(ih.gpu_addr >> IH_RB_BASE_SHIFT));
    // The size field is the log2 of the ring in dwords: a 64 KiB ring has 16384 dwords and gives
    // 14.
    uint32_t cntl = IH_WPTR_OVERFLOW_ENABLE.mask() | IH_WPTR_OVERFLOW_CLEAR.mask()
                    | IH_IB_SIZE.make(order_base_2(ih.ring_size / 4));
    if (rdev->wb.enabled)
        cntl |= IH_WPTR_WRITEBACK_ENABLE.mask();
    const uint64_t wb = rdev->wb.gpu_addr + IH_WPTR_WB_OFFSET;
    wreg(rdev, IH_RB_WPTR_ADDR_LO, lo32(wb) & ~3u);
    wreg(rdev, IH_RB_WPTR_ADDR_HI, PACKET_ADDRESS_HI.make(hi32(wb)));
    wreg(rdev, IH_RB_CNTL, cntl);
    wreg(rdev, IH_RB_RPTR, 0);
    wreg(rdev, IH_RB_WPTR, 0);
    // Writing ring entries and the write pointer to system memory needs bus mastering, so it is
    // enabled before the interrupt ring.
    pci_enable_bus_master(rdev->pdev);
    wreg(rdev, IH_CNTL, IH_ENABLE_INTR.mask());
    // The enable bit goes in last, when base, writeback address and both pointers are valid.
    wreg(rdev, IH_RB_CNTL, cntl | IH_RB_ENABLE.mask());
    ih.enabled = true;
    return 0;
}

// Disables the ring before unpinning its buffer, so no entry is written into memory already
// released. It returns early without a ring object, which lets teardown run after a start-up that
// failed before ih_init.
void ih_fini(vazodu_device* rdev)
{
    vazodu_ih& ih = rdev->ih;
    ih_disable(rdev);
    if (!ih.ring_obj)
        return;
    vazodu_bo_reserve(ih.ring_obj);
    vazodu_bo_kunmap(ih.ring_obj);
    vazodu_bo_unpin(ih.ring_obj);
    vazodu_bo_unreserve(ih.ring_obj);
    vazodu_bo_unref(&ih.ring_obj);
    ih.ring = nullptr;
}

// Brings the chip's interrupt enables in line with the per-ring waiter counts. The core calls it
// through the table, and startup calls it directly once the interrupt ring is up.
int irq_set(vazodu_device* rdev)
{
    if (!rdev->irq.installed)
        return -EINVAL;
    // With no interrupt ring running, every source is kept off and the call still counts as a
    // success.
    if (!rdev->ih.enabled) {
        ih_disable(rdev);
        return 0;
    }
    // The count may be changed by other threads; the acquire load pairs with their updates, and
    // any nonzero count turns the source on.
    const bool fences = __atomic_load_n(&rdev->irq.ring_int[VAZODU_RING_GFX], __ATOMIC_ACQUIRE) != 0;
    wreg(rdev, cp_int_cntl(rdev), fences ? CP_INT_RB.mask() | CP_INT_TIME_STAMP.mask() : 0);
    // Only tables for chips with client VMs fill this slot, so on older chips the DMA registers
    // are left alone.
    if (rdev->asic->ring[VAZODU_RING_DMA]) {
        const bool dma = __atomic_load_n(&rdev->irq.ring_int[VAZODU_RING_DMA], __ATOMIC_ACQUIRE) != 0;
        // The same trap enable sits in different registers: SDMA engine 0 from bonaire on, the
        // async DMA engine before it.
        if (cik_chip(rdev))
            wreg_mask(rdev, cik::SDMA0_CNTL.at(cik::SDMA0_REGISTER_OFFSET), cik::SDMA_TRAP_ENABLE.mask(),
                      dma ? cik::SDMA_TRAP_ENABLE.mask() : 0);
        else
            wreg_mask(rdev, si::DMA_CNTL.at(si::DMA0_REGISTER_OFFSET), si::DMA_TRAP_ENABLE.mask(),
                      dma ? si::DMA_TRAP_ENABLE.mask() : 0);
    }
    (void)rreg(rdev, cp_int_cntl(rdev));
    return 0;
}

// Walks the interrupt ring from the driver's read pointer to the write pointer and turns each
// known source into fence processing for its ring. It returns 1 once the ring is drained, and 0 if
// interrupts are off, the device is shutting down or another caller holds the lock.
int irq_process(vazodu_device* rdev)
{
    vazodu_ih& ih = rdev->ih;
    if (!ih.enabled || rdev->shutdown)
        return 0;
    uint32_t wptr = ih_wptr(rdev);
    for (;;) {
        // A try-lock: a second caller leaves instead of spinning. Nothing is lost by that, because
        // the holder reads the write pointer again after it unlocks.
        if (__atomic_exchange_n(&ih.lock, 1, __ATOMIC_ACQUIRE))
            return 0;
        uint32_t rptr = ih.rptr;
        // The write pointer was read before this barrier, so the entries it covers are read after
        // it; without the order a stale entry could be taken for a new one.
        mb();
        while (rptr != wptr) {
            // The pointers count bytes while the ring is indexed in dwords, hence the division by
            // 4.
            const uint32_t source = IH_ENTRY_SOURCE_ID.get(ih.ring[rptr / 4]);
            // All these CP sources lead to the same action: the fence code looks up the newest
            // signalled number itself, so the kind of CP interrupt does not matter.
            if (source == IH_SRC_CP_RB || source == IH_SRC_CP_IB1 || source == IH_SRC_CP_IB2
                || source == IH_SRC_CP_EOP)
                vazodu_fence_process(rdev, VAZODU_RING_GFX);
            else if (source == si::IH_SRC_DMA0_TRAP)
                vazodu_fence_process(rdev, VAZODU_RING_DMA);
            else if (source == uvd::IH_SRC_UVD)
                vazodu_fence_process(rdev, VAZODU_RING_UVD);
            else if (source == vce::IH_SRC_VCE && IH_ENTRY_SOURCE_DATA.get(ih.ring[rptr / 4 + 1]) <= 1)
                vazodu_fence_process(rdev, VAZODU_RING_VCE1 + IH_ENTRY_SOURCE_DATA.get(ih.ring[rptr / 4 + 1]));
            // The mask wraps the byte offset at the end of the ring, which works only because the
            // ring size is a power of two.
            rptr = (rptr + IH_ENTRY_BYTES) & ih.ptr_mask;
            wreg(rdev, IH_RB_RPTR, rptr);
        }
        ih.rptr = rptr;
        __atomic_store_n(&ih.lock, 0, __ATOMIC_RELEASE);
        // Entries may have arrived while the lock was held, and their handler may have bounced off
        // it. The loop therefore ends only when a fresh write pointer equals the stored read
        // pointer.
        wptr = ih_wptr(rdev);
        if (wptr == ih.rptr)
            return 1;
    }
}

// ---- ring 0 ----

uint32_t gfx_get_rptr(vazodu_device* rdev, vazodu_ring* ring)
{
    return rdev->wb.enabled ? rdev->wb.wb[ring->rptr_offs / 4] : rreg(rdev, CP_RB_RPTR);
}

uint32_t gfx_get_wptr(vazodu_device* rdev, vazodu_ring*)
{
    return rreg(rdev, CP_RB_WPTR);
}

// Publishes the commands written so far. The read back pushes the posted register write out to the
// chip before the function returns.
void gfx_set_wptr(vazodu_device* rdev, vazodu_ring* ring)
{
    wreg(rdev, CP_RB_WPTR, ring->wptr);
    (void)rreg(rdev, CP_RB_WPTR);
}

// Emits three dwords. The packet wants a dword index from the start of the config window, so a
// register 0x500 bytes past the base is sent as 0x140.
void emit_config_reg(vazodu_ring* ring, uint32_t reg, uint32_t value)
{
    vazodu_ring_write(ring, packet3(PACKET3_SET_CONFIG_REG, 2));
    vazodu_ring_write(ring, (reg - SET_CONFIG_REG_BASE) >> 2);
    vazodu_ring_write(ring, value);
}

// With end-of-pipe events the fence goes to memory with an interrupt after
// the write; without, to the ring's scratch register and a CP interrupt.
void gfx_emit_fence(vazodu_device* rdev, vazodu_fence* fence)
{
    vazodu_ring* ring = &rdev->ring[fence->ring];
    const vazodu_fence_driver& drv = rdev->fence_drv[fence->ring];
    if (rdev->wb.use_event) {
        // The event writes the low 32 bits of the sequence number to the fence address and raises
        // the interrupt after that write, so the handler finds the new value in memory.
        vazodu_ring_write(ring, packet3(PACKET3_EVENT_WRITE_EOP, 5));
        vazodu_ring_write(ring, EVENT_TYPE.make(EVENT_CACHE_FLUSH_AND_INV_TS) | EVENT_INDEX.make(EVENT_INDEX_TS));
        vazodu_ring_write(ring, lo32(drv.gpu_addr) & ~3u);
        vazodu_ring_write(ring, PACKET_ADDRESS_HI.make(hi32(drv.gpu_addr)) | EOP_DATA_SEL.make(EOP_DATA_SEL_32)
                                    | EOP_INT_SEL.make(EOP_INT_SEL_AFTER_WRITE));
        vazodu_ring_write(ring, lo32(fence->seq));
        vazodu_ring_write(ring, 0);
    } else {
        emit_config_reg(ring, drv.scratch_reg, lo32(fence->seq));
        // The scratch write stands before the interrupt write in the ring; reversed, the handler
        // could run and still see the old sequence number.
        vazodu_ring_write(ring, packet0(CP_INT_STATUS, 1));
        vazodu_ring_write(ring, CP_INT_RB.mask());
    }
}

// An idle engine cannot be stalled; a busy one is when its read pointer stops.
bool gfx_is_lockup(vazodu_device* rdev, vazodu_ring* ring)
{
    if (!GRBM_STATUS_GUI_ACTIVE.get(rreg(rdev, GRBM_STATUS))) {
        vazodu_ring_lockup_update(rdev, ring);
        return false;
    }
    return vazodu_ring_test_lockup(rdev, ring);
}

// Halts the micro engine and ends scratch writeback. Clearing ready means the ring counts as
// usable again only after cp_resume has run its test.
void cp_stop(vazodu_device* rdev)
{
    wreg(rdev, CP_ME_CNTL, CP_ME_HALT.mask());
    wreg(rdev, SCRATCH_UMSK, 0);
    rdev->ring[VAZODU_RING_GFX].ready = false;
}

// The SI CP runs only over its chip's PFP, ME and CE images, the last through
// the constant engine's port.
int si_cp_load_images(vazodu_device* rdev)
{
    // Indexed by family - CHIP_TAHITI, so the order must match the family constants: bonaire, for
    // example, is entry 5. A new chip needs its name at the matching place.
    static constexpr const char* CHIPS[] = {"TAHITI",  "PITCAIRN", "VERDE",  "OLAND",  "HAINAN",
                                            "BONAIRE", "KAVERI",   "KABINI", "HAWAII", "MULLINS"};
    constexpr reg32 CE_UCODE_ADDR{0xC168}, CE_UCODE_DATA{0xC16C};
    struct port {
        const char* kind;
        reg32 address, data;
    } const ports[] = {{"pfp", CP_PFP_UCODE_ADDR, CP_PFP_UCODE_DATA},
                       {"me", CP_ME_RAM_WADDR, CP_ME_RAM_DATA},
                       {"ce", CE_UCODE_ADDR, CE_UCODE_DATA}};
    for (const port& p : ports) {
        const std::string name = std::string("vazodu/") + CHIPS[rdev->family - CHIP_TAHITI] + "_" + p.kind + ".bin";
        const firmware_blob* fw = nullptr;
        // A missing image ends the load at once; ports filled earlier keep their contents, and
        // cp_resume then gives up before it starts the ring.
        if (int r = load_firmware(&fw, name.c_str(), nullptr))
            return r;
        // The address is set once per image and the data port then takes the words in order,
        // unlike rlc_start, which writes an address for every word.
        wreg(rdev, p.address, 0);
        for (uint32_t i = 0; i < fw->size / 4; ++i) {
            const uint8_t* b = fw->data + 4 * i;
            wreg(rdev, p.data, uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3]);
        }
        free_firmware(fw);
    }
    return 0;
}

// The R600 generation's CP runs only over its family's microcode.
int cp_load_microcode(vazodu_device* rdev)
{
    if (si_chip(rdev))
        return si_cp_load_images(rdev);
    // Chips between RS880 and tahiti run here without CP images, so there is nothing to load for
    // them.
    if (rdev->family < CHIP_R600 || rdev->family > CHIP_RS880)
        return 0;
    // The firmware stays in the device after the first start, so a resume skips fetching it and
    // only loads it into the chip again. fini releases it.
    const int r = rdev->me_fw ? 0 : r600_init_microcode(rdev);
    return r ? r : r600_cp_load_microcode(rdev);
}

// Brings ring 0 up from a stopped CP: microcode, ring size, pointers, writeback addresses, base,
// then run and test. Used for the first start and for each resume; the ring object must already be
// initialised because its size and address are read here.
int cp_resume(vazodu_device* rdev)
{
    vazodu_ring* ring = &rdev->ring[VAZODU_RING_GFX];
    int r = cp_load_microcode(rdev);
    if (r)
        return r;
    cp_stop(rdev);
    // Sizes are log2 values in units of 8 bytes. The block size is fixed at 4096 bytes, which
    // gives 512 units and the value 9.
    uint32_t cntl = RB_BUFSZ.make(order_base_2(ring->ring_size / 8)) | RB_BLKSZ.make(order_base_2(4096 / 8));
    // The extra bit permits writing the read pointer, which is needed to reset it to 0. The final
    // write of the control register below leaves the bit out again.
    wreg(rdev, CP_RB_CNTL, cntl | RB_RPTR_WR_ENA.mask());
    wreg(rdev, CP_RB_RPTR_WR, 0);
    ring->wptr = 0;
    wreg(rdev, CP_RB_WPTR, 0);
    const uint64_t rptr_wb = rdev->wb.gpu_addr + RPTR_WB_OFFSET;
    wreg(rdev, CP_RB_RPTR_ADDR, lo32(rptr_wb) & ~3u);
    wreg(rdev, CP_RB_RPTR_ADDR_HI, PACKET_ADDRESS_HI.make(hi32(rptr_wb)));
    wreg(rdev, SCRATCH_ADDR, lo32(rdev->wb.gpu_addr >> SCRATCH_ADDR_SHIFT));
    if (rdev->wb.enabled) {
        wreg(rdev, SCRATCH_UMSK, 0xFF);
    } else {
        // Without a writeback page the chip must not write its read pointer to memory;
        // gfx_get_rptr then uses the register.
        cntl |= RB_NO_UPDATE.mask();
        wreg(rdev, SCRATCH_UMSK, 0);
    }
    wreg(rdev, CP_RB_CNTL, cntl);
    wreg(rdev, CP_RB_BASE, lo32(ring->gpu_addr >> CP_RB_BASE_SHIFT));
    wreg(rdev, CP_ME_CNTL, CP_ME_RUN);

    // The ring is marked ready before its test, which submits on it, and the mark is taken back if
    // the test fails.
    ring->ready = true;
    r = r600_ring_test(rdev, ring);
    if (r)
        ring->ready = false;
    return r;
}

// ---- copies ----

vazodu_fence* copy_cpdma(vazodu_device* rdev, uint64_t src, uint64_t dst, uint32_t pages, reservation_object*)
{
    vazodu_ring* ring = &rdev->ring[VAZODU_RING_GFX];
    uint64_t left = uint64_t(pages) * VAZODU_GPU_PAGE_SIZE;
    // Rounds up so that ring space is reserved for every piece: 0x200000 bytes need two loops, one
    // of 0x1FFFFF bytes and one of 1 byte.
    const uint32_t loops = static_cast<uint32_t>((left + CP_DMA_MAX_BYTES - 1) / CP_DMA_MAX_BYTES);
    int r = vazodu_ring_lock(rdev, ring, loops * CP_DMA_DWORDS + FENCE_DWORDS);
    if (r) {
        print_log("DRM Error vazodu: moving bo (%d).\n", r);
        return ERR_PTR<vazodu_fence>(r);
    }
    // One ring: earlier work on it is done before the copy starts.
    while (left) {
        const uint32_t piece = left > CP_DMA_MAX_BYTES ? CP_DMA_MAX_BYTES : static_cast<uint32_t>(left);
        left -= piece;
        vazodu_ring_write(ring, packet3(PACKET3_CP_DMA, 5));
        vazodu_ring_write(ring, lo32(src));
        // Only the last piece, when left has reached 0, carries the sync bit, so the CP waits once
        // for the whole copy and not between pieces.
        vazodu_ring_write(ring, PACKET_ADDRESS_HI.make(hi32(src)) | CP_DMA_SYNC.make(left == 0));
        vazodu_ring_write(ring, lo32(dst));
        vazodu_ring_write(ring, PACKET_ADDRESS_HI.make(hi32(dst)));
        vazodu_ring_write(ring, piece);
        src += piece;
        dst += piece;
    }
    vazodu_fence* fence = nullptr;
    r = vazodu_fence_emit(rdev, &fence, VAZODU_RING_GFX);
    if (r) {
        // Without a fence nobody could wait for the copy, so the packets written above are dropped
        // and never reach the chip.
        vazodu_ring_unlock_undo(rdev, ring);
        return ERR_PTR<vazodu_fence>(r);
    }
    vazodu_ring_unlock_commit(rdev, ring, false);
    return fence;
}

// ---- indirect buffers and submission ----

constexpr uint32_t IB_TEST_DWORDS = 3;
// Larger than either test needs: the gfx test uses 3 dwords and the DMA tests at most 5.
constexpr uint32_t IB_TEST_BYTES = 256;
// Payload lengths leave out the packet header, and gfx_cs_parse accepts these packets at exactly
// this length.
constexpr uint32_t CP_DMA_PAYLOAD = 5;
constexpr uint32_t MEM_WRITE_PAYLOAD = 4;
constexpr uint32_t PACKET_ADDRESS_LO_MASK = 0xFFFFFFFF;

// Emits the four-dword jump to an IB without a VM id. The CP takes the address with its low two
// bits clear, so an IB must start on a dword boundary.
void gfx_ib_execute(vazodu_device* rdev, vazodu_ib* ib)
{
    vazodu_ring* ring = &rdev->ring[ib->ring];
    vazodu_ring_write(ring, packet3(PACKET3_INDIRECT_BUFFER, 3));
    vazodu_ring_write(ring, lo32(ib->gpu_addr) & ~3u);
    vazodu_ring_write(ring, PACKET_ADDRESS_HI.make(hi32(ib->gpu_addr)));
    vazodu_ring_write(ring, IB_SIZE.make(ib->length_dw));
}

// Proves that an IB runs: the CPU puts the start value into a scratch register and the IB replaces
// it with the done value. The fence says when to look, the register whether the write took place.
int gfx_ib_test(vazodu_device* rdev, vazodu_ring* ring)
{
    uint32_t scratch;
    int r = vazodu_scratch_get(rdev, &scratch);
    if (r)
        return r;
    wreg(rdev, scratch, RING_TEST_START);
    vazodu_ib ib{};
    r = vazodu_ib_get(rdev, ring->idx, &ib, nullptr, IB_TEST_BYTES);
    if (!r) {
        ib.ptr[0] = packet3(PACKET3_SET_CONFIG_REG, 2);
        ib.ptr[1] = (scratch - SET_CONFIG_REG_BASE) >> 2;
        ib.ptr[2] = RING_TEST_DONE;
        ib.length_dw = IB_TEST_DWORDS;
        r = vazodu_ib_schedule(rdev, &ib, nullptr, false);
        if (!r)
            r = vazodu_fence_wait(ib.fence, false);
        if (!r && rreg(rdev, scratch) != RING_TEST_DONE) {
            print_log("DRM Error vazodu: ib test failed (scratch(0x%04X)=0x%08X)\n", scratch, rreg(rdev, scratch));
            r = -EINVAL;
        }
        // Reached on success and on a failed schedule, wait or compare, so the IB is released on
        // each path that obtained it; the scratch register likewise below.
        vazodu_ib_free(rdev, &ib);
    }
    vazodu_scratch_free(rdev, scratch);
    return r;
}

// The address at words lo/hi of the packet is an offset into the buffer of
// the relocation that follows; it becomes the buffer's GPU address, and the
// access of `bytes` must stay inside the buffer.
int patch_reloc(vazodu_cs_parser* p, uint32_t lo, uint32_t hi, uint64_t bytes)
{
    vazodu_bo_list_entry* reloc;
    int r = vazodu_cs_packet_next_reloc(p, &reloc, false);
    if (r)
        return r;
    const uint32_t hi_word = vazodu_get_ib_value(p, hi);
    const uint64_t offset = vazodu_get_ib_value(p, lo) | uint64_t(PACKET_ADDRESS_HI.get(hi_word)) << 32;
    // An access may end exactly at the end of the buffer. With a 0x1000-byte buffer, offset 0xF00
    // and 0x100 bytes pass, while offset 0xF04 with the same length gives 0x1004 and is refused.
    if (offset + bytes > vazodu_bo_size(reloc->robj))
        return -EINVAL;
    const uint64_t address = reloc->gpu_offset + offset;
    p->ib.ptr[lo] = static_cast<uint32_t>(address & PACKET_ADDRESS_LO_MASK);
    // Only the address bits of the high word are replaced, because the same word also carries
    // packet flags such as the CP DMA sync bit.
    p->ib.ptr[hi] = (hi_word & ~PACKET_ADDRESS_HI.mask()) | PACKET_ADDRESS_HI.make(hi32(address));
    return 0;
}

// The test family's checker: copies and memory writes between relocated
// buffers, NOPs and fillers; anything else is refused.
int gfx_cs_parse(vazodu_cs_parser* p)
{
    while (p->idx < p->ib.length_dw) {
        vazodu_cs_packet pkt;
        int r = vazodu_cs_packet_parse(p, &pkt, p->idx);
        if (r)
            return r;
        // The count field is one less than the payload length, so count + 2 covers header and
        // payload. The index moves on before the switch, because patch_reloc looks for relocations
        // behind the packet.
        p->idx += pkt.count + 2;
        if (pkt.type == PACKET_TYPE2)
            continue;
        if (pkt.type != PACKET_TYPE3)
            return -EINVAL;
        // Packet-relative: the dword after the header, unaffected by the advance of p->idx above.
        const uint32_t payload = pkt.idx + 1;
        switch (pkt.opcode) {
        // Relocations are themselves carried in NOP packets, so these pass without a check of
        // their contents.
        case PACKET3_NOP:
            break;
        case PACKET3_CP_DMA: {
            if (pkt.count + 1 != static_cast<int32_t>(CP_DMA_PAYLOAD))
                return -EINVAL;
            const uint32_t bytes = CP_DMA_BYTE_COUNT.get(vazodu_get_ib_value(p, payload + 4));
            // Source first, then destination, and both are tested against the same byte count, so
            // neither buffer can be overrun.
            r = patch_reloc(p, payload, payload + 1, bytes);
            if (!r)
                r = patch_reloc(p, payload + 2, payload + 3, bytes);
            if (r)
                return r;
            break;
        }
        case PACKET3_MEM_WRITE: {
            if (pkt.count + 1 != static_cast<int32_t>(MEM_WRITE_PAYLOAD))
                return -EINVAL;
            const bool word = MEM_WRITE_32_BITS.get(vazodu_get_ib_value(p, payload + 1));
            // The low address word must be dword aligned; its low two bits cannot be part of a
            // valid address in this packet.
            if (vazodu_get_ib_value(p, payload) & 3)
                return -EINVAL;
            // The packet writes 8 bytes unless its 32-bit flag is set, and the bounds check has to
            // use the real width.
            r = patch_reloc(p, payload, payload + 1, word ? 4 : 8);
            if (r)
                return r;
            break;
        }
        default:
            return -EINVAL;
        }
    }
    return 0;
}


// ---- client VMs on the gfx ring ----

uint32_t vm_id_of(const vazodu_ib* ib)
{
    return ib->vm ? ib->vm->ids[ib->ring].id : 0;
}

// The same jump as gfx_ib_execute with the VM id added beside the length, so the CP fetches the
// IB, and all it addresses, through that client's page tables.
void vm_gfx_ib_execute(vazodu_device* rdev, vazodu_ib* ib)
{
    vazodu_ring* ring = &rdev->ring[ib->ring];
    vazodu_ring_write(ring, packet3(PACKET3_INDIRECT_BUFFER, 3));
    vazodu_ring_write(ring, lo32(ib->gpu_addr) & ~3u);
    vazodu_ring_write(ring, PACKET_ADDRESS_HI.make(hi32(ib->gpu_addr)));
    vazodu_ring_write(ring, IB_SIZE.make(ib->length_dw) | si::IB_VMID.make(vm_id_of(ib)));
}

// Writes a three-dword semaphore packet, plus two more dwords for a wait. Returning true tells the
// caller that the ring can do this in hardware.
bool gfx_emit_semaphore(vazodu_device*, vazodu_ring* ring, vazodu_semaphore* semaphore, bool wait)
{
    const uint64_t addr = semaphore->gpu_addr;
    const uint32_t select = si::SEMAPHORE_SELECT.make(wait ? si::SEMAPHORE_WAIT : si::SEMAPHORE_SIGNAL);
    vazodu_ring_write(ring, packet3(si::PACKET3_MEM_SEMAPHORE, 2));
    vazodu_ring_write(ring, lo32(addr));
    vazodu_ring_write(ring, PACKET_ADDRESS_HI.make(hi32(addr)) | select);
    if (wait) {
        // Later fetches must not run ahead of the wait.
        vazodu_ring_write(ring, packet3(si::PACKET3_PFP_SYNC_ME, 1));
        vazodu_ring_write(ring, 0);
    }
    return true;
}

// Writes one register from the ring in five dwords. The prefetch engine does it, because that
// engine fetches IBs and must not get ahead of the page-table change.
void gfx_write_register(vazodu_ring* ring, reg32 reg, uint32_t value)
{
    vazodu_ring_write(ring, packet3(si::PACKET3_WRITE_DATA, 4));
    vazodu_ring_write(ring, si::WRITE_DATA_ENGINE_SEL.make(si::WRITE_DATA_ENGINE_PFP)
                                | si::WRITE_DATA_DST_SEL.make(si::WRITE_DATA_DST_REGISTER));
    vazodu_ring_write(ring, reg.offset >> 2);
    vazodu_ring_write(ring, 0);
    vazodu_ring_write(ring, value);
}

// Points the VM id's context at the directory and drops what the chip may
// have cached of the old one before the IB's fetches start.
void gfx_vm_flush(vazodu_device*, vazodu_ring* ring, uint32_t vm_id, uint64_t pd_addr)
{
    // The context's base register takes a page number, so the directory must be page aligned or
    // its low bits are lost.
    gfx_write_register(ring, si::vm_page_table_base(vm_id), lo32(pd_addr >> si::GPU_PAGE_SHIFT));
    gfx_write_register(ring, si::HDP_MEM_COHERENCY_FLUSH_CNTL, 1);
    // One bit for each context, so only this VM's cached translations are dropped. For VM id 3 the
    // value is 8.
    gfx_write_register(ring, si::VM_INVALIDATE_REQUEST, 1u << vm_id);
    vazodu_ring_write(ring, packet3(si::PACKET3_WAIT_REG_MEM, 6));
    vazodu_ring_write(ring, 0);
    vazodu_ring_write(ring, si::VM_INVALIDATE_REQUEST.offset >> 2);
    vazodu_ring_write(ring, 0);
    vazodu_ring_write(ring, 0);
    vazodu_ring_write(ring, 0);
    vazodu_ring_write(ring, si::WAIT_REG_MEM_POLL_INTERVAL);
    // Holds the prefetcher until the micro engine has caught up, so the IB packet that follows is
    // not fetched through old translations. The whole flush takes 24 dwords.
    vazodu_ring_write(ring, packet3(si::PACKET3_PFP_SYNC_ME, 1));
    vazodu_ring_write(ring, 0);
}

// The checker of VM IBs: the IB reaches only its client's address space, so
// copies and memory writes pass with the addresses as written; anything
// that could touch registers or other rings is refused.
int vm_gfx_ib_parse(vazodu_device*, vazodu_ib* ib)
{
    for (uint32_t idx = 0; idx < ib->length_dw;) {
        const uint32_t header = ib->ptr[idx];
        const uint32_t type = PACKET_TYPE.get(header);
        if (type == PACKET_TYPE2) {
            // A type 2 packet is a lone header with no payload, so it advances by one dword.
            ++idx;
            continue;
        }
        if (type != PACKET_TYPE3)
            return -EINVAL;
        // A count field of 3 means 4 payload dwords and, with the header, a length of 5. The
        // 64-bit type keeps the sum with idx from wrapping in the test below.
        const uint64_t length = uint64_t(PACKET_COUNT.get(header)) + 2;
        if (idx + length > ib->length_dw)
            return -EINVAL;
        switch (PACKET3_OPCODE.get(header)) {
        case PACKET3_NOP:
        case PACKET3_MEM_WRITE:
        case PACKET3_CP_DMA:
            break;
        default:
            return -EINVAL;
        }
        idx += static_cast<uint32_t>(length);
    }
    return 0;
}

// ---- the DMA ring ----

constexpr uint32_t DMA_RPTR_WB_OFFSET = 1792;
// A byte offset in the writeback page, apart from the read pointer's slot at 1792, so that a test
// value cannot be mistaken for a ring pointer.
constexpr uint32_t DMA_TEST_WB_OFFSET = 0xE04;
constexpr uint32_t DMA_RING_ALIGN_MASK = 7;
constexpr uint32_t DMA_IB_SLOT = 5;            // the IB packet ends on an 8-dword boundary
constexpr uint32_t DMA_NOP = si::dma_packet(si::DMA_PACKET_NOP, 0, 0);

// Moves a DMA register definition to engine 0's instance; going through it everywhere keeps the
// other engine's registers untouched.
reg32 dma_reg(reg32 r)
{
    return r.at(si::DMA0_REGISTER_OFFSET);
}

// The field access strips the unit bits, so the caller gets a dword index comparable with
// ring->wptr, whether the value came from memory or from the register.
uint32_t dma_get_rptr(vazodu_device* rdev, vazodu_ring* ring)
{
    const uint32_t v = rdev->wb.enabled ? rdev->wb.wb[ring->rptr_offs / 4] : rreg(rdev, dma_reg(si::DMA_RB_RPTR));
    return si::DMA_RB_PTR.get(v);
}

uint32_t dma_get_wptr(vazodu_device* rdev, vazodu_ring*)
{
    return si::DMA_RB_PTR.get(rreg(rdev, dma_reg(si::DMA_RB_WPTR)));
}

void dma_set_wptr(vazodu_device* rdev, vazodu_ring* ring)
{
    wreg(rdev, dma_reg(si::DMA_RB_WPTR), si::DMA_RB_PTR.make(ring->wptr));
}

// Two dwords, low half first. The engine's packets hold only a few high address bits, so the upper
// word is packed into its field.
void dma_write_address(vazodu_ring* ring, uint64_t addr)
{
    vazodu_ring_write(ring, lo32(addr) & ~3u);
    vazodu_ring_write(ring, si::DMA_ADDRESS_HI.make(hi32(addr)));
}

// Eight dwords: the fence write, a trap and a register write that flushes the host data path. The
// trap follows the fence, so by the time the interrupt arrives the sequence number is already in
// memory.
void dma_emit_fence(vazodu_device* rdev, vazodu_fence* fence)
{
    vazodu_ring* ring = &rdev->ring[fence->ring];
    vazodu_ring_write(ring, si::dma_packet(si::DMA_PACKET_FENCE, 0, 0));
    dma_write_address(ring, rdev->fence_drv[fence->ring].gpu_addr);
    vazodu_ring_write(ring, lo32(fence->seq));
    vazodu_ring_write(ring, si::dma_packet(si::DMA_PACKET_TRAP, 0, 0));
    vazodu_ring_write(ring, si::dma_packet(si::DMA_PACKET_SRBM_WRITE, 0, 0));
    vazodu_ring_write(ring, si::DMA_SRBM_BYTE_ENABLE.make(si::DMA_SRBM_ALL_BYTES)
                                | si::DMA_SRBM_REGISTER.make(si::HDP_MEM_COHERENCY_FLUSH_CNTL.offset >> 2));
    vazodu_ring_write(ring, 1);
}

// One packet serves both directions: the signal bit is set when the caller is not waiting.
bool dma_emit_semaphore(vazodu_device*, vazodu_ring* ring, vazodu_semaphore* semaphore, bool wait)
{
    vazodu_ring_write(ring, si::dma_packet(si::DMA_PACKET_SEMAPHORE, 0, 0) | si::DMA_SEMAPHORE_SIGNAL.make(!wait));
    dma_write_address(ring, semaphore->gpu_addr);
    return true;
}

// Emits the three-dword jump to an IB, padded so that it fills slots 5 to 7 of an 8-dword group.
// With writeback on, it first stores where the ring will continue after the IB.
void dma_ib_execute(vazodu_device* rdev, vazodu_ib* ib)
{
    vazodu_ring* ring = &rdev->ring[ib->ring];
    if (rdev->wb.enabled) {
        // Computes the position after the IB before it is written. With wptr 8 the write packet
        // takes 8 to 11, next starts at 12 and moves to 13, the IB packet fills 13 to 15, and the
        // stored value is 16.
        uint32_t next = ring->wptr + 4;
        while ((next & DMA_RING_ALIGN_MASK) != DMA_IB_SLOT)
            next++;
        vazodu_ring_write(ring, si::dma_packet(si::DMA_PACKET_WRITE, 0, 1));
        dma_write_address(ring, ring->next_rptr_gpu_addr);
        vazodu_ring_write(ring, next + 3);
    }
    // This padding must land on the same slot as the calculation above, or the stored position
    // would be wrong.
    while ((ring->wptr & DMA_RING_ALIGN_MASK) != DMA_IB_SLOT)
        vazodu_ring_write(ring, DMA_NOP);
    vazodu_ring_write(ring, si::dma_packet(si::DMA_PACKET_INDIRECT_BUFFER, 0, 0) | si::DMA_IB_VMID.make(vm_id_of(ib)));
    vazodu_ring_write(ring, lo32(ib->gpu_addr) & ~si::DMA_IB_ALIGN_MASK);
    vazodu_ring_write(ring, si::DMA_IB_LENGTH.make(ib->length_dw) | si::DMA_ADDRESS_HI.make(hi32(ib->gpu_addr)));
}

// The DMA counterpart of gfx_vm_flush: new directory, host data path flush, invalidation of this
// VM only, then a poll on the request register. It takes 15 dwords: three register writes of 3 and
// a poll packet of 6.
void dma_vm_flush(vazodu_device*, vazodu_ring* ring, uint32_t vm_id, uint64_t pd_addr)
{
    const auto srbm_write = [ring](reg32 reg, uint32_t value) {
        vazodu_ring_write(ring, si::dma_packet(si::DMA_PACKET_SRBM_WRITE, 0, 0));
        vazodu_ring_write(ring, si::DMA_SRBM_BYTE_ENABLE.make(si::DMA_SRBM_ALL_BYTES) | si::DMA_SRBM_REGISTER.make(reg.offset >> 2));
        vazodu_ring_write(ring, value);
    };
    srbm_write(si::vm_page_table_base(vm_id), lo32(pd_addr >> si::GPU_PAGE_SHIFT));
    srbm_write(si::HDP_MEM_COHERENCY_FLUSH_CNTL, 1);
    srbm_write(si::VM_INVALIDATE_REQUEST, 1u << vm_id);
    vazodu_ring_write(ring, si::dma_packet(si::DMA_PACKET_POLL_REG_MEM, 0, 0));
    // The poll packet takes the register as a byte offset, while the register writes above take a
    // dword index.
    vazodu_ring_write(ring, si::VM_INVALIDATE_REQUEST.offset);
    vazodu_ring_write(ring, si::DMA_POLL_RETRY_COUNT.make(si::DMA_POLL_RETRIES));
    vazodu_ring_write(ring, 1u << vm_id);   // until the invalidate bit reads 0
    vazodu_ring_write(ring, 0);
    vazodu_ring_write(ring, si::WAIT_REG_MEM_POLL_INTERVAL);
}

// The test value goes into the writeback page by a write packet, on the ring
// or from an IB (the CIK chips' SDMA packet, or the SI DMA packet).
uint32_t dma_test_words(vazodu_device* rdev, uint32_t* words)
{
    const uint64_t addr = rdev->wb.gpu_addr + DMA_TEST_WB_OFFSET;
    if (cik_chip(rdev)) {
        words[0] = cik::SDMA_OPCODE_WRITE;
        words[1] = lo32(addr) & ~3u;
        words[2] = hi32(addr);
        // The SDMA write packet carries an explicit dword count; the older form below has it in
        // the header.
        words[3] = 1;
        words[4] = RING_TEST_DONE;
        return 5;
    }
    words[0] = si::dma_packet(si::DMA_PACKET_WRITE, 0, 1);
    words[1] = lo32(addr) & ~3u;
    words[2] = si::DMA_ADDRESS_HI.make(hi32(addr));
    words[3] = RING_TEST_DONE;
    return 4;
}

// Polls the writeback page, not a register, since that is where the test packet writes. It returns
// at the first match and gives up after usec_timeout tries.
int dma_poll_test_value(vazodu_device* rdev)
{
    for (uint32_t i = 0; i < rdev->usec_timeout; i++) {
        if (rdev->wb.wb[DMA_TEST_WB_OFFSET / 4] == RING_TEST_DONE)
            return 0;
        delay_us(1);
    }
    return -EINVAL;
}

int dma_ring_test(vazodu_device* rdev, vazodu_ring* ring)
{
    // Overwrites the done value an earlier test may have left; otherwise a dead engine would pass
    // at once.
    rdev->wb.wb[DMA_TEST_WB_OFFSET / 4] = RING_TEST_START;
    uint32_t words[5];
    const uint32_t n = dma_test_words(rdev, words);
    int r = vazodu_ring_lock(rdev, ring, n);
    if (r)
        return r;
    for (uint32_t i = 0; i < n; ++i)
        vazodu_ring_write(ring, words[i]);
    // The commit hands the words to the engine; only after it can the value change, so polling
    // starts here.
    vazodu_ring_unlock_commit(rdev, ring, false);
    r = dma_poll_test_value(rdev);
    if (r)
        print_log("DRM Error vazodu: ring %d test failed (0x%08X)\n", static_cast<int>(ring->idx),
                  rdev->wb.wb[DMA_TEST_WB_OFFSET / 4]);
    return r;
}

// Runs the same write packet as the ring test, but from an IB. The fence wait shows that the ring
// went past the IB, and the poll shows that the IB's own write arrived.
int dma_ib_test(vazodu_device* rdev, vazodu_ring* ring)
{
    rdev->wb.wb[DMA_TEST_WB_OFFSET / 4] = RING_TEST_START;
    vazodu_ib ib{};
    int r = vazodu_ib_get(rdev, ring->idx, &ib, nullptr, IB_TEST_BYTES);
    if (r)
        return r;
    ib.length_dw = dma_test_words(rdev, ib.ptr);
    r = vazodu_ib_schedule(rdev, &ib, nullptr, false);
    if (!r)
        r = vazodu_fence_wait(ib.fence, false);
    if (!r)
        r = dma_poll_test_value(rdev);
    // Also runs after a failed schedule or wait, so the IB goes back to the pool on each path once
    // it was obtained.
    vazodu_ib_free(rdev, &ib);
    return r;
}

bool dma_is_lockup(vazodu_device* rdev, vazodu_ring* ring)
{
    if (si::DMA_IDLE.get(rreg(rdev, dma_reg(si::DMA_STATUS_REG)))) {
        vazodu_ring_lockup_update(rdev, ring);
        return false;
    }
    return vazodu_ring_test_lockup(rdev, ring);
}

// ---- the CIK chips' SDMA engine 0 on the same ring ----

constexpr uint32_t SDMA_NOP = 0;
constexpr uint32_t SDMA_IB_SLOT = 4;   // the 4-dword IB packet ends on an 8-dword boundary
// A multiple of 8, so a page-table copy is never split in the middle of an entry.
constexpr uint32_t SDMA_MAX_COPY_BYTES = 0x1FFFF8;
// Even, so that each packet holds whole entries of two dwords: at most 0x7FFFF of them.
constexpr uint32_t SDMA_MAX_WRITE_DWORDS = 0xFFFFE;
constexpr uint32_t SDMA_MAX_PTE_ENTRIES = 0x7FFFF;
constexpr uint32_t SDMA_POLL_ALWAYS_RETRY = 0x0FFF000A;

reg32 sdma_reg(reg32 r)
{
    return r.at(cik::SDMA0_REGISTER_OFFSET);
}

// Works like dma_get_rptr on the SDMA registers; the field access turns the stored pointer into
// the index that ring->wptr uses.
uint32_t sdma_get_rptr(vazodu_device* rdev, vazodu_ring* ring)
{
    const uint32_t v = rdev->wb.enabled ? rdev->wb.wb[ring->rptr_offs / 4] : rreg(rdev, sdma_reg(cik::SDMA0_GFX_RB_RPTR));
    return cik::SDMA_RB_PTR_BYTES.get(v);
}

uint32_t sdma_get_wptr(vazodu_device* rdev, vazodu_ring*)
{
    return cik::SDMA_RB_PTR_BYTES.get(rreg(rdev, sdma_reg(cik::SDMA0_GFX_RB_WPTR)));
}

void sdma_set_wptr(vazodu_device* rdev, vazodu_ring* ring)
{
    wreg(rdev, sdma_reg(cik::SDMA0_GFX_RB_WPTR), cik::SDMA_RB_PTR_BYTES.make(ring->wptr));
}

// Unlike dma_write_address, the high half is written whole, because SDMA packets give it a dword
// of its own.
void sdma_write_address(vazodu_ring* ring, uint64_t addr)
{
    vazodu_ring_write(ring, lo32(addr) & ~3u);
    vazodu_ring_write(ring, hi32(addr));
}

// One register write in three dwords, with the register as a dword index. The fence and the VM
// flush both build on it.
void sdma_srbm_write(vazodu_ring* ring, reg32 reg, uint32_t value)
{
    vazodu_ring_write(ring, 0xF0000000u | cik::SDMA_OPCODE_SRBM_WRITE);
    vazodu_ring_write(ring, reg.offset >> 2);
    vazodu_ring_write(ring, value);
}

// The same order as dma_emit_fence and for the same reason: the sequence number is written before
// the trap that makes the driver look at it.
void sdma_emit_fence(vazodu_device* rdev, vazodu_fence* fence)
{
    vazodu_ring* ring = &rdev->ring[fence->ring];
    vazodu_ring_write(ring, cik::SDMA_OPCODE_FENCE);
    sdma_write_address(ring, rdev->fence_drv[fence->ring].gpu_addr);
    vazodu_ring_write(ring, lo32(fence->seq));
    vazodu_ring_write(ring, cik::SDMA_OPCODE_TRAP);
    sdma_srbm_write(ring, si::HDP_MEM_COHERENCY_FLUSH_CNTL, 1);
}

bool sdma_emit_semaphore(vazodu_device*, vazodu_ring* ring, vazodu_semaphore* semaphore, bool wait)
{
    vazodu_ring_write(ring, cik::SDMA_OPCODE_SEMAPHORE | cik::SDMA_SEMAPHORE_SIGNAL.make(!wait));
    // Clears the low three bits, so a semaphore has to sit on an 8-byte boundary, stricter than
    // the dword alignment of other SDMA addresses.
    vazodu_ring_write(ring, lo32(semaphore->gpu_addr) & ~7u);
    vazodu_ring_write(ring, hi32(semaphore->gpu_addr));
    return true;
}

// Pads to slot 4 so that the jump fills slots 4 to 7: with wptr 9 the NOPs take 9 to 11 and the
// packet 12 to 15. No continuation position is stored here, unlike in dma_ib_execute.
void sdma_ib_execute(vazodu_device* rdev, vazodu_ib* ib)
{
    vazodu_ring* ring = &rdev->ring[ib->ring];
    while ((ring->wptr & DMA_RING_ALIGN_MASK) != SDMA_IB_SLOT)
        vazodu_ring_write(ring, SDMA_NOP);
    vazodu_ring_write(ring, cik::SDMA_OPCODE_INDIRECT_BUFFER | cik::SDMA_IB_VMID.make(vm_id_of(ib)));
    vazodu_ring_write(ring, lo32(ib->gpu_addr) & cik::SDMA_IB_ADDRESS_LO_MASK);
    vazodu_ring_write(ring, hi32(ib->gpu_addr));
    vazodu_ring_write(ring, ib->length_dw);
}

// Follows the steps of dma_vm_flush in SDMA packets and also takes 15 dwords. The poll names its
// register by dword index here, not by byte offset.
void sdma_vm_flush(vazodu_device*, vazodu_ring* ring, uint32_t vm_id, uint64_t pd_addr)
{
    sdma_srbm_write(ring, si::vm_page_table_base(vm_id), lo32(pd_addr >> si::GPU_PAGE_SHIFT));
    sdma_srbm_write(ring, si::HDP_MEM_COHERENCY_FLUSH_CNTL, 1);
    sdma_srbm_write(ring, si::VM_INVALIDATE_REQUEST, 1u << vm_id);
    vazodu_ring_write(ring, cik::SDMA_OPCODE_POLL_REG_MEM);
    vazodu_ring_write(ring, si::VM_INVALIDATE_REQUEST.offset >> 2);
    vazodu_ring_write(ring, 0);
    vazodu_ring_write(ring, 0);
    vazodu_ring_write(ring, 0);
    vazodu_ring_write(ring, SDMA_POLL_ALWAYS_RETRY);
}

bool sdma_is_lockup(vazodu_device* rdev, vazodu_ring* ring)
{
    if (cik::SDMA_IDLE.get(rreg(rdev, sdma_reg(cik::SDMA0_STATUS_REG)))) {
        vazodu_ring_lockup_update(rdev, ring);
        return false;
    }
    return vazodu_ring_test_lockup(rdev, ring);
}

// The engine runs over its chip's image: the words, then the version word.
int sdma_resume(vazodu_device* rdev)
{
    vazodu_ring* ring = &rdev->ring[VAZODU_RING_DMA];
    // Indexed by family - CHIP_BONAIRE, so the names must stay in the order of the family
    // constants.
    static constexpr const char* CHIPS[] = {"BONAIRE", "KAVERI", "KABINI", "HAWAII", "MULLINS"};
    const std::string name = std::string("vazodu/") + CHIPS[rdev->family - CHIP_BONAIRE] + "_sdma.bin";
    const firmware_blob* fw = nullptr;
    if (int r = load_firmware(&fw, name.c_str(), nullptr))
        return r;
    wreg(rdev, sdma_reg(cik::SDMA0_UCODE_ADDR), 0);
    // Bounded by the image size as well as by the engine's word limit, so a short file is never
    // read past its end.
    for (uint32_t i = 0; i < cik::SDMA_LEGACY_UCODE_DWORDS && i < fw->size / 4; ++i) {
        const uint8_t* b = fw->data + 4 * i;
        wreg(rdev, sdma_reg(cik::SDMA0_UCODE_DATA), uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3]);
    }
    wreg(rdev, sdma_reg(cik::SDMA0_UCODE_DATA), cik::SDMA_UCODE_VERSION);
    wreg(rdev, sdma_reg(cik::SDMA0_UCODE_ADDR), 0);
    free_firmware(fw);
    // The engine is released only after the image is loaded and the upload address is back at 0.
    wreg(rdev, sdma_reg(cik::SDMA0_ME_CNTL), 0);
    uint32_t cntl = cik::SDMA_RB_SIZE.make(order_base_2(ring->ring_size / 4));
    // Sets the size while the ring is still disabled; the enable bit follows at the end, once the
    // base and pointers are in place.
    wreg(rdev, sdma_reg(cik::SDMA0_GFX_RB_CNTL), cntl);
    wreg(rdev, sdma_reg(cik::SDMA0_GFX_RB_RPTR), 0);
    wreg(rdev, sdma_reg(cik::SDMA0_GFX_RB_WPTR), 0);
    const uint64_t wb = rdev->wb.gpu_addr + DMA_RPTR_WB_OFFSET;
    wreg(rdev, sdma_reg(cik::SDMA0_GFX_RB_RPTR_ADDR_HI), hi32(wb));
    wreg(rdev, sdma_reg(cik::SDMA0_GFX_RB_RPTR_ADDR_LO), lo32(wb) & ~3u);
    if (rdev->wb.enabled)
        cntl |= cik::SDMA_RPTR_WRITEBACK_ENABLE.mask();
    wreg(rdev, sdma_reg(cik::SDMA0_GFX_RB_BASE), lo32(ring->gpu_addr >> 8));
    // The base is kept in units of 256 bytes and split over two registers. An address of 2^40
    // gives 0 in the low register and 1 in the high one.
    wreg(rdev, sdma_reg(cik::SDMA0_GFX_RB_BASE_HI), lo32(ring->gpu_addr >> 40));
    ring->wptr = 0;
    wreg(rdev, sdma_reg(cik::SDMA0_GFX_RB_WPTR), 0);
    wreg(rdev, sdma_reg(cik::SDMA0_GFX_RB_CNTL), cntl | cik::SDMA_RB_ENABLE.mask());
    wreg(rdev, sdma_reg(cik::SDMA0_GFX_IB_CNTL), cik::SDMA_IB_ENABLE.mask());
    ring->ready = true;
    // dma_ring_test picks the SDMA packet by family. The ring is marked ready before it and is
    // unmarked if the value never arrives.
    const int r = dma_ring_test(rdev, ring);
    if (r)
        ring->ready = false;
    return r;
}

// Starts the DMA ring of the client-VM families. The ring object must be initialised and its fence
// driver started beforehand, as vm_startup does; on success the ring has already passed its write
// test.
int dma_resume(vazodu_device* rdev)
{
    if (cik_chip(rdev))
        return sdma_resume(rdev);
    vazodu_ring* ring = &rdev->ring[VAZODU_RING_DMA];
    wreg(rdev, dma_reg(si::DMA_SEM_INCOMPLETE_TIMER_CNTL), 0);
    wreg(rdev, dma_reg(si::DMA_SEM_WAIT_FAIL_TIMER_CNTL), 0);
    // The size is the log2 of the ring in dwords, so a 64 KiB ring gives 14. The gfx ring counts
    // in units of 8 bytes instead.
    uint32_t cntl = si::DMA_RB_SIZE.make(order_base_2(ring->ring_size / 4));
    wreg(rdev, dma_reg(si::DMA_RB_CNTL), cntl);
    wreg(rdev, dma_reg(si::DMA_RB_RPTR), 0);
    wreg(rdev, dma_reg(si::DMA_RB_WPTR), 0);
    const uint64_t wb = rdev->wb.gpu_addr + DMA_RPTR_WB_OFFSET;
    wreg(rdev, dma_reg(si::DMA_RB_RPTR_ADDR_HI), si::DMA_ADDRESS_HI.make(hi32(wb)));
    wreg(rdev, dma_reg(si::DMA_RB_RPTR_ADDR_LO), lo32(wb) & ~3u);
    if (rdev->wb.enabled)
        cntl |= si::DMA_RPTR_WRITEBACK_ENABLE.mask();
    wreg(rdev, dma_reg(si::DMA_RB_BASE), lo32(ring->gpu_addr >> si::DMA_RB_BASE_SHIFT));
    wreg(rdev, dma_reg(si::DMA_IB_CNTL), si::DMA_IB_ENABLE);
    wreg_mask(rdev, dma_reg(si::DMA_CNTL), si::DMA_CTXEMPTY_INT_ENABLE.mask(), 0);
    ring->wptr = 0;
    wreg(rdev, dma_reg(si::DMA_RB_WPTR), 0);
    // The enable bit is written last, so the engine never runs on a half-programmed ring.
    wreg(rdev, dma_reg(si::DMA_RB_CNTL), cntl | si::DMA_RB_ENABLE.mask());
    ring->ready = true;
    const int r = dma_ring_test(rdev, ring);
    if (r)
        ring->ready = false;
    return r;
}

// Clears only the ring's enable bit and leaves its size and addresses programmed; dma_resume
// rewrites those in any case.
void dma_stop(vazodu_device* rdev)
{
    if (cik_chip(rdev))
        wreg_mask(rdev, sdma_reg(cik::SDMA0_GFX_RB_CNTL), cik::SDMA_RB_ENABLE.mask(), 0);
    else
        wreg_mask(rdev, dma_reg(si::DMA_RB_CNTL), si::DMA_RB_ENABLE.mask(), 0);
    rdev->ring[VAZODU_RING_DMA].ready = false;
}

// ---- page-table updates: DMA packets in an IB ----

void vm_copy_pages(vazodu_device*, vazodu_ib* ib, uint64_t pe, uint64_t src, uint32_t count)
{
    while (count) {
        const uint32_t bytes = count * 8 > si::DMA_MAX_COPY_BYTES ? si::DMA_MAX_COPY_BYTES : count * 8;
        ib->ptr[ib->length_dw++] = si::dma_packet(si::DMA_PACKET_COPY, si::DMA_COPY_LINEAR_BYTES, bytes);
        ib->ptr[ib->length_dw++] = lo32(pe);
        ib->ptr[ib->length_dw++] = lo32(src);
        ib->ptr[ib->length_dw++] = si::DMA_ADDRESS_HI.make(hi32(pe));
        ib->ptr[ib->length_dw++] = si::DMA_ADDRESS_HI.make(hi32(src));
        pe += bytes;
        src += bytes;
        count -= bytes / 8;
    }
}

// Writes the entries out one by one, two dwords each, so every page may have its own address.
// Three entries make one packet of 3 + 6 = 9 dwords; the caller must have sized the IB for that.
void vm_write_pages(vazodu_device* rdev, vazodu_ib* ib, uint64_t pe, uint64_t addr, uint32_t count, uint32_t incr,
                    uint32_t flags)
{
    while (count) {
        const uint32_t n = count * 2 > si::DMA_MAX_COUNT ? si::DMA_MAX_COUNT : count * 2;
        ib->ptr[ib->length_dw++] = si::dma_packet(si::DMA_PACKET_WRITE, 0, n);
        ib->ptr[ib->length_dw++] = lo32(pe);
        ib->ptr[ib->length_dw++] = si::DMA_ADDRESS_HI.make(hi32(pe));
        for (uint32_t i = 0; i < n / 2; ++i, pe += 8) {
            uint64_t value = 0;
            // System pages are looked up in the GART, since their bus addresses need not be
            // contiguous. Valid pages use addr directly, and an entry with neither flag keeps
            // address 0.
            if (flags & VAZODU_PTE_SYSTEM)
                value = vazodu_vm_map_gart(rdev, addr);
            else if (flags & VAZODU_PTE_VALID)
                value = addr;
            // Advances for unmapped entries as well, so addr stays in step with pe.
            addr += incr;
            ib->ptr[ib->length_dw++] = lo32(value) | flags;
            ib->ptr[ib->length_dw++] = hi32(value);
        }
        count -= n / 2;
    }
}

// Lets the engine generate the entries from a first value and an increment: nine dwords for each
// packet, however many entries it covers. There is no GART lookup for single pages, so it fits
// only linear ranges.
void vm_set_pages(vazodu_device*, vazodu_ib* ib, uint64_t pe, uint64_t addr, uint32_t count, uint32_t incr,
                  uint32_t flags)
{
    while (count) {
        const uint32_t n = count * 2 > si::DMA_MAX_COUNT ? si::DMA_MAX_COUNT : count * 2;
        const uint64_t value = (flags & VAZODU_PTE_VALID) ? addr : 0;
        ib->ptr[ib->length_dw++] = si::dma_packet(si::DMA_PACKET_WRITE, si::DMA_WRITE_PTE_PDE, n);
        ib->ptr[ib->length_dw++] = lo32(pe);
        ib->ptr[ib->length_dw++] = si::DMA_ADDRESS_HI.make(hi32(pe));
        ib->ptr[ib->length_dw++] = flags;
        ib->ptr[ib->length_dw++] = 0;
        ib->ptr[ib->length_dw++] = lo32(value);
        ib->ptr[ib->length_dw++] = hi32(value);
        ib->ptr[ib->length_dw++] = incr;
        ib->ptr[ib->length_dw++] = 0;
        // n counts dwords: the table position moves 4 bytes for each, while the mapped address
        // moves one increment for every two.
        pe += uint64_t(n) * 4;
        addr += uint64_t(incr) * (n / 2);
        count -= n / 2;
    }
}

// The engine takes IBs in groups of 8 dwords, so a length of 13 is filled up to 16. A length
// already on the boundary is left as it is.
void vm_pad_ib(vazodu_ib* ib)
{
    while (ib->length_dw & DMA_RING_ALIGN_MASK)
        ib->ptr[ib->length_dw++] = DMA_NOP;
}

// The same updates in SDMA packets.
void sdma_vm_copy_pages(vazodu_device*, vazodu_ib* ib, uint64_t pe, uint64_t src, uint32_t count)
{
    while (count) {
        const uint32_t bytes = uint64_t(count) * 8 > SDMA_MAX_COPY_BYTES ? SDMA_MAX_COPY_BYTES : count * 8;
        const uint32_t packet[] = {cik::SDMA_OPCODE_COPY, bytes, 0, lo32(src), hi32(src), lo32(pe), hi32(pe)};
        for (uint32_t w : packet)
            ib->ptr[ib->length_dw++] = w;
        pe += bytes;
        src += bytes;
        count -= bytes / 8;
    }
}

void sdma_vm_write_pages(vazodu_device* rdev, vazodu_ib* ib, uint64_t pe, uint64_t addr, uint32_t count,
                         uint32_t incr, uint32_t flags)
{
    while (count) {
        // Computed in 64 bits so that doubling a large count cannot wrap. With 0x80000 entries the
        // first packet takes 0xFFFFE dwords and the second the last entry's 2.
        const uint32_t n = uint64_t(count) * 2 > SDMA_MAX_WRITE_DWORDS ? SDMA_MAX_WRITE_DWORDS : count * 2;
        ib->ptr[ib->length_dw++] = cik::SDMA_OPCODE_WRITE;
        ib->ptr[ib->length_dw++] = lo32(pe);
        ib->ptr[ib->length_dw++] = hi32(pe);
        ib->ptr[ib->length_dw++] = n;
        for (uint32_t i = 0; i < n / 2; ++i, pe += 8) {
            uint64_t value = 0;
            // The same choice of value as in vm_write_pages: a GART lookup for system pages, addr
            // itself for valid ones, otherwise 0.
            if (flags & VAZODU_PTE_SYSTEM)
                value = vazodu_vm_map_gart(rdev, addr);
            else if (flags & VAZODU_PTE_VALID)
                value = addr;
            addr += incr;
            ib->ptr[ib->length_dw++] = lo32(value) | flags;
            ib->ptr[ib->length_dw++] = hi32(value);
        }
        count -= n / 2;
    }
}

void sdma_vm_set_pages(vazodu_device*, vazodu_ib* ib, uint64_t pe, uint64_t addr, uint32_t count, uint32_t incr,
                       uint32_t flags)
{
    while (count) {
        // This packet's length is given in entries, not in dwords as for the SI packet, so n is
        // not halved when the addresses advance.
        const uint32_t n = count > SDMA_MAX_PTE_ENTRIES ? SDMA_MAX_PTE_ENTRIES : count;
        const uint64_t value = (flags & VAZODU_PTE_VALID) ? addr : 0;
        const uint32_t packet[] = {cik::SDMA_OPCODE_GENERATE_PTE_PDE, lo32(pe), hi32(pe), flags, 0, lo32(value),
                                   hi32(value), incr, 0, n};
        for (uint32_t w : packet)
            ib->ptr[ib->length_dw++] = w;
        pe += uint64_t(n) * 8;
        addr += uint64_t(incr) * n;
        count -= n;
    }
}

// Same rule as vm_pad_ib, with the filler that the SDMA engine understands.
void sdma_vm_pad_ib(vazodu_ib* ib)
{
    while (ib->length_dw & DMA_RING_ALIGN_MASK)
        ib->ptr[ib->length_dw++] = SDMA_NOP;
}

// The number of contexts includes context 0, which belongs to the GART. With a VRAM base offset of
// 0, VRAM addresses need no correction in page tables.
int vm_init(vazodu_device* rdev)
{
    rdev->vm_manager.nvm = si::NUM_VM_CONTEXTS;
    rdev->vm_manager.vram_base_offset = 0;
    return 0;
}

// vm_init allocates nothing, so there is nothing to release; the hook is filled so that the VM
// table is complete.
void vm_fini(vazodu_device*) {}

// The DMA ring and the VM manager of the families with client VMs, once the
// gfx ring and the IB pool are up.
int vm_startup(vazodu_device* rdev)
{
    if (!has_client_vms(rdev))
        return 0;
    vazodu_ring* ring = &rdev->ring[VAZODU_RING_DMA];
    int r = vazodu_fence_driver_start_ring(rdev, VAZODU_RING_DMA);
    if (!r)
        r = vazodu_ring_init(rdev, ring, RING_BYTES, DMA_RPTR_WB_OFFSET, DMA_NOP);
    if (r)
        return r;
    // Set after vazodu_ring_init and before the first commit, so that the ring test is already
    // padded to 8 dwords.
    ring->align_mask = DMA_RING_ALIGN_MASK;
    // Programs the DMA trap enable from the current waiter count before the engine starts.
    irq_set(rdev);
    r = dma_resume(rdev);
    if (r)
        return r;
    // Comes last: page-table updates are DMA packets in IBs, so the manager needs a running ring.
    return vazodu_vm_manager_init(rdev);
}

// Undoes vm_startup in reverse: the manager goes first, then the engine stops, and only then is
// its ring buffer released.
void vm_teardown(vazodu_device* rdev)
{
    if (!has_client_vms(rdev))
        return;
    vazodu_vm_manager_fini(rdev);
    dma_stop(rdev);
    vazodu_ring_fini(rdev, &rdev->ring[VAZODU_RING_DMA]);
}

// ---- video engines ----

// Whether the board was created with its video engines (board's argument).
bool video_engines = false;

// Two ranges of families. Hainan, which lies between oland and bonaire, falls in neither. install
// repeats the test to choose the ring hooks, so keep both in step.
bool has_vce(const vazodu_device* rdev)
{
    return (rdev->family >= CHIP_ARUBA && rdev->family <= CHIP_OLAND) || rdev->family >= CHIP_BONAIRE;
}

// Before start-up: the engines' firmware and buffers; an engine whose
// firmware is missing keeps its rings unsized, as in the families.
void video_init(vazodu_device* rdev)
{
    if (!video_engines)
        return;
    // A nonzero ring size is the sign of a usable engine: video_startup skips any engine whose
    // ring size is still 0.
    if (rdev->has_uvd && !vazodu_uvd_init(rdev))
        rdev->ring[VAZODU_RING_UVD].ring_size = VAZODU_UVD_RING_BYTES;
    if (has_vce(rdev) && !vazodu_vce_init(rdev)) {
        rdev->ring[VAZODU_RING_VCE1].ring_size = VAZODU_VCE_RING_BYTES;
        rdev->ring[VAZODU_RING_VCE2].ring_size = VAZODU_VCE_RING_BYTES;
    }
}

int uvd_resume(vazodu_device* rdev)
{
    if (rdev->family < CHIP_BONAIRE)
        return rv770_uvd_resume(rdev);
    // The CIK path restores the engine's common state first and programs its registers only if
    // that worked.
    const int r = vazodu_uvd_resume(rdev);
    return r ? r : cik_uvd_resume(rdev);
}

// The common resume comes first on every family, and its error stops the chip-specific part from
// running.
int vce_resume(vazodu_device* rdev)
{
    const int r = vazodu_vce_resume(rdev);
    if (r)
        return r;
    return rdev->family < CHIP_BONAIRE ? si_vce_resume(rdev) : cik_vce_resume(rdev);
}

// After the gfx ring: the engines' blocks and rings, as the families bring
// them up; a failure leaves the engine's rings not ready and the device up.
void video_startup(vazodu_device* rdev)
{
    vazodu_ring* uvd = &rdev->ring[VAZODU_RING_UVD];
    if (uvd->ring_size) {
        const uint32_t size = uvd->ring_size;
        // Each step runs only if the previous ones worked, so r keeps the first error. It is
        // logged and not returned, so startup goes on to the IB tests.
        int r = uvd_resume(rdev);
        if (!r)
            r = vazodu_fence_driver_start_ring(rdev, VAZODU_RING_UVD);
        if (!r)
            r = vazodu_ring_init(rdev, uvd, size, 0, uvd::FILLER);
        if (!r)
            r = uvd_hw_init(rdev);
        if (r)
            print_log("DRM Error vazodu: failed initializing UVD (%d).\n", r);
    }
    vazodu_ring* vce1 = &rdev->ring[VAZODU_RING_VCE1];
    vazodu_ring* vce2 = &rdev->ring[VAZODU_RING_VCE2];
    if (vce1->ring_size) {
        // Both VCE rings get the first one's size; video_init sets the two sizes together, so they
        // are equal.
        const uint32_t size = vce1->ring_size;
        int r = vce_resume(rdev);
        if (!r)
            r = vazodu_fence_driver_start_ring(rdev, VAZODU_RING_VCE1);
        if (!r)
            r = vazodu_fence_driver_start_ring(rdev, VAZODU_RING_VCE2);
        if (!r)
            r = vazodu_ring_init(rdev, vce1, size, 0, 0);
        if (!r)
            r = vazodu_ring_init(rdev, vce2, size, 0, 0);
        if (!r)
            r = vce_hw_init(rdev);
        if (r)
            print_log("DRM Error vazodu: failed initializing VCE (%d).\n", r);
    }
}

void video_teardown(vazodu_device* rdev)
{
    // The firmware buffer shows whether the engine was ever set up, which makes this callable on
    // boards without video engines.
    if (rdev->uvd.vcpu_bo) {
        uvd_hw_fini(rdev);
        vazodu_uvd_fini(rdev);
    }
    if (rdev->vce.vcpu_bo) {
        vazodu_ring_fini(rdev, &rdev->ring[VAZODU_RING_VCE1]);
        vazodu_ring_fini(rdev, &rdev->ring[VAZODU_RING_VCE2]);
        vazodu_vce_fini(rdev);
    }
}

// Picks the UVD hooks by generation: before rv770, from rv770 up to cayman, and from cayman on.
const vazodu_ring_ops* uvd_ring_ops_for(uint32_t family)
{
    if (family < CHIP_RV770)
        return &rv6xx_uvd_ring_ops;
    return family < CHIP_CAYMAN ? &rv770_uvd_ring_ops : &cayman_uvd_ring_ops;
}

// ---- start-up ----

void scratch_init(vazodu_device* rdev)
{
    vazodu_scratch& s = rdev->scratch;
    s.num_reg = SCRATCH_COUNT;
    s.reg_base = SCRATCH_REG[0].offset;
    for (uint32_t i = 0; i < s.num_reg; i++) {
        s.free[i] = true;
        // The registers lie next to each other, 4 bytes apart, so the seventh is at the base plus
        // 24. gfx_ib_test takes one from this pool.
        s.reg[i] = s.reg_base + 4 * i;
    }
}

// Brings the chip up in order of dependency: address translation, writeback page, fences,
// interrupts, gfx ring, IB pool, then the DMA ring and video engines. It runs for the first load
// and for every resume. On error it returns at once and leaves the cleaning up to init.
int startup(vazodu_device* rdev)
{
    int r = gart_enable(rdev);
    if (r)
        return r;
    r = vazodu_wb_init(rdev);
    if (r)
        return r;
    r = vazodu_fence_driver_start_ring(rdev, VAZODU_RING_GFX);
    if (r) {
        print_log("Error %s failed initializing CP fences (%d).\n", "test_family_startup", r);
        return r;
    }
    // On resume the handler is still installed, so it is not installed a second time.
    if (!rdev->irq.installed) {
        r = vazodu_irq_kms_init(rdev);
        if (r)
            return r;
    }
    r = ih_init(rdev);
    if (r) {
        print_log("DRM Error vazodu: IH init failed (%d).\n", r);
        vazodu_irq_kms_fini(rdev);
        return r;
    }
    irq_set(rdev);
    vazodu_ring* ring = &rdev->ring[VAZODU_RING_GFX];
    r = vazodu_ring_init(rdev, ring, RING_BYTES, RPTR_WB_OFFSET, PACKET2_FILLER);
    if (r)
        return r;
    // Replaces the alignment left by vazodu_ring_init and must be in place before cp_resume
    // commits its test commands.
    ring->align_mask = RING_ALIGN_MASK;
    r = cp_resume(rdev);
    if (r)
        return r;
    r = vazodu_ib_pool_init(rdev);
    if (r) {
        print_log("Error %s IB initialization failed (%d).\n", "test_family_startup", r);
        return r;
    }
    // On chips with client VMs a failure here fails the whole start-up, unlike a video engine's
    // failure.
    r = vm_startup(rdev);
    if (r)
        return r;
    video_startup(rdev);
    // Runs last because the IB tests need the pool, the fences and every ring that came up.
    return vazodu_ib_ring_tests(rdev);
}

// Stops the engines before freeing what they use. It serves both a normal unload and a start-up
// that failed part way, so the steps it calls have to cope with parts that were never set up.
void teardown(vazodu_device* rdev)
{
    video_teardown(rdev);
    vm_teardown(rdev);
    cp_stop(rdev);
    vazodu_ib_pool_fini(rdev);
    vazodu_ring_fini(rdev, &rdev->ring[VAZODU_RING_GFX]);
    ih_fini(rdev);
    vazodu_wb_fini(rdev);
    vazodu_irq_kms_fini(rdev);
    vazodu_gart_fini(rdev);
    gart_disable(rdev);
    // The table's memory is freed only after gart_disable has turned the contexts off and unpinned
    // it.
    vazodu_gart_table_vram_free(rdev);
}

int init(vazodu_device* rdev)
{
    rdev->ih.ring_size = IH_RING_BYTES;
    // A mask works for wrapping only if the ring size is a power of two, so any new size must be
    // one.
    rdev->ih.ptr_mask = IH_RING_BYTES - 1;
    scratch_init(rdev);
    // Read and set up as a real family does; nothing else here uses the
    // image's tables.
    vazodu_get_bios(rdev);
    int r = rdev->is_atom_bios ? vazodu_atombios_init(rdev) : 0;
    if (r)
        return r;
    // A card that is not initialised yet is posted first; if that fails too, loading stops here
    // with an error.
    if (!vazodu_card_posted(rdev) && !vazodu_boot_test_post_card(rdev))
        return -EINVAL;
    r = vazodu_fence_driver_init(rdev);
    if (r)
        return r;
    // Memory must be located before the buffer manager starts, and the buffer manager before the
    // GART table can be allocated in VRAM.
    mc_init(rdev);
    r = vazodu_bo_init(rdev);
    if (r)
        return r;
    r = vazodu_gart_init(rdev);
    if (r)
        return r;
    rdev->gart.table_size = rdev->gart.num_gpu_pages * GART_ENTRY_BYTES;
    r = vazodu_gart_table_vram_alloc(rdev);
    if (r)
        return r;
    video_init(rdev);

    rdev->accel_working = true;
    r = startup(rdev);
    // A failed start-up does not fail the load: everything is torn down, accel_working goes back
    // to false and 0 is returned. Callers must therefore test accel_working or a ring's ready
    // flag.
    if (r) {
        print_log("Error %s disabling GPU acceleration\n", "test_family_init");
        teardown(rdev);
        rdev->accel_working = false;
    }
    return 0;
}

// Called on unload. The rings and the GART go first, while buffer management still exists to
// release their objects; the BIOS image is freed last, after the tables parsed from it.
void fini(vazodu_device* rdev)
{
    teardown(rdev);
    r600_free_microcode(rdev);
    vazodu_fence_driver_fini(rdev);
    vazodu_bo_fini(rdev);
    vazodu_atombios_fini(rdev);
    kfree(rdev->bios);
    rdev->bios = nullptr;
}

// Reports that no reset is available, so a test that provokes one sees the failure path unless it
// puts its own hook in the table.
int asic_reset(vazodu_device*)
{
    return -EINVAL;
}

}  // namespace

// The engines stop and the GART goes; the writeback page stays, so the
// commands the engines left can still be found.
int suspend(vazodu_device* rdev)
{
    cp_stop(rdev);
    // Older families have no DMA ring, and its registers must not be touched there.
    if (has_client_vms(rdev))
        dma_stop(rdev);
    ih_disable(rdev);
    gart_disable(rdev);
    return 0;
}

// suspend keeps the ring objects, the writeback page and the interrupt handler; startup finds them
// and programs the chip anew.
int resume(vazodu_device* rdev)
{
    return startup(rdev);
}

int config_reset(vazodu_device* rdev)
{
    vazodu_pci_config_reset(rdev);
    return 0;
}

namespace {

uint32_t engine_clock(vazodu_device*)
{
    return ENGINE_CLOCK;
}

uint32_t memory_clock(vazodu_device*)
{
    return MEMORY_CLOCK;
}

}  // namespace

// Hooks not named here stay null from the value initialisation. That includes semaphores, VM flush
// and the VM IB checker, so the base families run without them.
const vazodu_ring_ops gfx_ring_ops = [] {
    vazodu_ring_ops o{};
    o.get_rptr = gfx_get_rptr;
    o.get_wptr = gfx_get_wptr;
    o.set_wptr = gfx_set_wptr;
    o.emit_fence = gfx_emit_fence;
    o.ring_test = r600_ring_test;
    o.ib_execute = gfx_ib_execute;
    o.ib_test = gfx_ib_test;
    o.cs_parse = gfx_cs_parse;
    o.is_lockup = gfx_is_lockup;
    return o;
}();

// The tables as built; install() puts them back over whatever an earlier
// test left in the writable ones.
const vazodu_asic_ops clean_ops = [] {
    vazodu_asic_ops o{};
    o.init = init;
    o.fini = fini;
    o.asic_reset = asic_reset;
    o.gart = {gart_tlb_flush, gart_get_page_entry, gart_set_page};
    o.ring[VAZODU_RING_GFX] = &gfx_ring_ops;
    o.irq.set = irq_set;
    o.irq.process = irq_process;
    // The general copy and the blit share one function on the gfx ring, so no copy depends on the
    // DMA ring.
    o.copy.blit = copy_cpdma;
    o.copy.blit_ring_index = VAZODU_RING_GFX;
    o.copy.dma_ring_index = VAZODU_RING_DMA;
    o.copy.copy = copy_cpdma;
    o.copy.copy_ring_index = VAZODU_RING_GFX;
    o.pm.get_engine_clock = engine_clock;
    o.pm.get_memory_clock = memory_clock;
    return o;
}();

// The base gfx hooks plus what client VMs need: a checker for VM IBs, a jump that carries the VM
// id, semaphores and the flush.
const vazodu_ring_ops vm_gfx_ring_ops = [] {
    vazodu_ring_ops o = gfx_ring_ops;
    o.ib_parse = vm_gfx_ib_parse;
    o.ib_execute = vm_gfx_ib_execute;
    o.emit_semaphore = gfx_emit_semaphore;
    o.vm_flush = gfx_vm_flush;
    return o;
}();

const vazodu_ring_ops dma_ring_ops = [] {
    vazodu_ring_ops o{};
    o.get_rptr = dma_get_rptr;
    o.get_wptr = dma_get_wptr;
    o.set_wptr = dma_set_wptr;
    o.ib_execute = dma_ib_execute;
    o.emit_fence = dma_emit_fence;
    o.emit_semaphore = dma_emit_semaphore;
    o.vm_flush = dma_vm_flush;
    // Shared with the SDMA table: these two tests choose their packet by family.
    o.ring_test = dma_ring_test;
    o.ib_test = dma_ib_test;
    o.is_lockup = dma_is_lockup;
    return o;
}();

// For tahiti and later: the base table with the other TLB flush, VM-aware gfx hooks, a DMA ring
// and the page-table writers. The filled DMA slot is also what irq_set tests.
const vazodu_asic_ops clean_vm_ops = [] {
    vazodu_asic_ops o = clean_ops;
    o.gart.tlb_flush = si_gart_tlb_flush;
    o.ring[VAZODU_RING_GFX] = &vm_gfx_ring_ops;
    o.ring[VAZODU_RING_DMA] = &dma_ring_ops;
    o.vm.init = vm_init;
    o.vm.fini = vm_fini;
    o.vm.copy_pages = vm_copy_pages;
    o.vm.write_pages = vm_write_pages;
    o.vm.set_pages = vm_set_pages;
    o.vm.pad_ib = vm_pad_ib;
    return o;
}();

const vazodu_ring_ops sdma_ring_ops = [] {
    vazodu_ring_ops o{};
    o.get_rptr = sdma_get_rptr;
    o.get_wptr = sdma_get_wptr;
    o.set_wptr = sdma_set_wptr;
    o.ib_execute = sdma_ib_execute;
    o.emit_fence = sdma_emit_fence;
    o.emit_semaphore = sdma_emit_semaphore;
    o.vm_flush = sdma_vm_flush;
    o.ring_test = dma_ring_test;
    o.ib_test = dma_ib_test;
    o.is_lockup = sdma_is_lockup;
    return o;
}();

// The CIK chips: the DMA ring on SDMA engine 0.
const vazodu_asic_ops clean_cik_ops = [] {
    vazodu_asic_ops o = clean_vm_ops;
    o.ring[VAZODU_RING_DMA] = &sdma_ring_ops;
    o.vm.copy_pages = sdma_vm_copy_pages;
    o.vm.write_pages = sdma_vm_write_pages;
    o.vm.set_pages = sdma_vm_set_pages;
    o.vm.pad_ib = sdma_vm_pad_ib;
    return o;
}();

// The writable copies that the driver's family tables point to. A test may swap hooks in them, and
// install undoes that for the next board.
vazodu_asic_ops ops = clean_ops;
vazodu_asic_ops vm_ops = clean_vm_ops;
vazodu_asic_ops cik_ops = clean_cik_ops;

// Tests the newest range first, because a bonaire chip also satisfies the tahiti comparison. It
// returns a reference, so changes reach the table in use.
vazodu_asic_ops& ops_for(uint32_t family)
{
    return family >= CHIP_BONAIRE ? cik_ops : family >= CHIP_TAHITI ? vm_ops : ops;
}

// Resets all three writable tables, fills in the video rings and makes the driver's table for this
// family point here. It must run before the device is loaded, because the driver picks its hooks
// by that table.
void install(uint32_t family, bool video, bool pcie)
{
    video_engines = video;
    ops = clean_ops;
    vm_ops = clean_vm_ops;
    cik_ops = clean_cik_ops;
    vazodu_asic_ops& table = ops_for(family);
    const bool vce = (family >= CHIP_ARUBA && family <= CHIP_OLAND) || family >= CHIP_BONAIRE;
    // Null slots mark engines the board does not have; they are written even when video is off.
    table.ring[VAZODU_RING_UVD] = video ? uvd_ring_ops_for(family) : nullptr;
    table.ring[VAZODU_RING_VCE1] = table.ring[VAZODU_RING_VCE2] =
        video && vce ? (family < CHIP_BONAIRE ? &si_vce_ring_ops : &cik_vce_ring_ops) : nullptr;
    const auto group = static_cast<size_t>(vazodu_asic_table_for(family, pcie ? VAZODU_IS_PCIE : 0));
    // Guards the array in case the lookup finds no group for the family; nothing is installed
    // then.
    if (group < VAZODU_ASIC_TABLE_COUNT)
        vazodu_asic_tables[group] = &ops_for(family);
}

// ---- a board with the test family ----

board::board(const char* name, const sim::machine_config& config, bool video)
    : board(*sim::boards::find_board(name), config, video)
{
}

// The session must exist first, because the family comes from the card it has installed. The
// driver is not started here, so a test can still change hooks between construction and load.
board::board(const sim::boards::board& b, const sim::machine_config& config, bool video)
    : session_(std::make_unique<runner::session>(b, config))
{
    install(session_->installed().family, video, b.bus == sim::boards::board_bus::pcie);
}

board::~board() = default;

vazodu_device* board::load(const char* cmdline)
{
    // Runs the whole bring-up. The device pointer is not checked here and init hides start-up
    // failures, so the caller should test for null and for ready rings, then look at the log.
    session_->load(cmdline);
    rdev_ = vazodu_get_device(display_drm_device);
    return rdev_;
}

}  // namespace test_family
