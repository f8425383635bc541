// The R600 group's own code on its boards: microcode, the CP and its rings,
// semaphores, the CP DMA copy, the GART as the model reads it, the memory
// layout, the engine set-up's backend map, hot-plug pins and the small
// accessors; and the start-up's fall-back when the CP cannot be brought up.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "asic/r600/r600.h"
#include "asic/r600/regs.h"
#include "device/bo.h"
#include "device/sync.h"
#include "firmware/builtin_firmware.h"
#include "framework/drm/core/drm_device.h"
#include "host/firmware.h"
#include "host/lib/errno.h"
#include "platform/core.h"
#include "tools/runner/session.h"

namespace {

using runner::session;

bool contains(const std::string& s, const std::string& part)
{
    return s.find(part) != std::string::npos;
}

// A board of the group with its driver loaded; `knobs` runs on the fresh
// machine before the load.
class R600Board : public ::testing::Test {
protected:
    void boot(const char* board, const std::function<void(sim::gpu::device&)>& knobs = {})
    {
        s.reset();
        s = std::make_unique<session>(*sim::boards::find_board(board));
        if (knobs)
            knobs(s->gpu());
        ASSERT_NE(s->load("-l /boot.log"), 0u) << s->log_text();
        rdev = vazodu_get_device(display_drm_device);
        ASSERT_NE(rdev, nullptr);
    }
    void TearDown() override { s.reset(); }

    std::string log() const { return s->log_text(); }
    sim::gpu::device& gpu() { return s->gpu(); }
    uint32_t gpu_word(uint64_t address)
    {
        uint32_t v = 0;
        EXPECT_TRUE(gpu().read_memory(address, &v, 4));
        return v;
    }

