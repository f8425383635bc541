// The Southern Islands boards booted with their own code: the GPU comes up
// accelerated (built-in legacy images, fences on rings 0 to 5 or 0 to 4,
// rings tested, the memory sequencer trained), the console lights a monitor
// while hainan has no display engine at all (oland two CRTCs), and
// velmor-sim ends with the display registered. VERDE alone power-gates its
// DMA engines and keeps compute units always on.
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "tests/boot/error_lines.h"
#include "asic/si/regs.h"
#include "asic/si/si.h"
#include "device/vazodu.h"
#include "display/crtc_regs.h"
#include "framework/drm/core/drm_device.h"
#include "tests/run_command.h"
#include "tools/runner/session.h"
#include "tests/boot/model_records.h"
#include "sim/gpu/si/knobs.h"

namespace {

using runner::session;

struct board_case {
    const char* board;
    const char* chip;
    int last_fenced_ring;
    const char* monitor;   // the output the console lights, NULL: no display
    uint32_t crtcs;
    uint32_t ls2_exit;     // the PHYs' LS2 exit time, as ASPM leaves it
    uint32_t tile_mode7;   // the two-engine or the one-engine table's, split by the 2 KiB rows
};

const board_case BOARDS[] = {
    {"tahiti", "TAHITI", 5, "dp", 6, 0, 0x00362A92},    {"hainan", "HAINAN", 4, nullptr, 0, 5, 0x003A2112},
    {"pitcairn", "PITCAIRN", 5, "dp", 6, 0, 0x00362A92}, {"verde", "VERDE", 5, "dp", 6, 0, 0x003A2912},
    {"oland", "OLAND", 5, "dp", 2, 5, 0x003A2112},
};

constexpr const char* FORBIDDEN[] = {
    "disabling GPU acceleration", "test failed",          "failed testing IB",     "IH init failed",
    "Failed to init rlc BOs",     "writing more dwords",  "failed initializing UVD", "GPU fault detected",
    "GPU lockup",                 "Failed to load",       "MC ucode required",     "vm manager initialization failed",
};

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// The memory controller's power-gating state machine: no SI chip's rows for
// it are known, so no boot writes its data or configuration register.
constexpr uint32_t PGFSM_WRITE = 0x353C, PGFSM_CONFIG = 0x3538;

void expect_accelerated_boot(const board_case& c)
{
    session s(*sim::boards::find_board(c.board));
    std::vector<std::pair<uint32_t, uint32_t>> pgfsm;
    for (uint32_t reg : {PGFSM_WRITE, PGFSM_CONFIG})
        s.gpu().regs().on_write(reg32{reg}, [&s, &pgfsm, reg](uint32_t v) {
            pgfsm.emplace_back(reg, v);
            s.gpu().regs().set(reg32{reg}, v);
        });
    ASSERT_NE(s.load("-l /boot.log -m 1024x768"), 0u) << s.board_text() << s.log_text();
    const std::string log = s.board_text() + s.log_text();
    EXPECT_TRUE(pgfsm.empty()) << pgfsm.size() << " writes, the first 0x" << std::hex << pgfsm[0].first << " = 0x"
                               << pgfsm[0].second;
    // VERDE alone has such an init, and says once that it is left off.
    const std::string left_off = "power gating init left off: no register sequences for this chip\n";
    const bool verde = c.chip == std::string("VERDE");
    EXPECT_EQ(contains(log, left_off), verde) << log;
    EXPECT_EQ(log.find(left_off), log.rfind(left_off)) << "once";
    EXPECT_TRUE(s.display_registered());
    EXPECT_EQ(error_lines(log), "");
    for (const char* kind : {"pfp", "me", "ce", "rlc", "mc2"}) {
        const std::string line = "using built-in firmware vazodu/" + std::string(c.chip) + "_" + kind + ".bin";
        EXPECT_TRUE(contains(log, line)) << line << log;
    }
    for (int ring = 0; ring <= 5; ++ring) {
        const bool fenced = contains(log, "fence driver on ring " + std::to_string(ring) + " use gpu addr");
        EXPECT_EQ(fenced, ring <= c.last_fenced_ring) << ring << log;
    }
    for (const char* bad : FORBIDDEN)
        EXPECT_FALSE(contains(log, bad)) << bad << "\n" << log;

    vazodu_device* rdev = vazodu_get_device(display_drm_device);
    ASSERT_NE(rdev, nullptr);
    EXPECT_TRUE(rdev->accel_working);
    for (uint32_t ring : {VAZODU_RING_GFX, VAZODU_RING_DMA, VAZODU_RING_DMA1})
        EXPECT_TRUE(rdev->ring[ring].ready) << ring;
    EXPECT_TRUE(rdev->vm_manager.enabled);
    EXPECT_EQ(rdev->vm_manager.nvm, 16u);
    EXPECT_FALSE(rdev->new_fw);
    // What the model did: the sequencer runs its trained program, the GART
    // context is on over the GTT, the engine took its address configuration.
    EXPECT_TRUE(si::MC_SEQ_RUN.get(s.gpu().read(si::MC_SEQ_SUP_CNTL)));
    EXPECT_EQ(s.gpu().read(si::VM_CONTEXT0_PAGE_TABLE_START_ADDR), uint32_t(rdev->mc.gtt_start >> 12));
    EXPECT_EQ(s.gpu().read(si::GB_ADDR_CONFIG), rdev->si.gb_addr_config);
    EXPECT_GT(rdev->si.active_cus, 0u);
    expect_model_clean(s.gpu());
    if (c.monitor)
        EXPECT_EQ(s.gpu().monitor_signal(c.monitor), "1024x768@60 " + std::string(c.monitor) + " crtc 0");
    EXPECT_EQ(rdev->num_crtc, c.crtcs);
    EXPECT_EQ(s.gpu().read(reg32{0x9910 + 4 * 7}), c.tile_mode7);
    // A chip with fewer CRTCs has no blocks for the others: nothing of
    // theirs is written.
    for (uint32_t n = c.crtcs; c.crtcs && n < dce4::MAX_CRTCS; ++n)
        for (uint32_t reg = 0x6800 + dce4::CRTC_OFFSETS[n]; reg < 0x7000 + dce4::CRTC_OFFSETS[n]; reg += 4)
            EXPECT_EQ(s.gpu().get(reg32{reg}), 0u) << "CRTC " << n << " register 0x" << std::hex << reg;
    for (sim::gpu::space phy : {sim::gpu::space::pif_phy0, sim::gpu::space::pif_phy1}) {
        EXPECT_EQ(s.gpu().get(phy, si::PIF_PAIRING) >> 17 & 7, c.ls2_exit);
        for (uint32_t reg : {si::PB_PWRDOWN_0, si::PB_PWRDOWN_1})
            EXPECT_EQ(s.gpu().get(phy, reg) & 0x1F80, 0x1F80u) << reg;
    }
    // Power gating is VERDE's alone: its DMA engines gated while idle (and
    // fenced above, so the gating controller came up first).
    const bool gating = c.chip == std::string("VERDE");
    EXPECT_EQ(si::DMA_PG_EN.get(s.gpu().read(si::DMA_PG)), gating);
    EXPECT_EQ(rdev->rlc.reg_list != nullptr, gating);
}

// velmor-sim, as a user runs it, exits 0 with the display registered.
void expect_velmor_sim_registers(const board_case& c)
{
    const std::string binary = VELMOR_BINARY_DIR "/bin/velmor-sim";
    if (access(binary.c_str(), X_OK) != 0)
        return;   // velmor-sim is not built
    int status = -1;
    const std::string out = run_command(VELMOR_SOURCE_DIR "/cmake/run " + binary + " --board " + c.board
                                            + " --cmdline '-l /log.txt -m 1024x768'",
                                        &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_TRUE(out.ends_with("DISPLAY registered\n")) << out;
    for (int ring = 0; ring <= c.last_fenced_ring; ++ring)
        EXPECT_TRUE(contains(out, "fence driver on ring " + std::to_string(ring) + " use gpu addr")) << ring << out;
    if (c.monitor)
        EXPECT_TRUE(contains(out, "monitor " + std::string(c.monitor) + ": 1024x768@60 ")) << out;
    for (const char* bad : FORBIDDEN)
        EXPECT_FALSE(contains(out, bad)) << bad << "\n" << out;
}

TEST(TahitiBoot, ComesUpWithAcceleration) { expect_accelerated_boot(BOARDS[0]); }
TEST(TahitiBoot, VelmorSimRegistersTheDisplay) { expect_velmor_sim_registers(BOARDS[0]); }
TEST(HainanBoot, ComesUpWithAcceleration) { expect_accelerated_boot(BOARDS[1]); }
TEST(HainanBoot, VelmorSimRegistersTheDisplay) { expect_velmor_sim_registers(BOARDS[1]); }
TEST(PitcairnBoot, ComesUpWithAcceleration) { expect_accelerated_boot(BOARDS[2]); }
TEST(PitcairnBoot, VelmorSimRegistersTheDisplay) { expect_velmor_sim_registers(BOARDS[2]); }
TEST(VerdeBoot, ComesUpWithAcceleration) { expect_accelerated_boot(BOARDS[3]); }
TEST(VerdeBoot, VelmorSimRegistersTheDisplay) { expect_velmor_sim_registers(BOARDS[3]); }
TEST(OlandBoot, ComesUpWithAcceleration) { expect_accelerated_boot(BOARDS[4]); }
TEST(OlandBoot, VelmorSimRegistersTheDisplay) { expect_velmor_sim_registers(BOARDS[4]); }

// VERDE's always-on compute units: the lowest two active units of each
// shader array stay powered (engine at bit 16, array at bit 8), and the
// RLC is told how many units are active in all; units fused off are
// neither. Its save/restore list went to the RLC.
TEST(VerdeBoot, AlwaysOnUnitsFollowTheFuses)
{
    struct fuse_case {
        const char* what;
        uint32_t disabled_cus[2];   // per array of the one engine
        uint32_t ao_mask, active;
    };
    // VERDE: one engine, two arrays of five units.
    const fuse_case cases[] = {
        {"no fuses", {0, 0}, 0x0303, 10},
        {"units 0 and 2 of array 0, unit 4 of array 1", {0x5, 0x10}, 0x030A, 7},
    };
    for (const fuse_case& c : cases) {
        SCOPED_TRACE(c.what);
        session s(*sim::boards::find_board("verde"));
        for (uint32_t sh = 0; sh < 2; ++sh)
            sim::gpu::set_si_harvest(s.gpu(), 0, sh, 0, c.disabled_cus[sh]);
        ASSERT_NE(s.load("-l /boot.log"), 0u) << s.log_text();
        vazodu_device* rdev = vazodu_get_device(display_drm_device);
        ASSERT_NE(rdev, nullptr);
        EXPECT_TRUE(rdev->accel_working) << s.log_text();
        EXPECT_EQ(rdev->si.active_cus, c.active);
        EXPECT_EQ(s.gpu().read(si::RLC_PG_AO_CU_MASK), c.ao_mask);
        EXPECT_EQ(si::MAX_PU_CU.get(s.gpu().read(si::RLC_MAX_PG_CU)), c.active);
        // The list lies in VRAM where the RLC's save/restore base points.
        ASSERT_EQ(rdev->rlc.reg_list_size, 218u);
        const uint64_t base = uint64_t(s.gpu().read(si::RLC_SAVE_AND_RESTORE_BASE)) << 8;
        ASSERT_EQ(base, rdev->rlc.save_restore_gpu_addr);
        ASSERT_LE(base - rdev->mc.vram_start + 218 * 4, s.gpu().vram_bytes());
        const auto* list = reinterpret_cast<const uint32_t*>(s.gpu().vram() + (base - rdev->mc.vram_start));
        for (uint32_t i = 0; i < rdev->rlc.reg_list_size; ++i)
            ASSERT_EQ(list[i], rdev->rlc.reg_list[i]) << i;
        EXPECT_EQ(list[0], 0x8000263Du);
        EXPECT_EQ(list[32], 3u) << "the word between the two runs";
        EXPECT_EQ(list[217], 0u);
        expect_model_clean(s.gpu());
    }
}

}  // namespace
