// The RS600 board's own routines on the live device, judged by what the GPU
// model did: the GART the memory controller walks (entries in VRAM behind a
// TLB), the display interrupts of families 18 to 26 on the legacy
// controller, vblank, hot-plug, the power hooks, the outputs' bit depth and
// the soft reset.
#include <gtest/gtest.h>

#include <cstring>

#include "asic/r100/regs.h"
#include "asic/r100/rs600.h"
#include "asic/r100/rs600_regs.h"
#include "device/fence.h"
#include "device/gart.h"
#include "device/irq.h"
#include "device/ring.h"
#include "display/atombios_encoder.h"
#include "display/avivo_output_regs.h"
#include "display/crtc_regs.h"
#include "display/hpd_regs.h"
#include "display/vazodu_mode.h"
#include "framework/drm/irq/drm_vblank.h"
#include "platform/cpu.h"
#include "sim/gpu/r100/knobs.h"
#include "tests/asic/r100_session.h"

namespace {

using r100_test::booted_legacy;
using r100_test::contains;

constexpr reg32 DISP_STATUS = avivo::R600_INTERRUPT_STATUS.status;

class RS600 : public booted_legacy, public ::testing::Test {
protected:
    void SetUp() override { boot("rs600"); }
    void TearDown() override { s.reset(); }

