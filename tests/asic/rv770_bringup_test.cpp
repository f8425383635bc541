// The RV7xx code on the rv770 and rv730 boards, judged by what the model did:
// page copies on the DMA ring split at the packet's count, the reference
// clock and the temperature as the registers report them, the clock bypass
// handshake, the UVD clocks parked on the bus clock, the engine set-up's
// tiling word and fuse handling, and the VRAM placement's limits.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <memory>
#include <string>

#include "asic/r600/dma_regs.h"
#include "asic/r600/r600.h"
#include "asic/r600/regs.h"
#include "asic/rv770/regs.h"
#include "asic/rv770/rv770.h"
#include "device/fence.h"
#include "framework/drm/core/drm_device.h"
#include "host/lib/errno.h"
#include "host/log.h"
#include "sim/gpu/thermal.h"
#include "tests/device/pinned_buffer.h"
#include "tools/runner/session.h"

namespace {

using device_test::pinned;

constexpr uint32_t PAGE = 4096;

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

class Rv770Board : public ::testing::Test {
protected:
    void boot(const char* board)
    {
        s = std::make_unique<runner::session>(*sim::boards::find_board(board));
        ASSERT_NE(s->load("-l /boot.log"), 0u) << s->board_text() << s->log_text();
        rdev = vazodu_get_device(display_drm_device);
        ASSERT_NE(rdev, nullptr);
        ASSERT_EQ(rdev->asic_table, &rv770_asic_ops);
    }
    void TearDown() override
    {
        for (pinned& p : buffers)
            device_test::release(p);
        s.reset();
    }
    pinned& buffer(uint32_t domain, uint32_t bytes)
    {
        buffers.push_back(device_test::create_pinned(rdev, bytes, domain));
        return buffers.back();
    }
    std::string log() const { return s->log_text(); }
    sim::gpu::device& gpu() { return s->gpu(); }

