// CAYMAN and ARUBA on their boards: the bring-up and what a foreign CP image
// leaves, the CP's three rings and default state, the VM contexts and their
// flush from a ring, the fault report, the information whitelist and the
// engine configuration, each judged by what the GPU model holds or did.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "asic/ni/regs.h"
#include "asic/evergreen/evergreen.h"
#include "asic/ni/ni.h"
#include "asic/evergreen/regs.h"
#include "asic/r600/r600.h"
#include "device/fence.h"
#include "device/ib.h"
#include "device/vm.h"
#include "host/lib/heap.h"
#include "host/time.h"
#include "platform/cpu.h"
#include "sim/boards/board.h"
#include "sim/gpu/device.h"
#include "sim/gpu/evergreen/knobs.h"
#include "tests/asic/evergreen_session.h"
#include "tests/asic/firmware_patch.h"
#include "tests/device/pinned_buffer.h"

namespace {

using evergreen_test::contains;

class CaymanBringUp : public evergreen_test::booted_evergreen {};
class CaymanCp : public evergreen_test::booted_evergreen {};
class CaymanConfig : public evergreen_test::booted_evergreen {};
class CaymanFini : public evergreen_test::booted_evergreen {};

// What the VM tests run on the chip: a directory and table of their own,
// flushed onto VM id 3 from ring 0.
class CaymanVm : public evergreen_test::booted_evergreen {
protected:
    static constexpr uint64_t VA = 0x10000;      // page 16 of the address space: the data
    static constexpr uint64_t IB_VA = 0x20000;   // page 32: the IB

    // A directory and one table mapping the IB's page, and the page at VA to
    // `target` when `valid`.
    void map(const device_test::pinned& tables, uint64_t target, bool valid)
    {
        std::memset(tables.cpu, 0, 2 * VAZODU_GPU_PAGE_SIZE);
        constexpr uint64_t RW = VAZODU_PTE_VALID | VAZODU_PTE_READABLE | VAZODU_PTE_WRITEABLE;
        const uint64_t pde = (tables.gpu + VAZODU_GPU_PAGE_SIZE) | VAZODU_PTE_VALID;
        const uint64_t data = valid ? target | RW : 0;
        const uint64_t code = ib_buffer.gpu | RW;
        std::memcpy(tables.cpu, &pde, 8);
        std::memcpy(tables.cpu + VAZODU_GPU_PAGE_SIZE + 8 * (VA >> 12), &data, 8);
        std::memcpy(tables.cpu + VAZODU_GPU_PAGE_SIZE + 8 * (IB_VA >> 12), &code, 8);
    }

    // Flushes VM id 3 onto `tables`, then runs an IB under it that writes
    // `value` at VA; waits for its fence.
    void run(const device_test::pinned& tables, uint32_t value)
    {
        const uint32_t words[] = {evergreen::packet3(evergreen::PACKET3_MEM_WRITE, 3), static_cast<uint32_t>(VA),
                                  evergreen::MEM_WRITE_32BIT, value, 0};
        std::memcpy(ib_buffer.cpu, words, sizeof words);
        vazodu_vm vm{};
        vm.ids[VAZODU_RING_GFX].id = 3;
        vazodu_ib ib{};
        ib.ring = VAZODU_RING_GFX;
        ib.gpu_addr = IB_VA;
        ib.length_dw = 5;
        ib.vm = &vm;

        vazodu_ring* ring = &rdev->ring[VAZODU_RING_GFX];
        vazodu_fence* fence = nullptr;
        ASSERT_EQ(vazodu_ring_lock(rdev, ring, 64), 0);
        cayman_vm_flush(rdev, ring, 3, tables.gpu);
        cayman_ib_execute(rdev, &ib);
        ASSERT_EQ(vazodu_fence_emit(rdev, &fence, VAZODU_RING_GFX), 0);
        vazodu_ring_unlock_commit(rdev, ring, false);
        EXPECT_GT(vazodu_fence_wait_timeout(fence, false, 1000), 0) << log();
        vazodu_fence_unref(&fence);
    }