    std::unique_ptr<session> s;
    vazodu_device* rdev = nullptr;
};

const builtin_firmware_entry* image(const std::string& name)
{
    for (const builtin_firmware_entry& e : builtin_firmware_table)
        if (name == e.name)
            return &e;
    return nullptr;
}

// ---- microcode ----

using R600Cp = R600Board;

// Each family loads its own names; the RV740 borrows the RV730's CP images,
// the PALM the SUMO's RLC and no SMC.
TEST_F(R600Cp, MicrocodeNamesOfEachFamily)
{
    boot("r600");
    const struct {
        uint32_t family;
        const char *pfp, *me, *rlc, *smc;
    } cases[] = {
        {CHIP_R600, "R600_pfp", "R600_me", "R600_rlc", nullptr},
        {CHIP_RV635, "RV635_pfp", "RV635_me", "R600_rlc", nullptr},
        {CHIP_RS880, "RS780_pfp", "RS780_me", "R600_rlc", nullptr},
        {CHIP_RV740, "RV730_pfp", "RV730_me", "R700_rlc", "RV740_smc"},
        {CHIP_PALM, "PALM_pfp", "PALM_me", "SUMO_rlc", nullptr},
    };
    for (const auto& c : cases) {
        vazodu_device d{};
        d.family = c.family;
        ASSERT_EQ(r600_init_microcode(&d), 0) << c.family;
        const std::pair<const firmware_blob*, const char*> slots[] = {
            {d.pfp_fw, c.pfp}, {d.me_fw, c.me}, {d.rlc_fw, c.rlc}, {d.smc_fw, c.smc}};
        for (const auto& [blob, name] : slots) {
            if (!name) {
                EXPECT_EQ(blob, nullptr) << c.family;
                continue;
            }
            const builtin_firmware_entry* e = image(std::string("vazodu/") + name + ".bin");
            ASSERT_NE(blob, nullptr) << name;
            ASSERT_NE(e, nullptr) << name;
            EXPECT_EQ(blob->data, e->data) << name;
            EXPECT_EQ(blob->size, e->size) << name;
        }
        r600_free_microcode(&d);
        EXPECT_EQ(d.me_fw, nullptr);
    }
}

// The micro engine runs only over the family's images: with one ME word
// changed the ring test fails and the ring stays down; the right images
// bring it back. Without an ME image nothing is loaded.
TEST_F(R600Cp, ChangedMicrocodeLeavesTheEngineDead)
{
    boot("r600");
    const firmware_blob* good = rdev->me_fw;
    std::vector<uint8_t> bytes(good->data, good->data + good->size);
    bytes[4 * 100 + 3] ^= 0x40;
    const firmware_blob changed{good->size, bytes.data()};

    rdev->me_fw = &changed;
    ASSERT_EQ(r600_cp_load_microcode(rdev), 0);
    EXPECT_EQ(r600_cp_resume(rdev), -22);
    EXPECT_FALSE(rdev->ring[VAZODU_RING_GFX].ready);
    EXPECT_TRUE(contains(log(), "DRM Error vazodu: ring 0 test failed (scratch(0x85")) << log();
    EXPECT_TRUE(gpu().engine("gfx").halted);

    rdev->me_fw = nullptr;
    EXPECT_EQ(r600_cp_load_microcode(rdev), -22);

    rdev->me_fw = good;
    ASSERT_EQ(r600_cp_load_microcode(rdev), 0);
    EXPECT_EQ(r600_cp_resume(rdev), 0);
    EXPECT_TRUE(rdev->ring[VAZODU_RING_GFX].ready);
    EXPECT_EQ(r600_ib_test(rdev, &rdev->ring[VAZODU_RING_GFX]), 0);
}

TEST_F(R600Cp, RingSizesRoundUpToPowersOfTwo)
{
    boot("r600");
    for (const auto& [asked, got] : {std::pair<uint32_t, uint32_t>{1u << 20, 1u << 20}, {3000, 4096}, {4096, 4096}}) {
        vazodu_ring ring{};
        ring.idx = VAZODU_RING_UVD;   // no scratch register for it
        r600_ring_init(rdev, &ring, asked);
        EXPECT_EQ(ring.ring_size, got) << asked;
        EXPECT_EQ(ring.align_mask, 15u);
    }
}

// The semaphore packet of each family: the select, the wait-on-signal bit
// up to the BTC group, PFP_SYNC_ME after a wait above RV740.
TEST_F(R600Cp, SemaphorePacketsByFamily)
{
    boot("r600");
    const struct {
        uint32_t family;
        bool wait;
        uint32_t select;
        bool pfp_sync;
    } cases[] = {
        {CHIP_R600, false, 0xC0001000, false},
        {CHIP_RV770, true, 0xE0001000, false},
        {CHIP_CEDAR, true, 0xE0001000, true},
        {CHIP_CAYMAN, true, 0xE0000000, true},
    };
    for (const auto& c : cases) {
        uint32_t words[8] = {};
        vazodu_ring ring{};
        ring.ring = words;
        ring.ptr_mask = 7;
        ring.count_dw = 8;
        vazodu_device d{};
        d.family = c.family;
        vazodu_semaphore sem{};
        sem.gpu_addr = 0x12'3456'7890;
        EXPECT_TRUE(r600_semaphore_emit(&d, &ring, &sem, c.wait));
        EXPECT_EQ(words[0], r600::packet3(r600::PACKET3_MEM_SEMAPHORE, 2)) << c.family;
        EXPECT_EQ(words[1], 0x34567890u) << c.family;
        EXPECT_EQ(words[2], c.select | 0x12) << c.family;
        EXPECT_EQ(ring.wptr, c.pfp_sync ? 5u : 3u) << c.family;
        if (c.pfp_sync)
            EXPECT_EQ(words[3], r600::packet3(r600::PACKET3_PFP_SYNC_ME, 1));
    }
}

// A signal and a wait on the ring run through the model's semaphore word.
TEST_F(R600Cp, SemaphoreSignalThenWaitOnTheRing)
{
    boot("r600");
    vazodu_semaphore* sem = nullptr;
    ASSERT_EQ(vazodu_semaphore_create(rdev, &sem), 0);
    vazodu_ring* ring = &rdev->ring[VAZODU_RING_GFX];
    ASSERT_EQ(vazodu_ring_lock(rdev, ring, 16), 0);
    r600_semaphore_emit(rdev, ring, sem, false);
    r600_semaphore_emit(rdev, ring, sem, true);
    vazodu_ring_unlock_commit(rdev, ring, false);
    const sim::gpu::engine_status cp = gpu().engine("gfx");
    EXPECT_EQ(cp.rptr, cp.wptr) << "the wait found the signal";
    EXPECT_FALSE(cp.waiting);
    EXPECT_EQ(gpu_word(sem->gpu_addr), 0u);
    vazodu_semaphore_free(rdev, &sem, nullptr);
}

// 2 MiB take two CP DMA packets (the second the syncing one); the model
// moves every byte.
TEST_F(R600Cp, CpDmaCopyMovesWholePages)
{
    boot("r600");
    constexpr uint32_t PAGES = 512;
    vazodu_bo* bos[2] = {};
    uint64_t addr[2] = {};
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(vazodu_bo_create(rdev, PAGES * 4096, 4096, true, VAZODU_GEM_DOMAIN_VRAM, 0, nullptr, nullptr,
                                   &bos[i]),
                  0);
        ASSERT_EQ(vazodu_bo_reserve(bos[i]), 0);
        ASSERT_EQ(vazodu_bo_pin(bos[i], VAZODU_GEM_DOMAIN_VRAM, &addr[i]), 0);
        vazodu_bo_unreserve(bos[i]);
    }
    uint8_t* vram = gpu().vram();
    for (uint32_t i = 0; i < PAGES * 4096; ++i)
        vram[addr[0] + i] = static_cast<uint8_t>(i * 7 + 1);
    const uint32_t wptr_before = rdev->ring[VAZODU_RING_GFX].wptr;
    vazodu_fence* fence = r600_copy_cpdma(rdev, addr[0], addr[1], PAGES, nullptr);
    ASSERT_FALSE(IS_ERR_OR_NULL(fence));
    EXPECT_EQ(vazodu_fence_wait(fence, false), 0);
    EXPECT_EQ(std::memcmp(vram + addr[0], vram + addr[1], PAGES * 4096), 0);