    std::unique_ptr<runner::session> s;
    vazodu_device* rdev = nullptr;
    std::deque<pinned> buffers;
};

// ---- DMA copy ----

using Rv770Dma = Rv770Board;

// 63 pages (64,512 dwords) fit one five-dword packet; 64 pages need a second
// packet of one dword. The data arrives and the fence follows the packets.
TEST_F(Rv770Dma, CopiesSplitAtThePacketCount)
{
    boot("rv770");
    vazodu_ring* ring = &rdev->ring[VAZODU_RING_DMA];
    ASSERT_TRUE(ring->ready) << log();
    struct copy_case {
        uint32_t pages;
        uint32_t counts[2];   // the copy packets' counts, 0: none
    };
    for (const copy_case& c : {copy_case{63, {64512, 0}}, copy_case{64, {0xFFFF, 1}}}) {
        SCOPED_TRACE(c.pages);
        const uint32_t bytes = c.pages * PAGE;
        pinned& src = buffer(VAZODU_GEM_DOMAIN_GTT, bytes);
        pinned& dst = buffer(VAZODU_GEM_DOMAIN_VRAM, bytes);
        ASSERT_NE(src.cpu, nullptr);
        ASSERT_NE(dst.cpu, nullptr);
        for (uint32_t i = 0; i < bytes; i += 4) {
            const uint32_t v = 0xC0000000 | i;
            std::memcpy(src.cpu + i, &v, 4);
        }
        std::memset(dst.cpu, 0, bytes);
        const uint32_t start = ring->wptr;
        vazodu_fence* fence = rv770_copy_dma(rdev, src.gpu, dst.gpu, c.pages, dst.bo->tbo.resv);
        ASSERT_FALSE(IS_ERR(fence)) << log();
        EXPECT_GT(vazodu_fence_wait_timeout(fence, false, 100), 0) << log();
        vazodu_fence_unref(&fence);

        uint32_t at = start;
        uint64_t offset = 0;
        for (uint32_t count : c.counts) {
            if (!count)
                continue;
            auto word = [&](uint32_t i) { return ring->ring[(at + i) & ring->ptr_mask]; };
            EXPECT_EQ(word(0), 0x30000000u | count);
            EXPECT_EQ(word(1), static_cast<uint32_t>(dst.gpu + offset));
            EXPECT_EQ(word(2), static_cast<uint32_t>(src.gpu + offset));
            EXPECT_EQ(word(3), static_cast<uint32_t>((dst.gpu + offset) >> 32) & 0xFF);
            EXPECT_EQ(word(4), static_cast<uint32_t>((src.gpu + offset) >> 32) & 0xFF);
            offset += uint64_t(count) * 4;
            at += 5;
        }
        EXPECT_EQ(ring->ring[at & ring->ptr_mask] >> 28, r600::DMA_PACKET_FENCE) << "the fence follows";
        EXPECT_EQ(std::memcmp(src.cpu, dst.cpu, bytes), 0);
    }
    EXPECT_EQ(gpu().fault_count(), 0u);
}

// ---- clocks and sensors ----

using Rv770Clocks = Rv770Board;

TEST_F(Rv770Clocks, ReferenceClockFollowsThePinStraps)
{
    boot("rv770");
    const uint32_t spll = rdev->clock.spll.reference_freq;
    ASSERT_NE(spll, 0u);
    const struct {
        uint32_t pins, expected;
    } cases[] = {{0, spll}, {1u << 9, spll / 4}, {1u << 8, 1000}, {3u << 8, 1000}};
    for (const auto& c : cases) {
        gpu().set(rv770::CG_CLKPIN_CNTL, c.pins);
        EXPECT_EQ(rv770_get_ref_clock(rdev), c.expected) << std::hex << c.pins;
    }
}

// The sensor's half degrees: a reading too hot to tell saturates at 127.5
// degrees, one with the sign bit is below zero.
TEST_F(Rv770Clocks, TemperatureOfTheSensor)
{
    boot("rv770");
    const struct {
        int celsius, millidegrees;
    } cases[] = {{45, 45000}, {0, 0}, {-10, -10000}, {200, 127500}, {-200, -128000}};
    for (const auto& c : cases) {
        sim::gpu::set_temperature(gpu(), c.celsius);
        EXPECT_EQ(rv770_get_temperature(rdev), c.millidegrees) << c.celsius;
        EXPECT_EQ(rdev->asic->pm.get_temperature(rdev), c.millidegrees);
    }
}

// The thresholds at 0x734 raise source 230 on a rise above the high one and
// 231 on a fall below the low one; the interrupt handler records which.
TEST_F(Rv770Clocks, ThermalThresholdsRaiseTheirSources)
{
    boot("rv770");
    sim::gpu::set_temperature(gpu(), 50);
    gpu().set(r600::RV770_CG_THERMAL_INT, r600::DIG_THERM_INTH.make(60) | r600::DIG_THERM_INTL.make(40)
                                              | r600::THERM_INT_MASK_HIGH.mask() | r600::THERM_INT_MASK_LOW.mask());
    volatile bool& high_to_low = rdev->pm.dpm.thermal.high_to_low;
    high_to_low = true;
    sim::gpu::set_temperature(gpu(), 70);
    EXPECT_TRUE(s->m().wait_for([&] { return !high_to_low; }, 1'000'000'000ull)) << "no rise seen";
    sim::gpu::set_temperature(gpu(), 30);
    EXPECT_TRUE(s->m().wait_for([&] { return high_to_low; }, 1'000'000'000ull)) << "no fall seen";
}

// The bypass asks the multiplexer for an update, waits for the PLL's word
// (on the virtual clock), drops the request and takes the memory clock off
// its PLL: bit 11 on RV770, bit 25 on RV730.
TEST_F(Rv770Clocks, BypassHandshakeAndTheMemoryClockBit)
{
    for (const auto& c : {std::pair{"rv770", 11u}, std::pair{"rv730", 25u}}) {
        SCOPED_TRACE(c.first);
        boot(c.first);
        gpu().set(rv770::CG_SPLL_FUNC_CNTL_2, 0xABCD0000 | 0x1F5);
        gpu().set(rv770::MPLL_CNTL_MODE, 1u << 11 | 1u << 25);
        const uint64_t start = s->m().now_ns();
        rv770_set_clk_bypass_mode(rdev);
        EXPECT_LT(s->m().now_ns() - start, 1'000'000ull) << "the PLL answered at once";
        EXPECT_EQ(gpu().get(rv770::CG_SPLL_FUNC_CNTL_2), 0x1F5u | 1);
        EXPECT_EQ(gpu().get(rv770::MPLL_CNTL_MODE), (1u << 11 | 1u << 25) & ~(1u << c.second));
        s.reset();
    }
}

// A PLL that never acknowledges costs the device time-out, and the switch
// goes on.
TEST_F(Rv770Clocks, BypassWaitIsBounded)
{
    boot("rv770");
    gpu().stick(rv770::CG_SPLL_STATUS, rv770::SPLL_CHG_STATUS.mask(), 0);
    const uint64_t start = s->m().now_ns();
    rv770_set_clk_bypass_mode(rdev);
    EXPECT_GE(s->m().now_ns() - start, uint64_t(rdev->usec_timeout) * 1000);
    EXPECT_EQ(rv770::SCLK_MUX_UPDATE & gpu().get(rv770::CG_SPLL_FUNC_CNTL_2), 0u);
}

// A zero clock parks the UVD clocks on the bus clock and puts the PLL to
// sleep without a divider search; real clocks end on the PLL.
TEST_F(Rv770Clocks, UvdClocks)
{
    boot("rv730");
    EXPECT_EQ(rv770_set_uvd_clocks(rdev, 0, 40000), 0);
    EXPECT_EQ(rv770::UPLL_CLK_SEL.get(gpu().get(rv770::CG_UPLL_FUNC_CNTL_2)), 0x21u);
    EXPECT_TRUE(rv770::UPLL_SLEEP.get(gpu().get(rv770::CG_UPLL_FUNC_CNTL)));
    EXPECT_FALSE(rv770::UPLL_BYPASS_EN.get(gpu().get(rv770::CG_UPLL_FUNC_CNTL)));

    // RV740 takes the Evergreen routine, which parks the PLL on its bypass.
    rdev->family = CHIP_RV740;
    EXPECT_EQ(rv770_set_uvd_clocks(rdev, 0, 40000), 0);
    EXPECT_TRUE(rv770::UPLL_BYPASS_EN.get(gpu().get(rv770::CG_UPLL_FUNC_CNTL)));
    rdev->family = CHIP_RV730;

    EXPECT_EQ(rv770_set_uvd_clocks(rdev, 53300, 40000), 0) << log();
    const uint32_t cntl = gpu().get(rv770::CG_UPLL_FUNC_CNTL);
    EXPECT_EQ(rv770::UPLL_CLK_SEL.get(gpu().get(rv770::CG_UPLL_FUNC_CNTL_2)), 0x42u);
    EXPECT_FALSE(rv770::UPLL_RESET.get(cntl));
    EXPECT_FALSE(rv770::UPLL_BYPASS_EN.get(cntl));
    EXPECT_EQ(rv770::UPLL_REF_DIV.get(cntl), 1u);
    EXPECT_EQ(rv770::UPLL_FB_DIV.get(gpu().get(rv770::CG_UPLL_FUNC_CNTL_3)) & 1, 0u)
        << "the divider's enable bit is dropped once the PLL runs";
}

// ---- engine set-up ----

using Rv770GpuInit = Rv770Board;

// The tiling word from the chip's pipes: 2, 4 and 8 tile pipes give the codes
// 2, 4 and 6; the bank bit is forced on RV770.
TEST_F(Rv770GpuInit, TilingWordOfEachChip)
{
    boot("rv770");
    const struct {
        uint32_t family, pipe_code;
    } cases[] = {{CHIP_RV710, 2}, {CHIP_RV730, 4}, {CHIP_RV740, 4}, {CHIP_RV770, 6}};
    const uint32_t family = rdev->family;
    for (const auto& c : cases) {
        rdev->family = c.family;
        rv770_gpu_init(rdev);
        const uint32_t t = gpu().get(rv770::GB_TILING_CONFIG);
        EXPECT_EQ(t & 0xE, c.pipe_code) << c.family;
        EXPECT_EQ(t & 0xFFFF, gpu().get(rv770::DCP_TILING_CONFIG));
        EXPECT_EQ(rdev->rv770.tiling_npipes, rdev->rv770.max_tile_pipes);
        EXPECT_EQ(rdev->r600.tiling_nbanks, rdev->rv770.tiling_nbanks) << "the checker's copy";
    }
    rdev->family = family;
}

// What the golden and clock-gating tables leave in registers nothing later
// rewrites: each chip its own final block.
TEST_F(Rv770GpuInit, GoldenAndClockGatingValues)
{
    const struct {
        const char* board;
        uint32_t reg, value;
    } cases[] = {
        {"rv770", 0x9290, 20u << 16 | 19},   // the RV770-only run, tenth pair
        {"rv770", 0x92A4, 8u << 16 | 7},
        {"rv770", 0x9A1C, 0},
        {"rv770", 0x9500, 0x8000},
        {"rv770", 0x9604, 0x80000000},
        {"rv770", 0x897C, 0x08000100},
        {"rv770", 0x9B7C, 0},                // not the CE board's table
        {"rv730", 0x92A4, 5},
        {"rv730", 0x9290, 0},                // RV730 has no such run
        {"rv730", 0x91E8, 1},
        {"rv730", 0x9258, 0x70006},
        {"rv730", 0xA180, 0x3F3F},
    };
    const char* booted = "";
    for (const auto& c : cases) {
        if (std::strcmp(booted, c.board) != 0) {
            s.reset();
            boot(c.board);
            booted = c.board;
        }
        EXPECT_EQ(gpu().get(reg32{c.reg}), c.value) << c.board << std::hex << " 0x" << c.reg;
    }
}

// Fuses: every backend off gets them all back for the map; exactly one
// enabled quad pipe sets 0x9100; 256 GPRs leave 0 in the top nibble of 0x8C04.
TEST_F(Rv770GpuInit, FusesAndResourceSplits)
{
    boot("rv770");
    gpu().set(rv770::CC_RB_BACKEND_DISABLE, rv770::BACKEND_DISABLE.make(0xFF));
    gpu().set(rv770::CC_GC_SHADER_PIPE_CONFIG, rv770::INACTIVE_QD_PIPES.make(0xFE) | 0x3u << 16);
    rv770_gpu_init(rdev);
    const uint32_t all_four = r600_remap_render_backend(rdev, 3, 4, 8, 0xF0);
    EXPECT_EQ(rdev->rv770.backend_map, all_four);
    EXPECT_EQ(gpu().get(rv770::SPI_CONFIG_CNTL_1), 0x20u);
    EXPECT_EQ(rdev->rv770.active_simds, 8u);
    EXPECT_EQ(gpu().get(reg32{0x8C04}) >> 28, 0u) << "256 x 3 / 16 = 48 keeps only its low nibble";
    EXPECT_EQ(gpu().get(reg32{0x28C5C}), 4u) << "one quad pipe";

    gpu().set(rv770::CC_GC_SHADER_PIPE_CONFIG, rv770::INACTIVE_QD_PIPES.make(0xFC));
    rv770_gpu_init(rdev);
    EXPECT_EQ(gpu().get(rv770::SPI_CONFIG_CNTL_1), 0u);
}

// ---- memory placement ----

using Rv770Mc = Rv770Board;

// More VRAM than 0xE0000000 bytes is clipped with a warning; on AGP the VRAM
// goes into the larger gap beside the aperture, clipped to it.
TEST_F(Rv770Mc, VramPlacementLimits)
{
    boot("rv770");
    vazodu_mc mc = rdev->mc;
    mc.mc_vram_size = mc.real_vram_size = 0xF0000000ull;
    r700_vram_gtt_location(rdev, &mc);
    EXPECT_EQ(mc.mc_vram_size, 0xE0000000ull);
    EXPECT_EQ(mc.real_vram_size, 0xE0000000ull);
    EXPECT_TRUE(contains(log(), "Warning r700_vram_gtt_location limiting VRAM")) << log();

    const uint32_t flags = rdev->flags;
    rdev->flags |= VAZODU_IS_AGP;
    const struct {
        uint64_t gtt_start, gtt_end, vram, expected_start, expected_size;
    } cases[] = {
        // 256 MiB below the aperture, much more above: after it.
        {0x10000000, 0x1FFFFFFF, 0x10000000, 0x20000000, 0x10000000},
        // The aperture at the top: before it, clipped to the gap.
        {0xF0000000, 0xFFFFFFFF, 0xE0000000, 0x10000000, 0xE0000000},
        {0x80000000, 0xFFFFFFFF, 0xE0000000, 0, 0x80000000},
    };
    for (const auto& c : cases) {
        vazodu_mc agp = rdev->mc;
        agp.mc_mask = 0xFFFFFFFF;
        agp.gtt_start = c.gtt_start;
        agp.gtt_end = c.gtt_end;
        agp.mc_vram_size = agp.real_vram_size = c.vram;
        r700_vram_gtt_location(rdev, &agp);
        EXPECT_EQ(agp.vram_start, c.expected_start);
        EXPECT_EQ(agp.mc_vram_size, c.expected_size);
        EXPECT_EQ(agp.vram_end, agp.vram_start + agp.mc_vram_size - 1);
    }
    rdev->flags = flags;
}

}  // namespace