    device_test::pinned ib_buffer;
};

// Both chips come up accelerated: ring 0 tested and ready, rings 1 and 2
// programmed but without a buffer, the DMA rings up, the GART on.
TEST_F(CaymanBringUp, ComesUpWithRingZeroOnly)
{
    for (const char* board : {"cayman", "aruba"}) {
        SCOPED_TRACE(board);
        boot(board);
        EXPECT_TRUE(rdev->accel_working) << log();
        EXPECT_FALSE(contains(log(), "disabling GPU acceleration")) << log();
        EXPECT_TRUE(rdev->ring[VAZODU_RING_GFX].ready);
        EXPECT_FALSE(rdev->ring[VAZODU_RING_CP1].ready);
        EXPECT_FALSE(rdev->ring[VAZODU_RING_CP2].ready);
        EXPECT_TRUE(rdev->gart.ready);
        // A 1 MiB ring: 2^17 eight-byte blocks; the unsized rings get order 0.
        EXPECT_EQ(gpu().get(reg32{cayman::CP_RING[0].cntl}), 0x911u);
        EXPECT_EQ(gpu().get(reg32{cayman::CP_RING[1].cntl}), 0x900u);
        EXPECT_EQ(gpu().get(reg32{cayman::CP_RING[2].cntl}), 0x900u);
        EXPECT_EQ(gpu().get(reg32{cayman::CP_RING[1].base}), 0u) << "no buffer behind ring 1";
        EXPECT_EQ(gpu().get(reg32{cayman::CP_RING[0].base}),
                  static_cast<uint32_t>(rdev->ring[VAZODU_RING_GFX].gpu_addr >> 8));
        EXPECT_EQ(gpu().fault_count(), 0u);
    }
}

// A CP image of the right size but another chip's content: the model's CP
// never runs it, the ring test fails, the device stays loaded without
// acceleration and start-up's engines are torn down.
TEST_F(CaymanBringUp, ForeignCpImageLeavesAccelerationOff)
{
    // The model knows the family's image from its making: the table changes
    // after that.
    std::unique_ptr<evergreen_test::table_patch> patch;
    boot("cayman", [&](sim::gpu::device&) {
        patch = std::make_unique<evergreen_test::table_patch>("vazodu/CAYMAN_pfp.bin");
        patch->data_of("vazodu/ARUBA_pfp.bin");
    });
    EXPECT_TRUE(s->display_registered()) << "init still answered 0";
    EXPECT_FALSE(rdev->accel_working);
    EXPECT_TRUE(contains(log(), "Error cayman_init disabling GPU acceleration\n")) << log();
    for (uint32_t ring : {VAZODU_RING_GFX, VAZODU_RING_CP1, VAZODU_RING_CP2})
        EXPECT_FALSE(rdev->ring[ring].ready) << ring;
    EXPECT_FALSE(rdev->ring[VAZODU_RING_GFX].ring_obj) << "ring 0 released";
    EXPECT_EQ(gpu().get(evergreen::CP_ME_CNTL), evergreen::CP_ME_PFP_HALT) << "CP left halted";
    EXPECT_EQ(gpu().get(cayman::VM_CONTEXT0_CNTL), 0u) << "GART off at the chip";
    EXPECT_EQ(gpu().get(cayman::VM_L2_CNTL), 0x5C600u);
}

// The information request reads only the status registers it lists, and
// from the chip; any other offset is refused and nothing is written.
TEST_F(CaymanBringUp, InfoRegisterWhitelist)
{
    boot("cayman");
    for (uint32_t reg : {0xE50u, 0xEC4u, 0x8010u, 0x8014u, 0x8018u, 0xD034u, 0xD834u, 0xF6BCu}) {
        SCOPED_TRACE(reg);
        gpu().stick(reg32{reg}, 0xFFFFFFFF, 0x5A5A0000 | reg);
        uint32_t value = 0;
        EXPECT_EQ(rdev->asic->read_info_register(rdev, reg, &value), 0);
        EXPECT_EQ(value, 0x5A5A0000 | reg);
        gpu().unstick(reg32{reg});
    }
    for (uint32_t reg : {0x8020u, 0x1410u, 0xD030u, 0xE54u, 0x0u}) {
        SCOPED_TRACE(reg);
        uint32_t value = 0xDEADBEEF;
        EXPECT_EQ(rdev->asic->read_info_register(rdev, reg, &value), -22);
        EXPECT_EQ(value, 0xDEADBEEFu);
    }
}

// The CP start's default state reached the chip's context registers.
TEST_F(CaymanCp, DefaultStateInTheContextRegisters)
{
    boot("cayman");
    struct reg_value {
        uint32_t reg, value;
    };
    const reg_value expected[] = {
        {0x28000, 0x60},       {0x2800C, 0x2A},       {0x2820C, 0xFFFF},     {0x28214, 0x20002000},
        {0x28230, 0xAAAAAAAA}, {0x2823C, 0xF},        {0x28250, 0x80000000}, {0x282CC, 0x20002000},
        {0x282D4, 0x3F800000}, {0x28400, 0xFFFFFF},   {0x2861C, 0x100},      {0x28648, 0x101},
        {0x286CC, 0x20000001}, {0x286E0, 0x100000},   {0x28808, 0xCC0010},   {0x28818, 0x100},
        {0x28A08, 8},          {0x28B70, 0xAA00},     {0x28BD4, 0x76543210}, {0x28BD8, 0xFEDCBA98},
        {0x28BE8, 0x3F800000}, {0x28BF4, 0x3F800000}, {0x28C38, 0xFFFFFFFF}, {0x28C3C, 0xFFFFFFFF},
        {0x28C58, 0xE},        {0x28C5C, 0x10},
    };
    for (const reg_value& e : expected)
        EXPECT_EQ(gpu().get(reg32{e.reg}), e.value) << std::hex << e.reg;
}

// Each ring's interrupt control sits behind the ring selector: a write for
// one ring leaves the others' as they were.
TEST_F(CaymanCp, InterruptControlPerRing)
{
    boot("cayman");
    irq_guard irqs;
    const uint32_t ring0 = [&] {
        wreg(rdev, cayman::SRBM_GFX_CNTL, 0);
        return rreg(rdev, cayman::CP_INT_CNTL);
    }();
    cayman_cp_int_cntl_setup(rdev, 2, 0x04000000);
    cayman_cp_int_cntl_setup(rdev, 1, 0);
    EXPECT_EQ(cayman::RINGID.get(gpu().get(cayman::SRBM_GFX_CNTL)), 1u);
    wreg(rdev, cayman::SRBM_GFX_CNTL, 2);
    EXPECT_EQ(rreg(rdev, cayman::CP_INT_CNTL), 0x04000000u);
    wreg(rdev, cayman::SRBM_GFX_CNTL, 0);
    EXPECT_EQ(rreg(rdev, cayman::CP_INT_CNTL), ring0);
}

// The fault report names the cause, VM id, page, direction and client.
TEST_F(CaymanVm, FaultReportNamesTheClient)
{
    boot("cayman");
    struct fault_case {
        uint32_t status, page;
        const char* line;
    };
    const fault_case cases[] = {
        {0x8 | 112u << 12 | 1u << 24 | 3u << 25, 0x1234, "VM fault (0x08, vmid 3) at page 4660, write from CP (112)\n"},
        {0x2 | 55u << 12 | 7u << 25, 7, "VM fault (0x02, vmid 7) at page 7, read from DMA (55)\n"},
        {0x1 | 20u << 12 | 1u << 25, 1, "VM fault (0x01, vmid 1) at page 1, read from DB (20)\n"},
        {0x4 | 234u << 12 | 2u << 25, 2, "VM fault (0x04, vmid 2) at page 2, read from VC (234)\n"},
        {0x4 | 114u << 12, 3, "VM fault (0x04, vmid 0) at page 3, read from SH (114)\n"},
        {0x1 | 250u << 12 | 1u << 24, 4, "VM fault (0x01, vmid 0) at page 4, write from unknown (250)\n"},
        {0x1 | 27u << 12, 5, "VM fault (0x01, vmid 0) at page 5, read from unknown (27)\n"},
    };
    for (const fault_case& c : cases) {
        cayman_vm_decode_fault(rdev, c.status, c.page);
        EXPECT_TRUE(contains(log(), c.line)) << c.line << log();
    }
}

// The user contexts' tables survive the GART going off and on again, and
// the chip is back in its two-level, faulting mode.
TEST_F(CaymanVm, ContextBasesKeptAcrossGartDisable)
{
    boot("cayman");
    for (uint32_t i = 1; i < cayman::VM_CONTEXTS; i++)
        wreg(rdev, cayman::vm_context_base(i), 0x1000 + i);
    cayman_pcie_gart_disable(rdev);
    EXPECT_EQ(gpu().get(cayman::VM_CONTEXT1_CNTL), 0u);
    for (uint32_t i = 1; i < cayman::VM_CONTEXTS; i++)
        wreg(rdev, cayman::vm_context_base(i), 0);   // what a power-down would leave
    ASSERT_EQ(cayman_pcie_gart_enable(rdev), 0);
    for (uint32_t i = 1; i < cayman::VM_CONTEXTS; i++) {
        EXPECT_EQ(gpu().get(reg32{cayman::vm_context_base(i)}), 0x1000 + i) << i;
        EXPECT_EQ(gpu().get(reg32{cayman::vm_context_start(i)}), 0u) << i;
        EXPECT_EQ(gpu().get(reg32{cayman::vm_context_end(i)}), rdev->vm_manager.max_pfn - 1) << i;
    }
    EXPECT_EQ(gpu().get(reg32{cayman::vm_context_base(0)}), static_cast<uint32_t>(rdev->gart.table_addr >> 12));
    EXPECT_EQ(gpu().get(cayman::VM_CONTEXT1_CNTL) & 0xFFFFFF, 0xDB6DBu);
    EXPECT_EQ(gpu().get(cayman::VM_CONTEXT0_CNTL), 0x11u);
}


// A VM id's flush from ring 0 moves the context to a new directory and drops
// what the chip cached of the old one: an IB under VM id 3 then writes
// through the new tables; a page no table maps faults at the chip, which
// latches it for the interrupt handler, and lands nowhere.
TEST_F(CaymanVm, FlushIsExecutedByTheChip)
{
    boot("cayman");
    ib_buffer = device_test::create_pinned(rdev, VAZODU_GPU_PAGE_SIZE, VAZODU_GEM_DOMAIN_VRAM);
    device_test::pinned first = device_test::create_pinned(rdev, 2 * VAZODU_GPU_PAGE_SIZE, VAZODU_GEM_DOMAIN_VRAM);
    device_test::pinned second = device_test::create_pinned(rdev, 2 * VAZODU_GPU_PAGE_SIZE, VAZODU_GEM_DOMAIN_VRAM);
    device_test::pinned target = device_test::create_pinned(rdev, 2 * VAZODU_GPU_PAGE_SIZE, VAZODU_GEM_DOMAIN_VRAM);
    ASSERT_TRUE(ib_buffer.cpu && first.cpu && second.cpu && target.cpu);
    std::memset(target.cpu, 0, 2 * VAZODU_GPU_PAGE_SIZE);
    const volatile uint32_t* words = reinterpret_cast<const uint32_t*>(target.cpu);

    map(first, target.gpu, true);
    run(first, 0x11111111);
    EXPECT_EQ(words[0], 0x11111111u);
    EXPECT_EQ(gpu().get(reg32{cayman::vm_context_base(3)}), static_cast<uint32_t>(first.gpu >> 12));

    // The second directory sends the page to the target's second page; a
    // chip that kept the first directory's entry would write the first.
    map(second, target.gpu + VAZODU_GPU_PAGE_SIZE, true);
    run(second, 0x22222222);
    EXPECT_EQ(words[0], 0x11111111u);
    EXPECT_EQ(words[VAZODU_GPU_PAGE_SIZE / 4], 0x22222222u);
    EXPECT_EQ(gpu().get(reg32{cayman::vm_context_base(3)}), static_cast<uint32_t>(second.gpu >> 12));
    EXPECT_EQ(gpu().fault_count(), 0u);

    // Unmapped: the write is refused and reported.
    map(first, target.gpu, false);
    run(first, 0x33333333);
    EXPECT_EQ(words[0], 0x11111111u);
    EXPECT_EQ(words[VAZODU_GPU_PAGE_SIZE / 4], 0x22222222u);
    const std::vector<sim::gpu::fault> faults = gpu().faults();
    ASSERT_EQ(faults.size(), 1u);
    EXPECT_EQ(faults[0].address, VA);
    EXPECT_EQ(faults[0].vmid, 3u);
    EXPECT_EQ(faults[0].kind, sim::gpu::access::write);
    EXPECT_EQ(std::string(faults[0].engine), "gfx");
    // The interrupt handler takes the latched fault (its report is printed
    // with interrupts off, which a log file drops) and clears it.
    {
        irq_guard irqs;
        evergreen_irq_process(rdev);
    }
    for (int ms = 0; ms < 1000 && gpu().get(reg32{0x14DC}); ++ms)
        sleep_ms(1);   // virtual time, while another pass of the handler finishes
    EXPECT_EQ(gpu().get(reg32{0x14DC}), 0u);
    EXPECT_EQ(gpu().get(reg32{0x14FC}), 0u);
    gpu().clear_faults();

    for (device_test::pinned* p : {&ib_buffer, &first, &second, &target})
        device_test::release(*p);
}

// ARUBA's VRAM is a carve-out: the VM manager points entries at its bus
// address, which the chip gives in 4 MiB units.
TEST_F(CaymanVm, ArubaVramBaseOffset)
{
    boot("aruba");
    const uint64_t expected = uint64_t(gpu().get(cayman::MC_VM_FB_OFFSET)) << 22;
    EXPECT_NE(expected, 0u);
    EXPECT_EQ(rdev->vm_manager.vram_base_offset, expected);
    EXPECT_EQ(rdev->vm_manager.nvm, 8u);
    boot("cayman");
    EXPECT_EQ(rdev->vm_manager.vram_base_offset, 0u);
}

// The tiling word: CAYMAN's eight pipes and row-size code 0 with the banks
// of its memory; ARUBA's two pipes and fixed banks whatever the memory says.
TEST_F(CaymanConfig, TilingWord)
{
    struct tiling_case {
        const char* board;
        uint32_t banks;   // RAM configuration bits 1:0
        uint32_t tile_config;
    };
    const tiling_case cases[] = {
        {"cayman", 0, 0x0003}, {"cayman", 1, 0x0013}, {"cayman", 2, 0x0023},
        {"cayman", 3, 0x0023}, {"aruba", 0, 0x1011},  {"aruba", 2, 0x1011},
    };
    for (const tiling_case& c : cases) {
        SCOPED_TRACE(std::string(c.board) + " banks " + std::to_string(c.banks));
        boot(c.board, [&](sim::gpu::device& d) { d.stick(cayman::MC_ARB_RAMCFG, cayman::NOOFBANK.mask(), c.banks); });
        EXPECT_EQ(rdev->cayman.tile_config, c.tile_config);
        EXPECT_EQ(rdev->config.tile_config, c.tile_config) << "what the information request answers";
    }
}

// Fused-off SIMDs and render backends as the shader engines report them;
// every backend reported off means none is.
TEST_F(CaymanConfig, HarvestedUnits)
{
    struct harvest_case {
        const char* what;
        uint32_t se0_backends, se1_backends, se0_simds, se1_simds;
        uint32_t active_simds;
        uint32_t disabled_rb;
    };
    // Active SIMDs count every engine's: CAYMAN has twelve per engine.
    const harvest_case cases[] = {
        {"nothing fused off", 0, 0, 0, 0, 24, 0},
        {"two SIMDs of engine 1, one of engine 0, a backend of each", 0x1, 0x8, 0x1, 0x6, 21, 0x81},
        {"every backend reported off", 0xF, 0xF, 0, 0, 24, 0},
    };
    for (const harvest_case& c : cases) {
        SCOPED_TRACE(c.what);
        boot("cayman", [&](sim::gpu::device& d) {
            sim::gpu::set_shader_engine_fuses(d, 0, c.se0_backends, c.se0_simds);
            sim::gpu::set_shader_engine_fuses(d, 1, c.se1_backends, c.se1_simds);
        });
        EXPECT_EQ(rdev->cayman.active_simds, c.active_simds);
        const uint32_t map = r600_remap_render_backend(rdev, 3, 8, 8, c.disabled_rb);
        EXPECT_EQ(gpu().get(evergreen::GB_BACKEND_MAP), map);
        EXPECT_EQ(gpu().get(evergreen::GRBM_GFX_INDEX), evergreen::SE_BROADCAST) << "broadcast again";
        EXPECT_EQ(gpu().get(cayman::GB_ADDR_CONFIG), 0x02011003u);
    }
}

// ARUBA's rows by PCI device id, as the export buffers, the texture channel
// caches and the address configuration reach the chip.
TEST_F(CaymanConfig, ArubaRowsByDeviceId)
{
    struct aruba_case {
        uint16_t device_id;
        uint32_t simds_per_se, backends_per_se;
        uint32_t export_sizes;   // 0x900c
    };
    const aruba_case cases[] = {
        {0x9900, 6, 2, 63 | 15 << 8 | 47 << 16},
        {0x9903, 4, 2, 63 | 15 << 8 | 47 << 16},
        {0x9919, 3, 1, 31 | 7 << 8 | 23 << 16},
        {0x9992, 2, 1, 31 | 7 << 8 | 23 << 16},   // none of the lists: the smallest row
    };
    for (const aruba_case& c : cases) {
        SCOPED_TRACE(c.device_id);
        sim::boards::board b = *sim::boards::find_board("aruba");
        b.device_id = c.device_id;
        boot(b);
        EXPECT_TRUE(rdev->accel_working) << log();
        EXPECT_EQ(rdev->cayman.max_simds_per_se, c.simds_per_se);
        EXPECT_EQ(rdev->cayman.max_backends_per_se, c.backends_per_se);
        EXPECT_EQ(gpu().get(evergreen::SX_EXPORT_BUFFER_SIZES), c.export_sizes);
        EXPECT_EQ(gpu().get(cayman::CGTS_TCC_DISABLE), 0xFFFC0000u) << "two texture channel caches";
        for (uint32_t reg : {0x98F8u, 0xBD4u, 0xC00u, 0x2F48u, 0xD0B8u, 0xD8B8u})
            EXPECT_EQ(gpu().get(reg32{reg}), 0x12010001u) << std::hex << reg;
    }
}

// The family's teardown gives back the pages and heap blocks its start-up
// took (rings, writeback page, GART table, IB pool) and leaves the chip
// quiet, with no stray access seen by the model on the way.
TEST_F(CaymanFini, GivesBackWhatStartUpTookAndQuietsTheChip)
{
    struct usage {
        uint32_t pages, blocks;
    };
    const auto in_use = [this] {
        const kheap_usage heap = kheap_in_use();
        return usage{s->m().pages_in_use() - heap.chunk_pages, heap.blocks};
    };
    for (const char* board : {"cayman", "aruba"}) {
        SCOPED_TRACE(board);
        s.reset();
        s = std::make_unique<runner::session>(*sim::boards::find_board(board));
        ASSERT_NE(s->load("-n -l /boot.log"), 0u) << log();
        rdev = vazodu_get_device(display_drm_device);
        ASSERT_NE(rdev, nullptr);
        ASSERT_TRUE(rdev->accel_working) << log();
        const usage booted = in_use();

        cayman_fini(rdev);
        const usage after = in_use();
        EXPECT_LT(after.pages, booted.pages);
        EXPECT_LT(after.blocks, booted.blocks);
        for (uint32_t ring = 0; ring < VAZODU_NUM_RINGS; ++ring) {
            EXPECT_FALSE(rdev->ring[ring].ready) << ring;
            EXPECT_EQ(rdev->ring[ring].ring_obj, nullptr) << ring;
        }
        EXPECT_EQ(rdev->wb.wb_obj, nullptr);
        EXPECT_EQ(rdev->gart.robj, nullptr);
        EXPECT_EQ(gpu().get(evergreen::CP_ME_CNTL), evergreen::CP_ME_PFP_HALT) << "CP left halted";
        EXPECT_EQ(gpu().get(cayman::VM_CONTEXT0_CNTL), 0u) << "GART off at the chip";
        EXPECT_EQ(gpu().fault_count(), 0u);
    }
}

}  // namespace