    // The packets as written: two CP DMA packets, bit 31 only on the last.
    const volatile uint32_t* words = rdev->ring[VAZODU_RING_GFX].ring;
    std::vector<uint32_t> dma_hi;
    for (uint32_t i = wptr_before; i != rdev->ring[VAZODU_RING_GFX].wptr; i = (i + 1) & rdev->ring[0].ptr_mask)
        if (words[i] == r600::packet3(r600::PACKET3_CP_DMA, 5))
            dma_hi.push_back(uint32_t{words[(i + 2) & rdev->ring[0].ptr_mask]});
    ASSERT_EQ(dma_hi.size(), 2u);
    EXPECT_FALSE(r600::CP_DMA_SYNC.get(dma_hi[0]));
    EXPECT_TRUE(r600::CP_DMA_SYNC.get(dma_hi[1]));
    vazodu_fence_unref(&fence);
    for (vazodu_bo*& bo : bos) {
        vazodu_bo_reserve(bo);
        vazodu_bo_unpin(bo);
        vazodu_bo_unreserve(bo);
        vazodu_bo_unref(&bo);
    }
    EXPECT_TRUE(gpu().faults().empty());
}

// ---- GART ----

using R600Gart = R600Board;

TEST_F(R600Gart, EntriesOfTheSixtyFourBitFormat)
{
    EXPECT_EQ(rs600_gart_get_page_entry(0x1234567000, VAZODU_GART_PAGE_READ | VAZODU_GART_PAGE_WRITE),
              0x1234567062u);
    EXPECT_EQ(rs600_gart_get_page_entry(0x1234567000, VAZODU_GART_PAGE_VALID | VAZODU_GART_PAGE_SNOOP),
              0x1234567007u);
    EXPECT_EQ(rs600_gart_get_page_entry(0x1234567ABC, 0), 0x1234567002u);
}

