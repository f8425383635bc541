// The SI CP's own ring packets on tahiti's model: the start that sets the
// default context state within its reservation, and fences and IBs through
// the graphics ring's slots, judged by the registers and memory the model
// wrote.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "asic/si/si.h"
#include "device/fence.h"
#include "device/ib.h"
#include "device/ring.h"
#include "host/lib/reg.h"
#include "sim/gpu/r600/knobs.h"
#include "tests/asic/si_fixture.h"
#include "tests/device/test_family.h"

namespace {

// Tahiti's model under the test family, its three CP rings on SI's own
// ring operations.
class SiCp : public si_test::tahiti {
protected:
    void SetUp() override
    {
        si_test::tahiti::SetUp();
        if (!rdev)
            return;
        ASSERT_TRUE(rdev->ring[VAZODU_RING_GFX].ready) << b.log();
        asic = *rdev->asic;
        for (uint32_t i : {VAZODU_RING_GFX, VAZODU_RING_CP1, VAZODU_RING_CP2})
            asic.ring[i] = &si_gfx_ring_ops;
        rdev->asic = &asic;
    }
    void TearDown() override
    {
        if (!rdev)
            return;
        for (uint32_t i : {VAZODU_RING_CP1, VAZODU_RING_CP2})
            vazodu_ring_fini(rdev, &rdev->ring[i]);
        rdev->asic = &test_family::ops_for(rdev->family);
        si_test::tahiti::TearDown();
    }
    // Rings 1 and 2 as start-up sizes them, read pointers in their
    // writeback slots.
    void init_compute_rings()
    {
        const uint32_t nop = rdev->ring[VAZODU_RING_GFX].nop;
        for (uint32_t i : {VAZODU_RING_CP1, VAZODU_RING_CP2})
            ASSERT_EQ(vazodu_ring_init(rdev, &rdev->ring[i], 64 << 10, 0x400 + 0x100 * i, nop), 0);
    }
    std::string faults()
    {
        std::string s;
        for (const auto& f : b.gpu().faults())
            s += std::string(f.engine) + " " + std::to_string(f.address) + " r" + std::to_string(int(f.reason)) + "\n";
        return s;
    }