    uint32_t mc(uint32_t index) { return gpu().get(sim::gpu::space::mc, index); }
};

// ---- GART ----

// The write-back page the driver bound carries words both ways, through an
// entry in the VRAM table.
TEST_F(RS600, GartBoundPageRoundTrip)
{
    ASSERT_TRUE(rdev->gart.ready);
    EXPECT_EQ(mc(rs600::MC_PT0_CONTEXT0_FLAT_START_ADDR), static_cast<uint32_t>(rdev->mc.gtt_start));
    EXPECT_EQ(mc(rs600::MC_PT0_CONTEXT0_FLAT_BASE_ADDR), rdev->gart.table_addr);
    const uint64_t gpu_addr = rdev->wb.gpu_addr + 2048;
    volatile uint32_t* cpu = rdev->wb.wb + 2048 / 4;
    const uint32_t from_gpu = 0x600DF00D;
    ASSERT_TRUE(gpu().write_memory(gpu_addr, &from_gpu, sizeof from_gpu));
    EXPECT_EQ(*cpu, from_gpu);
    *cpu = 0xFEEDC0DE;
    uint32_t seen = 0;
    ASSERT_TRUE(gpu().read_memory(gpu_addr, &seen, sizeof seen));
    EXPECT_EQ(seen, 0xFEEDC0DEu);
    EXPECT_EQ(gpu().fault_count(), 0u);
}

// An entry the driver changes reaches the walker only through the flush; an
// entry without its permission, or not valid, is a fault.
TEST_F(RS600, GartEntriesReachTheWalkerThroughTheFlush)
{
    const uint32_t index = static_cast<uint32_t>((rdev->wb.gpu_addr - rdev->mc.gtt_start) >> 12);
    const uint64_t page = rdev->wb.gpu_addr;
    const uint64_t saved = static_cast<volatile uint64_t*>(rdev->gart.ptr)[index];
    uint32_t word = 0;
    ASSERT_TRUE(gpu().read_memory(page, &word, sizeof word)) << "the entry is in the TLB now";

    rs600_gart_set_page(rdev, index, rs600_gart_get_page_entry(saved, VAZODU_GART_PAGE_VALID | VAZODU_GART_PAGE_READ));
    EXPECT_TRUE(gpu().write_memory(page, &word, sizeof word)) << "the stale entry still allows writes";
    rs600_gart_tlb_flush(rdev);
    EXPECT_EQ(mc(rs600::MC_PT0_CNTL) & rs600::PT0_INVALIDATE, 0u) << "the flush ends with its bits clear";
    EXPECT_FALSE(gpu().write_memory(page, &word, sizeof word));
    EXPECT_TRUE(gpu().read_memory(page, &word, sizeof word));

    rs600_gart_set_page(rdev, index, rs600_gart_get_page_entry(saved, VAZODU_GART_PAGE_READ));
    rs600_gart_tlb_flush(rdev);
    EXPECT_FALSE(gpu().read_memory(page, &word, sizeof word));
    const auto faults = gpu().faults();
    ASSERT_EQ(faults.size(), 2u);
    EXPECT_EQ(faults[0].reason, sim::gpu::fault_reason::not_writeable);
    EXPECT_EQ(faults[1].reason, sim::gpu::fault_reason::invalid_entry);
    gpu().clear_faults();

    rs600_gart_set_page(rdev, index, saved);
    rs600_gart_tlb_flush(rdev);
    EXPECT_TRUE(gpu().write_memory(page, &word, sizeof word));
}

// Disabled, the GART reaches nothing, and the memory controller's page
// tables are off.
TEST_F(RS600, GartDisabledReachesNothing)
{
    const uint32_t word = 1;
    rs600_gart_disable(rdev);
    EXPECT_FALSE(rdev->gart.ready);
    EXPECT_EQ(mc(rs600::MC_PT0_CNTL), 0u);
    EXPECT_FALSE(rs600::MC_CNTL1_ENABLE_PAGE_TABLES.get(mc(rs600::MC_CNTL1)));
    EXPECT_FALSE(gpu().write_memory(rdev->wb.gpu_addr, &word, sizeof word));
    ASSERT_EQ(gpu().faults().size(), 1u);
    EXPECT_EQ(gpu().faults()[0].reason, sim::gpu::fault_reason::unmapped);
}

// ---- interrupts ----

// Nobody polls: only the handler, on the software interrupt the fence's
// ring write fires, moves the fence driver on.
TEST_F(RS600, FenceSignalledByTheSoftwareInterrupt)
{
    vazodu_irq_kms_sw_irq_get(rdev, VAZODU_RING_GFX);
    EXPECT_TRUE(r100::INT_SW_INT.get(gpu().get(r100::GEN_INT_CNTL)));
    vazodu_ring* ring = &rdev->ring[VAZODU_RING_GFX];
    ASSERT_EQ(vazodu_ring_lock(rdev, ring, 64), 0);
    vazodu_fence* fence = nullptr;
    ASSERT_EQ(vazodu_fence_emit(rdev, &fence, VAZODU_RING_GFX), 0);
    vazodu_ring_unlock_commit(rdev, ring, false);
    const uint64_t seq = fence->seq;
    EXPECT_TRUE(s->m().wait_for(
        [&] { return __atomic_load_n(&rdev->fence_drv[VAZODU_RING_GFX].last_seq, __ATOMIC_ACQUIRE) >= seq; },
        1'000'000'000ull));
    EXPECT_EQ(gpu().read(r100::GEN_INT_STATUS) & r100::INT_SW_INT.mask(), 0u) << "acknowledged";
    vazodu_irq_kms_sw_irq_put(rdev, VAZODU_RING_GFX);
    vazodu_fence_unref(&fence);
}

// A vblank request enables CRTC 0's interrupt; the model's vblank reaches
// the handler, which counts it and acknowledges it at the CRTC.
TEST_F(RS600, VblankHandledAndAcknowledged)
{
    ASSERT_TRUE(crtc_regs::MASTER_EN.get(gpu().get(avivo::CRTC_CONTROL))) << "the console scans out on CRTC 0";
    ASSERT_EQ(drm_vblank_get(rdev->ddev, 0), 0);
    EXPECT_EQ(gpu().get(avivo::DISP_INTERRUPT_MASK), avivo::D1_VBLANK_INTERRUPT_EN.mask());
    const uint32_t before = drm_vblank_count(rdev->ddev, 0);
    const uint32_t frames = rs600_get_vblank_counter(rdev, 0);
    // The chip's frame counter steps where the raster wraps to line 0, so
    // three vblank starts from wherever the raster stands pass two wraps.
    EXPECT_TRUE(s->m().wait_for([&] { return drm_vblank_count(rdev->ddev, 0) >= before + 3; }, 100'000'000ull));
    EXPECT_GE(rs600_get_vblank_counter(rdev, 0), frames + 2) << "the frame counter runs with the CRTC";
    EXPECT_EQ(gpu().read(DISP_STATUS) & avivo::D1_VBLANK_INTERRUPT.mask(), 0u) << "acknowledged";
    EXPECT_EQ(gpu().read(avivo::CRTC_VBLANK_STATUS), 0u);
    drm_vblank_put(rdev->ddev, 0);
}

// Unplugging the DVI monitor on pin 0 (polarity set for a disconnect by the
// hot-plug set-up) interrupts; the handler acknowledges it at the pin.
TEST_F(RS600, HotPlugAcknowledged)
{
    const hpd::pin_regs& pin = hpd::R600_PINS[0];
    rs600_hpd_init(rdev);
    EXPECT_EQ(gpu().get(pin.control), hpd::R600_CONTROL_ENABLE);
    EXPECT_FALSE(hpd::INT_POLARITY.get(gpu().get(pin.int_control))) << "connected: interrupt on unplug";
    EXPECT_TRUE(rs600_hpd_sense(rdev, 0));
    EXPECT_FALSE(rs600_hpd_sense(rdev, 2)) << "only two pins";
    rdev->irq.hpd[0] = true;
    ASSERT_EQ(rs600_irq_set(rdev), 0);
    EXPECT_TRUE(hpd::INT_EN.get(gpu().get(pin.int_control)));
    {
        irq_guard irqs;   // the handler is called here, not on the line
        ASSERT_TRUE(gpu().unplug_monitor("dvi"));
        EXPECT_TRUE(rs600::DISP_HOT_PLUG1.get(gpu().read(DISP_STATUS)));
        EXPECT_TRUE(rs600::GEN_INT_DISPLAY.get(gpu().read(r100::GEN_INT_STATUS)));
        EXPECT_EQ(rs600_irq_process(rdev), 1);
    }
    EXPECT_EQ(gpu().read(DISP_STATUS), 0u);
    EXPECT_FALSE(hpd::INT_STATUS.get(gpu().read(pin.status)));
    EXPECT_FALSE(rs600_hpd_sense(rdev, 0));
    rs600_hpd_set_polarity(rdev, 0);
    EXPECT_TRUE(hpd::INT_POLARITY.get(gpu().get(pin.int_control))) << "disconnected: interrupt on plug";
}

// Nothing pending is not the device's interrupt; a status that never clears
// ends the handler all the same.
TEST_F(RS600, IdleAndStuckStatuses)
{
    irq_guard irqs;
    rs600_irq_process(rdev);   // what the boot's fences left latched
    EXPECT_EQ(rs600_irq_process(rdev), 0);
    gpu().stick(rs600::HDMI0_STATUS, rs600::HDMI0_INT_PENDING.mask(), rs600::HDMI0_INT_PENDING.mask());
    EXPECT_EQ(rs600_irq_process(rdev), 1);
    gpu().unstick(rs600::HDMI0_STATUS);
    gpu().stick(r100::GEN_INT_STATUS, r100::INT_SW_INT.mask(), r100::INT_SW_INT.mask());
    EXPECT_EQ(rs600_irq_process(rdev), 1);
    gpu().unstick(r100::GEN_INT_STATUS);
}

// Without a handler every source is turned off.
TEST_F(RS600, IrqSetWithoutAHandler)
{
    rdev->irq.crtc_vblank_int[0] = true;
    ASSERT_EQ(rs600_irq_set(rdev), 0);
    rdev->irq.installed = false;
    wreg(rdev, r100::GEN_INT_CNTL, r100::INT_SW_INT.mask());
    EXPECT_EQ(rs600_irq_set(rdev), -EINVAL);
    EXPECT_EQ(gpu().get(r100::GEN_INT_CNTL), 0u);
    rdev->irq.installed = true;
    rdev->irq.crtc_vblank_int[0] = false;
    rs600_irq_set(rdev);
}

TEST_F(RS600, VblankWaitEndsInTheNextBlank)
{
    const uint64_t before = s->m().now_ns();
    rs600_wait_for_vblank(rdev, 0);
    EXPECT_TRUE(rs600_is_in_vblank(rdev, 0));
    EXPECT_LT(s->m().now_ns() - before, 17'000'000ull) << "within one frame at 60 Hz";
    EXPECT_TRUE(rs600_is_counter_moving(rdev, 0));

    // A CRTC the chip lacks, or one that is off, is not waited for.
    const uint64_t start = s->m().now_ns();
    rs600_wait_for_vblank(rdev, 2);
    wreg_mask(rdev, avivo::CRTC_CONTROL.at(avivo::CRTC_OFFSETS[1]), crtc_regs::MASTER_EN.mask(), 0);
    rs600_wait_for_vblank(rdev, 1);
    EXPECT_EQ(s->m().now_ns(), start);
}

// ---- power hooks, bit depth ----

TEST_F(RS600, DisplayRequestsHeldAroundAPowerChange)
{
    rs600_pm_prepare(rdev);
    EXPECT_TRUE(crtc_regs::READ_REQUESTS_DISABLE.get(gpu().get(avivo::CRTC_CONTROL)));
    rs600_pm_finish(rdev);
    EXPECT_FALSE(crtc_regs::READ_REQUESTS_DISABLE.get(gpu().get(avivo::CRTC_CONTROL)));
    EXPECT_TRUE(crtc_regs::MASTER_EN.get(gpu().get(avivo::CRTC_CONTROL)));
}

// The misc word of the requested state programs the engine clock's
// controls (PLL space).
TEST_F(RS600, PowerStateMiscWord)
{
    struct misc_case {
        const char* name;
        uint32_t misc;
        uint32_t delay;
        uint32_t dividers, backbias_bits, hdp_force, drop;
    };
    constexpr uint32_t REDUCED = 1u << 8, DYNAMIC_VOLTAGE = 1u << 9, DIV2 = 1u << 23, DIV4 = 1u << 24,
                       HDP_BLOCK = 1u << 25, DROP = 1u << 2;
    const misc_case cases[] = {
        {"full speed", 0, 0, 0x11, 0, 1, 0},
        {"halved", REDUCED | DIV2, 0, 0x22, 0, 1, 0},
        {"quartered, hdp blocked", REDUCED | DIV4 | HDP_BLOCK, 0, 0x44, 0, 0, 0},
        {"reduced without divider", REDUCED, 0, 0, 0, 1, 0},
        {"dynamic voltage, no delay", DYNAMIC_VOLTAGE | DROP, 0, 0x11, 0x1, 1, 1},
        {"dynamic voltage, delay 4", DYNAMIC_VOLTAGE, 4, 0x11, 0x5 | (4 << 3), 1, 0},
    };
    vazodu_pm& pm = rdev->pm;
    ASSERT_GT(pm.num_power_states, 0);
    vazodu_power_state& ps = pm.power_state[0];
    ASSERT_GT(ps.num_clock_modes, 0u);
    const vazodu_power_state saved = ps;
    const vazodu_voltage saved_voltage = ps.clock_info[0].voltage;
    pm.requested_power_state_index = 0;
    for (const misc_case& c : cases) {
        ps.misc = c.misc;
        ps.clock_info[0].voltage = {};
        ps.clock_info[0].voltage.delay = c.delay;
        rs600_pm_misc(rdev);
        EXPECT_EQ(rs600::SCLK_REDUCED_SPEED.get(rreg_pll(rdev, rs600::PLL_SCLK_DIVIDER_CNTL)), c.dividers) << c.name;
        EXPECT_EQ(rreg_pll(rdev, rs600::PLL_DYN_BACKBIAS_CNTL) & 0x7F, c.backbias_bits & 0x7F) << c.name;
        EXPECT_EQ(rreg_pll(rdev, rs600::PLL_HDP_DYN_CNTL) & 1, c.hdp_force) << c.name;
        EXPECT_EQ(rreg_pll(rdev, rs600::PLL_VOLTAGE_DROP_CNTL) & 1, c.drop) << c.name;
    }
    ps.clock_info[0].voltage = saved_voltage;
    ps = saved;
}

// The DVI monitor takes 8 bits a colour: truncated, or dithered when the
// connector asks for it.
TEST_F(RS600, OutputBitDepth)
{
    drm_encoder* tmds = nullptr;
    for (drm_encoder* e : list_range<drm_encoder, &drm_encoder::head>(&rdev->ddev->mode_config.encoder_list))
        if (to_vazodu_encoder(e)->encoder_id == ENCODER_OBJECT_ID_INTERNAL_KLDSCP_TMDS1)
            tmds = e;
    ASSERT_NE(tmds, nullptr);
    drm_connector* connector = vazodu_get_connector_for_encoder(tmds);
    ASSERT_NE(connector, nullptr);
    ASSERT_EQ(vazodu_connector_get_monitor_bpc(connector), 8);
    rs600_program_fmt(tmds);
    EXPECT_EQ(gpu().get(avivo_out::TMDSA_BIT_DEPTH_CONTROL), 0x11u);
    to_vazodu_connector(connector)->dither = VAZODU_FMT_DITHER_ENABLE;
    rs600_program_fmt(tmds);
    EXPECT_EQ(gpu().get(avivo_out::TMDSA_BIT_DEPTH_CONTROL), 0x1100u);
    to_vazodu_connector(connector)->dither = VAZODU_FMT_DITHER_DISABLE;
}

// ---- soft reset ----

TEST_F(RS600, SoftReset)
{
    // Idle: nothing is touched.
    gpu().set(r100::RBBM_SOFT_RESET, 0);
    EXPECT_EQ(rs600_asic_reset(rdev), 0);
    EXPECT_FALSE(contains(log(), "rs600_asic_reset"));

    // A hang the pulses clear: three pulses, reported.
    sim::gpu::r100_hang_gui(gpu(), true, false);
    EXPECT_EQ(rs600_asic_reset(rdev), 0);
    const std::string after = log();
    for (const char* line : {"(rs600_asic_reset:421)", "(rs600_asic_reset:441)", "(rs600_asic_reset:449)",
                             "(rs600_asic_reset:457)", "Info rs600_asic_reset GPU reset succeed"})
        EXPECT_TRUE(contains(after, line)) << line << "\n" << after;

    // A hang that survives them is a failure.
    sim::gpu::r100_hang_gui(gpu(), true, true);
    EXPECT_EQ(rs600_asic_reset(rdev), -1);
    EXPECT_TRUE(contains(log(), "Error rs600_asic_reset failed to reset GPU"));
    sim::gpu::r100_hang_gui(gpu(), false);
}

}  // namespace