// A system page bound into the GTT is where the CP's write lands.
TEST_F(R600Gart, BoundPageIsWhereTheGpuWrites)
{
    boot("r600");
    void* page = KernelAlloc(4096);
    ASSERT_NE(page, nullptr);
    std::memset(page, 0, 4096);
    const uint32_t bus = GetPgAddr(page);
    const uint32_t offset = static_cast<uint32_t>(rdev->mc.gtt_size) - 16 * 4096;   // past what the boot bound
    ASSERT_EQ(vazodu_gart_bind(rdev, offset, 1, &bus, &bus,
                               VAZODU_GART_PAGE_VALID | VAZODU_GART_PAGE_READ | VAZODU_GART_PAGE_WRITE),
              0);
    const uint64_t gpu_address = rdev->mc.gtt_start + offset + 0x40;
    vazodu_ring* ring = &rdev->ring[VAZODU_RING_GFX];
    ASSERT_EQ(vazodu_ring_lock(rdev, ring, 8), 0);
    vazodu_ring_write(ring, r600::packet3(r600::PACKET3_MEM_WRITE, 4));
    vazodu_ring_write(ring, static_cast<uint32_t>(gpu_address));
    vazodu_ring_write(ring, r600::PACKET_ADDRESS_HI.make(static_cast<uint32_t>(gpu_address >> 32))
                                | r600::MEM_WRITE_32_BITS.mask());
    vazodu_ring_write(ring, 0xFEEDF00D);
    vazodu_ring_write(ring, 0);
    vazodu_ring_unlock_commit(rdev, ring, false);
    EXPECT_EQ(static_cast<volatile uint32_t*>(page)[0x10], 0xFEEDF00Du);
    EXPECT_TRUE(gpu().faults().empty());

    // Unbound, the page is out of the GPU's reach again.
    vazodu_gart_unbind(rdev, offset, 1);
    static_cast<volatile uint32_t*>(page)[0x10] = 0;
    ASSERT_EQ(vazodu_ring_lock(rdev, ring, 8), 0);
    vazodu_ring_write(ring, r600::packet3(r600::PACKET3_MEM_WRITE, 4));
    vazodu_ring_write(ring, static_cast<uint32_t>(gpu_address));
    vazodu_ring_write(ring, r600::MEM_WRITE_32_BITS.mask());
    vazodu_ring_write(ring, 0xFEEDF00D);
    vazodu_ring_write(ring, 0);
    vazodu_ring_unlock_commit(rdev, ring, false);
    EXPECT_EQ(static_cast<volatile uint32_t*>(page)[0x10], 0u);
    KernelFree(page);
}

// The flush asks for the GTT's page range; a failed answer, or none at all,
// is reported, a done one is not.
TEST_F(R600Gart, TlbFlushRangeAndItsFailures)
{
    boot("r600");
    EXPECT_EQ(gpu().get(r600::VM_CONTEXT0_INVALIDATION_LOW_ADDR), rdev->mc.gtt_start >> 12);
    EXPECT_EQ(gpu().get(r600::VM_CONTEXT0_INVALIDATION_HIGH_ADDR), (rdev->mc.gtt_end - 1) >> 12);
    const struct {
        uint32_t response;
        bool warned;
    } cases[] = {{r600::VM_RESPONSE_DONE, false}, {r600::VM_RESPONSE_FAILED, true}, {0, true}};
    for (const auto& c : cases) {
        const size_t before = log().size();
        gpu().stick(r600::VM_CONTEXT0_REQUEST_RESPONSE, r600::VM_RESPONSE_TYPE.mask(),
                    r600::VM_RESPONSE_TYPE.make(c.response));
        r600_pcie_gart_tlb_flush(rdev);
        gpu().unstick(r600::VM_CONTEXT0_REQUEST_RESPONSE);
        EXPECT_EQ(contains(log().substr(before), "<4>[drm] r600 flush TLB failed\n"), c.warned) << c.response;
    }
}

// ---- bring-up ----

using R600Bringup = R600Board;

// The memory layout each board reports: its channels, and on the IGP the
// carve-out's place in the GPU's address space with the PCI aperture kept
// (the fast framebuffer path is off by default).
TEST_F(R600Bringup, MemoryLayoutOfEachBoard)
{
    boot("r600");
    EXPECT_EQ(rdev->mc.vram_width, 256u);
    EXPECT_EQ(rdev->mc.vram_start, 0u);
    EXPECT_EQ(rdev->mc.real_vram_size, 128u << 20);
    boot("rs780");
    EXPECT_EQ(rdev->mc.vram_width, 64u);
    EXPECT_EQ(rdev->mc.vram_start, 0x38000000u);
    EXPECT_FALSE(rdev->fastfb_working);
    EXPECT_EQ(rdev->mc.aper_base, drm_device_resource_start(rdev->ddev, 0));
    EXPECT_EQ(gpu().get(r600::MC_VM_FB_LOCATION), 0x003B0038u) << "programmed back as found";
}