    vazodu_asic_ops asic{};
};

TEST_F(SiCp, StartSetsTheDefaultStateWithinItsReservation)
{
    ASSERT_EQ(si_cp_start(rdev, 8), 0);
    // The ring runs it all before the IB test's fence signals.
    ASSERT_EQ(vazodu_ib_ring_tests(rdev), 0) << b.log();
    struct reg_value {
        uint32_t reg, value;
    };
    const reg_value expected[] = {
        {0x28000, 0x60},       {0x2800c, 0x2a},       {0x2820c, 0xffff},     {0x28214, 0x20002000},
        {0x28230, 0xaaaaaaaa}, {0x28250, 0x80000000}, {0x282d4, 0x3f800000}, {0x28400, 0xffffffff},
        {0x28808, 0xcc0010},   {0x28b70, 0xaa00},     {0x28bd4, 0x76543210}, {0x28bd8, 0xfedcba98},
        {0x28c58, 0xe},        {0x28c5c, 0x10},
    };
    for (const reg_value& e : expected)
        EXPECT_EQ(b.gpu().get(reg32{e.reg}), e.value) << std::hex << e.reg;
    EXPECT_EQ(b.log().find("writing more dwords"), std::string::npos) << b.log();
    EXPECT_EQ(b.gpu().fault_count(), 0u) << faults();
}

// The IB test runs an IB through si_ib_execute and waits for si_fence_emit's
// end-of-pipe write: the sequence number lands in the fence location.
TEST_F(SiCp, IbAndFenceRunOnTheChip)
{
    ASSERT_EQ(vazodu_ib_ring_tests(rdev), 0) << b.log();
    const uint64_t seq = rdev->fence_drv[VAZODU_RING_GFX].sync_seq[VAZODU_RING_GFX];
    EXPECT_EQ(*rdev->fence_drv[VAZODU_RING_GFX].cpu_addr, static_cast<uint32_t>(seq));
    EXPECT_EQ(b.log().find("writing more dwords"), std::string::npos) << b.log();
    EXPECT_EQ(b.gpu().fault_count(), 0u) << faults();
}

constexpr uint32_t CP_ME_CNTL = 0x86D8, SCRATCH_UMSK = 0x8540;
constexpr uint32_t PFP_ADDR = 0xC150, PFP_DATA = 0xC154, ME_RADDR = 0xC158, ME_WADDR = 0xC15C, ME_DATA = 0xC160;
constexpr uint32_t CE_ADDR = 0xC168, CE_DATA = 0xC16C;
constexpr uint32_t UCODE_DWORDS = 2144;   // a legacy image of each engine

struct cp_images {
    std::unique_ptr<si_test::image> pfp, ce, me;
};

// The three images reach their engines through their own ports, after the
// CP is halted; each port is left at word 0.
TEST_F(SiCp, MicrocodeReachesEachEngine)
{
    struct form {
        const char* what;
        bool new_fw;
    };
    for (const form f : {form{"legacy", false}, form{"new format", true}}) {
        SCOPED_TRACE(f.what);
        auto make = [&](uint32_t seed) {
            return f.new_fw ? si_test::new_format_image(UCODE_DWORDS - 100, seed)
                            : si_test::legacy_image(UCODE_DWORDS, seed);
        };
        cp_images im{make(1), make(2), make(3)};
        rdev->pfp_fw = im.pfp->get();
        rdev->ce_fw = im.ce->get();
        rdev->me_fw = im.me->get();
        rdev->new_fw = f.new_fw;
        si_test::write_trace t(b.gpu(),
                               {CP_ME_CNTL, PFP_ADDR, PFP_DATA, ME_RADDR, ME_WADDR, ME_DATA, CE_ADDR, CE_DATA});
        ASSERT_EQ(si_cp_load_microcode(rdev), 0);
        ASSERT_FALSE(t.writes.empty());
        EXPECT_EQ(t.writes[0], si_test::write(CP_ME_CNTL, 0x15000000)) << "halted before any word";
        EXPECT_EQ(t.to(PFP_DATA), im.pfp->words);
        EXPECT_EQ(t.to(CE_DATA), im.ce->words);
        EXPECT_EQ(t.to(ME_DATA), im.me->words);
        for (uint32_t port : {PFP_ADDR, CE_ADDR, ME_WADDR, ME_RADDR})
            EXPECT_EQ(reg(port), 0u) << std::hex << port;
        EXPECT_FALSE(rdev->ring[VAZODU_RING_GFX].ready) << "the halted rings are down";
    }
}

// A missing image, or one that cannot give every word, is refused before
// the CP is halted: the rings keep running and no port is written.
TEST_F(SiCp, MicrocodeRefusedBeforeTheCpHalts)
{
    struct refusal {
        const char* what;
        uint32_t pfp, ce, me;   // legacy words; 0: no image
        bool new_fw_payload_outside;
    };
    const refusal cases[] = {
        {"no CE image", UCODE_DWORDS, 0, UCODE_DWORDS, false},
        {"ME a word short", UCODE_DWORDS, UCODE_DWORDS, UCODE_DWORDS - 1, false},
        {"CE a word short", UCODE_DWORDS, UCODE_DWORDS - 1, UCODE_DWORDS, false},
        {"PFP payload outside its image", 0, 0, 0, true},
    };
    for (const refusal& c : cases) {
        SCOPED_TRACE(c.what);
        auto make = [&](uint32_t words, uint32_t seed) {
            if (c.new_fw_payload_outside)
                return si_test::new_format_image(64, seed, seed == 1 ? 0x100 + 8 : 0);
            return words ? si_test::legacy_image(words, seed) : nullptr;
        };
        cp_images im{make(c.pfp, 1), make(c.ce, 2), make(c.me, 3)};
        rdev->pfp_fw = im.pfp ? im.pfp->get() : nullptr;
        rdev->ce_fw = im.ce ? im.ce->get() : nullptr;
        rdev->me_fw = im.me ? im.me->get() : nullptr;
        rdev->new_fw = c.new_fw_payload_outside;
        si_test::write_trace t(b.gpu(),
                               {CP_ME_CNTL, PFP_ADDR, PFP_DATA, ME_RADDR, ME_WADDR, ME_DATA, CE_ADDR, CE_DATA});
        EXPECT_EQ(si_cp_load_microcode(rdev), -22);
        EXPECT_TRUE(t.writes.empty()) << std::hex << t.writes[0].first;
        EXPECT_TRUE(rdev->ring[VAZODU_RING_GFX].ready);
    }
}

// The resume programs the three rings, starts the CP and tests each ring on
// the chip; only ring 0 owns the scratch writeback, and without writeback
// only ring 0's control word says so.
TEST_F(SiCp, ResumeStartsTheThreeRings)
{
    init_compute_rings();
    rdev->si.max_hw_contexts = 8;
    struct ring_regs {
        uint32_t cntl, base, rptr_lo, rptr_hi, wb;
    };
    constexpr ring_regs regs[] = {
        {0xC104, 0xC100, 0xC10C, 0xC110, 0x400},
        {0xC184, 0xC180, 0xC188, 0xC18C, 0x500},
        {0xC198, 0xC194, 0xC19C, 0xC1A0, 0x600},
    };
    for (const bool wb : {true, false}) {
        SCOPED_TRACE(wb ? "writeback" : "no writeback");
        rdev->wb.enabled = wb;
        b.gpu().set(reg32{SCRATCH_UMSK}, 0x5A);
        ASSERT_EQ(si_cp_resume(rdev), 0) << log();
        for (uint32_t i = 0; i < 3; ++i) {
            const vazodu_ring& ring = rdev->ring[i];
            const uint64_t rptr = rdev->wb.gpu_addr + regs[i].wb;
            const uint32_t no_update = !wb && i == 0 ? 0x08000000 : 0;
            EXPECT_EQ(reg(regs[i].cntl), (13u | 0x900 | no_update)) << i;   // 64 KiB ring: 2^13 x 8 bytes
            EXPECT_EQ(reg(regs[i].base), static_cast<uint32_t>(ring.gpu_addr >> 8)) << i;
            EXPECT_EQ(reg(regs[i].rptr_lo), static_cast<uint32_t>(rptr) & ~3u) << i;
            EXPECT_EQ(reg(regs[i].rptr_hi), static_cast<uint32_t>(rptr >> 32) & 0xFF) << i;
            EXPECT_TRUE(ring.ready) << i << ": tested on the chip\n" << log();
        }
        EXPECT_EQ(reg(SCRATCH_UMSK), wb ? 0xFFu : 0u);
        EXPECT_EQ(reg(CP_ME_CNTL), 0u) << "running";
        EXPECT_EQ(reg(0xC1A8) & 0x180000, 0x180000u) << "GUI-idle interrupt on again";
    }
    rdev->wb.enabled = true;
    EXPECT_EQ(log().find("writing more dwords"), std::string::npos) << log();
    EXPECT_EQ(b.gpu().fault_count(), 0u) << faults();
}

// The packets in front of and behind an IB: the buffer switch before a
// constant IB, the progress mark a normal IB leaves where the ring can keep
// it, the VM id beside the size, and the read caches flushed after a
// normal IB only.
TEST_F(SiCp, IbPacketsByKind)
{
    struct ib_case {
        const char* what;
        bool const_ib, save_reg, wb;
        std::vector<uint32_t> before;   // words ahead of the IB packet
        uint32_t header;
        bool flush;
    };
    vazodu_ring* ring = &rdev->ring[VAZODU_RING_GFX];
    const uint32_t saved_reg = ring->rptr_save_reg;
    const uint64_t next = ring->next_rptr_gpu_addr;
    const ib_case cases[] = {
        {"constant", true, true, true, {0xC0008B00, 0}, 0xC0023100, false},
        {"save register", false, true, true, {0xC0016800, (0x8504 - 0x8000) / 4, 0}, 0xC0023200, true},
        {"writeback", false, false, true,
         {0xC0033700, 0x100, static_cast<uint32_t>(next) & ~3u, static_cast<uint32_t>(next >> 32), 0},
         0xC0023200, true},
        {"neither", false, false, false, {}, 0xC0023200, true},
    };
    for (const ib_case& c : cases) {
        SCOPED_TRACE(c.what);
        ring->rptr_save_reg = c.save_reg ? 0x8504 : 0;
        rdev->wb.enabled = c.wb;
        vazodu_ib ib{};
        ib.gpu_addr = 0x1234567800ull;
        ib.length_dw = 16;
        ib.ring = VAZODU_RING_GFX;
        ib.is_const_ib = c.const_ib;
        ASSERT_EQ(vazodu_ring_lock(rdev, ring, 64), 0);
        const uint32_t start = ring->wptr;
        si_ib_execute(rdev, &ib);
        std::vector<uint32_t> words;
        for (uint32_t i = start; i != ring->wptr; i = (i + 1) & ring->ptr_mask)
            words.push_back(uint32_t{ring->ring[i]});
        vazodu_ring_unlock_undo(rdev, ring);

        std::vector<uint32_t> expected = c.before;
        // The progress mark points past everything this IB adds.
        if (!expected.empty() && !c.const_ib)
            expected.back() = start + static_cast<uint32_t>(c.before.size() + 4 + 8);
        for (uint32_t w : {c.header, 0x34567800u, 0x12u, 16u})   // VM id 0 without a VM
            expected.push_back(w);
        if (c.flush)
            for (uint32_t w : {0xC0016800u, 0x17Au, 0u, 0xC0034300u, 0x28C00000u, 0xFFFFFFFFu, 0u, 10u})
                expected.push_back(w);
        EXPECT_EQ(words, expected);
    }
    ring->rptr_save_reg = saved_reg;
    rdev->wb.enabled = true;
}

// Only a hung graphics, compute or CP block makes a stalled ring a lockup,
// and only once the time-out passed without progress.
TEST_F(SiCp, LockupNeedsAHungCpAndAStalledRing)
{
    constexpr uint64_t PAST_LOCKUP_TIMEOUT_NS = 11'000'000'000ull;
    vazodu_ring* gfx = &rdev->ring[VAZODU_RING_GFX];
    b.gpu().stall("dma", true);
    vazodu_ring_lockup_update(rdev, gfx);
    b.m().advance(PAST_LOCKUP_TIMEOUT_NS);
    EXPECT_FALSE(si_gfx_is_lockup(rdev, gfx)) << "a DMA hang is not the CP's";
    b.gpu().stall("dma", false);

    sim::gpu::hang_block(b.gpu(), sim::gpu::r600_block::cp);
    EXPECT_FALSE(si_gfx_is_lockup(rdev, gfx)) << "its progress was recorded just now";
    b.m().advance(PAST_LOCKUP_TIMEOUT_NS);
    EXPECT_TRUE(si_gfx_is_lockup(rdev, gfx));
    EXPECT_NE(log().find("ring 0 stalled for more than"), std::string::npos) << log();
}

}  // namespace