// A CP that never runs the ring test's write turns acceleration off; the
// device still comes up with its display.
TEST_F(R600Bringup, FailedStartUpKeepsTheDisplay)
{
    boot("r600", [](sim::gpu::device& g) {
        for (uint32_t i = 0; i < r600::SCRATCH_REG.count; ++i)
            g.stick(r600::SCRATCH_REG[i], 0xFFFFFFFF, 0);
    });
    EXPECT_TRUE(contains(log(), "ring 0 test failed")) << log();
    EXPECT_TRUE(contains(log(), "Error r600_init disabling GPU acceleration\n")) << log();
    EXPECT_FALSE(rdev->accel_working);
    EXPECT_FALSE(rdev->ring[VAZODU_RING_GFX].ready);
    EXPECT_TRUE(s->display_registered());
    EXPECT_EQ(gpu().get(r600::VM_CONTEXT0_CNTL), 0u) << "the GART is off again";
}

// ---- engine set-up ----

using R600Config = R600Board;

TEST_F(R600Config, RenderBackendMaps)
{
    boot("r600");
    vazodu_device d{};
    d.family = CHIP_R600;
    // Four backends on eight pipes: each backend twice, from the top.
    EXPECT_EQ(r600_remap_render_backend(&d, 3, 4, 8, 0), 0xFA50u);
    // Backend 1 off: three backends share eight pipes, the first two once more.
    EXPECT_EQ(r600_remap_render_backend(&d, 3, 4, 8, 0x2), 0xFEA0u);
    d.family = CHIP_CEDAR;
    EXPECT_EQ(r600_remap_render_backend(&d, 1, 2, 8, 0), 0x10u) << "4-bit fields from CEDAR on";
    // The booted R600: the map and the tiling word the engine was given.
    EXPECT_EQ(rdev->r600.backend_map, 0xFA50u);
    EXPECT_EQ(gpu().get(reg32{0x98F0}), rdev->r600.tile_config);
    EXPECT_EQ(rdev->r600.tile_config & 0xE, 6u) << "eight tiling pipes";
    EXPECT_EQ(rdev->r600.tiling_nbanks, 8u);
    EXPECT_EQ(rdev->r600.max_hw_contexts, 8u);
    EXPECT_EQ(rdev->r600.active_simds, 4u);
}

// ---- hot-plug pins and small operations ----

using R600Misc = R600Board;

TEST_F(R600Misc, HotPlugPinsOfEachGeneration)
{
    boot("r600");
    EXPECT_TRUE(r600_hpd_sense(rdev, 0)) << "the DVI monitor";
    EXPECT_FALSE(r600_hpd_sense(rdev, 4)) << "R600 has three pins";
    EXPECT_FALSE(r600_hpd_sense(rdev, -1));
    gpu().set(reg32{0x7D08}, 0x100);
    r600_hpd_init(rdev);
    EXPECT_EQ(gpu().get(reg32{0x7D00}), 1u) << "pin 0 enabled on the DCE2 layout";
    EXPECT_EQ(gpu().get(reg32{0x7D08}) & 0x100, 0u) << "connected: interrupt on unplug";
    r600_hpd_fini(rdev);
    EXPECT_EQ(gpu().get(reg32{0x7D00}), 0u);

    boot("rs780");
    EXPECT_TRUE(r600_hpd_sense(rdev, 1)) << "the HDMI monitor";
    r600_hpd_init(rdev);
    EXPECT_EQ(gpu().get(reg32{0x7D14}), 0x00FA09C4u) << "pin 1 enabled on the DCE3 layout";
    EXPECT_EQ(gpu().get(reg32{0x7D10}) & 0x100, 0u);
}

TEST_F(R600Misc, InformationRegisterWhitelist)
{
    boot("r600");
    for (uint32_t reg : {0x8010u, 0x8014u, 0xE50u, 0xD034u, 0xF6BCu}) {
        uint32_t v = 0xDEAD;
        EXPECT_EQ(r600_read_info_register(rdev, reg, &v), 0) << std::hex << reg;
        EXPECT_NE(v, 0xDEADu) << std::hex << reg;
    }
    for (uint32_t reg : {0x8020u, 0x5428u, 0x8011u}) {
        uint32_t v = 0xDEAD;
        EXPECT_EQ(r600_read_info_register(rdev, reg, &v), -22) << std::hex << reg;
        EXPECT_EQ(v, 0xDEADu);
    }
    EXPECT_TRUE(r600_is_gui_idle(rdev));
    EXPECT_EQ(r600_get_ref_clock(rdev), rdev->clock.spll.reference_freq);
}

}  // namespace
