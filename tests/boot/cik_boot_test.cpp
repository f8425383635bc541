// The Sea Islands boards booted with their own code: the GPU comes up
// accelerated (the discrete chips on their built-in new-format sets, whose
// MC image brings the sequencer's I/O set-up with its program; the
// integrated ones on legacy images; fences on rings 0 to 7, every ring
// tested), the console lights a monitor, and velmor-sim ends with the
// display registered. Over legacy images a discrete chip's sequencer
// program is left unloaded, with one line, and the board still comes up. A
// start-up that fails only turns acceleration off; a video engine that
// cannot be set up only leaves its ring out.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <unistd.h>

#include "tests/boot/error_lines.h"
#include "asic/cik/cik.h"
#include "asic/cik/regs.h"
#include "asic/si/regs.h"
#include "device/vazodu.h"
#include "display/crtc_regs.h"
#include "framework/drm/core/drm_device.h"
#include "host/lib/byte_reader.h"
#include "sim/gpu/cik/power.h"
#include "sim/gpu/evergreen/knobs.h"
#include "tests/asic/firmware_patch.h"
#include "tests/run_command.h"
#include "tools/runner/session.h"
#include "tests/boot/model_records.h"

namespace {

using runner::session;

struct board_case {
    const char* board;
    const char* chip;
    bool discrete;         // takes an MC program (and an SMC image)
    const char* monitor;   // the output the console lights
    const char* signal;    // and what it carries
    uint32_t crtcs;
    uint32_t gfx_nop;      // the graphics ring's filler over the built-in images
    uint32_t tile_mode0;   // by the chip's pipe count; 0: its table is not given
};

const board_case BONAIRE{"bonaire", "BONAIRE", true, "edp", "dp", 6, 0xFFFF1000, 0x00800150};
const board_case KAVERI{"kaveri", "KAVERI", false, "dp", "dp", 4, 0xFFFF1000, 0};
const board_case KABINI{"kabini", "KABINI", false, "dp", "dp", 2, 0xFFFF1000, 0x00800010};
const board_case HAWAII{"hawaii", "HAWAII", true, "dp", "dp", 6, 0xFFFF1000, 0x00800550};
const board_case MULLINS{"mullins", "MULLINS", false, "edp", "dp", 2, 0xFFFF1000, 0x00800010};

constexpr int LAST_RING = 7;   // UVD on 5, VCE on 6 and 7

constexpr const char* FORBIDDEN[] = {
    "disabling GPU acceleration", "test failed",           "failed testing IB",       "IH init failed",
    "Failed to init rlc BOs",     "Failed to init MEC BOs", "failed initializing UVD", "GPU fault detected",
    "Illegal register access",    "GPU lockup",             "Failed to load",          "MC ucode required",
    "vm manager initialization failed", "mixing new and old firmware",
};

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

std::string lower(std::string s)
{
    for (char& ch : s)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return s;
}

// The discrete chips' new-format set (unless `legacy`), the integrated
// chips' legacy images without MC and SMC.
void expect_firmware_lines(const board_case& c, const std::string& log, bool legacy = false)
{
    const bool new_form = c.discrete && !legacy;
    for (const char* kind : {"pfp", "me", "ce", "mec", "rlc", "sdma", "mc", "smc"}) {
        const std::string k = kind;
        const std::string name = new_form ? lower(c.chip) + "_" + k : c.chip + ("_" + (k == "mc" ? "mc2" : k));
        const std::string line = "using built-in firmware vazodu/" + name + ".bin";
        const bool wanted = c.discrete || (k != "mc" && k != "smc");
        EXPECT_EQ(contains(log, line), wanted) << line << log;
        if (new_form)
            EXPECT_FALSE(contains(log, "vazodu/" + std::string(c.chip) + "_" + k + ".bin")) << "no mixing\n" << log;
    }
    EXPECT_FALSE(contains(log, "_mec2.bin")) << "only KAVERI has a second MEC image\n" << log;
}

constexpr uint32_t IO_DEBUG_INDICES = 0x100;
const uint32_t TRAINED = si::MC_SEQ_TRAIN_DONE_D0.mask() | si::MC_SEQ_TRAIN_DONE_D1.mask();
const char* const SEQUENCER_SKIPPED =
    "Info cik_mc_load_microcode memory sequencer program not loaded: the legacy MC image's I/O set-up is unknown "
    "for this chip\n";

// What the model's sequencer holds: every I/O-debug pair of the new-format
// MC image, its program trained.
void expect_sequencer_loaded(runner::session& s, const vazodu_device* rdev)
{
    const sim::gpu::cik_power* power = s.gpu().find_part<sim::gpu::cik_power>();
    ASSERT_NE(power, nullptr);
    ASSERT_NE(rdev->mc_fw, nullptr);
    const byte_reader image(rdev->mc_fw->data, rdev->mc_fw->size);
    const uint32_t io_size = image.le32(32), io_offset = image.le32(36);
    ASSERT_TRUE(image.ok());
    ASSERT_GT(io_size, 0u);
    for (uint32_t at = io_offset; at < io_offset + io_size; at += 8)
        EXPECT_EQ(power->io_debug_word(image.le32(at)), image.le32(at + 4)) << "index 0x" << std::hex << image.le32(at);
    EXPECT_EQ(s.gpu().read(si::MC_SEQ_TRAIN_WAKEUP_CNTL) & TRAINED, TRAINED) << "the program trained";
}

void expect_accelerated_boot(const board_case& c)
{
    session s(*sim::boards::find_board(c.board));
    ASSERT_NE(s.load("-l /boot.log -m 1024x768"), 0u) << s.board_text() << s.log_text();
    const std::string log = s.board_text() + s.log_text();
    EXPECT_TRUE(s.display_registered());
    EXPECT_EQ(error_lines(log), "");
    expect_firmware_lines(c, log);
    for (int ring = 0; ring <= LAST_RING; ++ring)
        EXPECT_TRUE(contains(log, "fence driver on ring " + std::to_string(ring) + " use gpu addr")) << ring << log;
    for (const char* bad : FORBIDDEN)
        EXPECT_FALSE(contains(log, bad)) << bad << "\n" << log;

    vazodu_device* rdev = vazodu_get_device(display_drm_device);
    ASSERT_NE(rdev, nullptr);
    EXPECT_TRUE(rdev->accel_working);
    for (uint32_t ring = 0; ring <= LAST_RING; ++ring)
        EXPECT_TRUE(rdev->ring[ring].ready) << ring;
    EXPECT_EQ(rdev->new_fw, c.discrete);
    EXPECT_TRUE(rdev->vm_manager.enabled);
    // The compute rings run on MEC 1, pipe 0, queues 0 and 1, each kicked
    // through a doorbell of its own.
    const vazodu_ring& cp1 = rdev->ring[VAZODU_RING_CP1];
    const vazodu_ring& cp2 = rdev->ring[VAZODU_RING_CP2];
    EXPECT_EQ(cp1.me, 1u);
    EXPECT_EQ(cp1.queue, 0u);
    EXPECT_EQ(cp2.queue, 1u);
    EXPECT_EQ(cp1.wptr_offs, 3328u);
    EXPECT_EQ(cp2.wptr_offs, 3584u);
    EXPECT_NE(cp1.doorbell_index, cp2.doorbell_index);
    EXPECT_EQ(rdev->ring[VAZODU_RING_GFX].nop, c.gfx_nop);
    EXPECT_EQ(rdev->num_crtc, c.crtcs);
    // Nothing of the CRTCs a chip does not have is written.
    for (uint32_t n = c.crtcs; n < dce4::MAX_CRTCS; ++n)
        for (uint32_t reg = 0x6800 + dce4::CRTC_OFFSETS[n]; reg < 0x7000 + dce4::CRTC_OFFSETS[n]; reg += 4)
            EXPECT_EQ(s.gpu().get(reg32{reg}), 0u) << "CRTC " << n << " register 0x" << std::hex << reg;
    if (c.tile_mode0)
        EXPECT_EQ(s.gpu().read(cik::GB_TILE_MODE0), c.tile_mode0);
    // What the model did: the GART context is on over the GTT, the engine
    // took its address configuration, and a discrete chip's sequencer runs
    // its program.
    EXPECT_EQ(s.gpu().read(si::VM_CONTEXT0_PAGE_TABLE_START_ADDR), uint32_t(rdev->mc.gtt_start >> 12));
    EXPECT_EQ(s.gpu().read(cik::GB_ADDR_CONFIG), rdev->si.gb_addr_config);
    EXPECT_EQ(si::MC_SEQ_RUN.get(s.gpu().read(si::MC_SEQ_SUP_CNTL)) != 0, c.discrete);
    if (c.discrete)
        expect_sequencer_loaded(s, rdev);
    EXPECT_FALSE(contains(log, SEQUENCER_SKIPPED)) << log;
    expect_model_clean(s.gpu());
    EXPECT_EQ(s.gpu().monitor_signal(c.monitor), "1024x768@60 " + std::string(c.signal) + " crtc 0");
}

// velmor-sim, as a user runs it, exits 0 with the display registered.
void expect_velmor_sim_registers(const board_case& c)
{
    const std::string binary = VELMOR_BINARY_DIR "/bin/velmor-sim";
    if (access(binary.c_str(), X_OK) != 0)
        GTEST_SKIP() << "velmor-sim is not built";
    int status = -1;
    const std::string out = run_command(VELMOR_SOURCE_DIR "/cmake/run " + binary + " --board " + c.board
                                            + " --cmdline '-l /log.txt -m 1024x768'",
                                        &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_TRUE(out.ends_with("DISPLAY registered\n")) << out;
    expect_firmware_lines(c, out);
    for (int ring = 0; ring <= LAST_RING; ++ring)
        EXPECT_TRUE(contains(out, "fence driver on ring " + std::to_string(ring) + " use gpu addr")) << ring << out;
    EXPECT_TRUE(contains(out, "monitor " + std::string(c.monitor) + ": 1024x768@60 ")) << out;
    for (const char* bad : FORBIDDEN)
        EXPECT_FALSE(contains(out, bad)) << bad << "\n" << out;
}

// A start-up failing part way (BONAIRE's memory never trains; KAVERI's
// graphics ring never runs) is reported once, torn down, and the load ends
// with the display registered and acceleration off: no ring ready, the
// interrupt ring and the GART context off in the model.
TEST(CikBringUp, FailedStartUpOnlyTurnsAccelerationOff)
{
    struct failure_case {
        const char* board;
        void (*arm)(sim::gpu::device& d);
        const char* reported;
    };
    const failure_case cases[] = {
        {"bonaire", [](sim::gpu::device& d) { sim::gpu::set_mc_never_trains(d, true); },
         "DRM Error Failed to load MC firmware!\n"},
        {"kaveri", [](sim::gpu::device& d) { d.stall("gfx", true); }, "test failed"},
    };
    for (const failure_case& c : cases) {
        SCOPED_TRACE(c.board);
        session s(*sim::boards::find_board(c.board));
        c.arm(s.gpu());
        ASSERT_NE(s.load("-l /boot.log -m 1024x768"), 0u) << s.log_text();
        const std::string log = s.log_text();
        EXPECT_TRUE(contains(log, c.reported)) << log;
        EXPECT_TRUE(contains(log, "Error cik_init disabling GPU acceleration\n")) << log;
        EXPECT_EQ(log.find("disabling GPU acceleration"), log.rfind("disabling GPU acceleration")) << log;
        EXPECT_TRUE(s.display_registered());
        vazodu_device* rdev = vazodu_get_device(display_drm_device);
        ASSERT_NE(rdev, nullptr);
        EXPECT_FALSE(rdev->accel_working);
        for (uint32_t ring = 0; ring <= LAST_RING; ++ring)
            EXPECT_FALSE(rdev->ring[ring].ready) << ring;
        EXPECT_FALSE(rdev->ih.enabled);
        EXPECT_EQ(s.gpu().read(si::VM_CONTEXT0_CNTL) & 1, 0u);
    }
}

// Over legacy images the discrete chips leave the sequencer's program
// unloaded, with the one line and no error, and come up all the same:
// nothing reached the model's I/O-debug words or program port, HAWAII's
// graphics ring takes the legacy filler.
TEST(CikBringUp, LegacyImagesLeaveTheSequencerProgramUnloaded)
{
    struct legacy_case {
        const board_case& c;
        uint32_t gfx_nop;
    };
    for (const legacy_case& l : {legacy_case{BONAIRE, 0xFFFF1000}, legacy_case{HAWAII, 0x80000000}}) {
        SCOPED_TRACE(l.c.board);
        const evergreen_test::legacy_sets legacy;
        session s(*sim::boards::find_board(l.c.board));
        ASSERT_NE(s.load("-l /boot.log -m 1024x768"), 0u) << s.log_text();
        const std::string log = s.board_text() + s.log_text();
        expect_firmware_lines(l.c, log, true);
        EXPECT_EQ(error_lines(log), "");
        EXPECT_NE(log.find(SEQUENCER_SKIPPED), std::string::npos) << log;
        EXPECT_EQ(log.find(SEQUENCER_SKIPPED), log.rfind(SEQUENCER_SKIPPED)) << "one line\n" << log;
        vazodu_device* rdev = vazodu_get_device(display_drm_device);
        ASSERT_NE(rdev, nullptr);
        EXPECT_FALSE(rdev->new_fw);
        EXPECT_TRUE(rdev->accel_working) << log;
        EXPECT_EQ(rdev->ring[VAZODU_RING_GFX].nop, l.gfx_nop);
        const sim::gpu::cik_power* power = s.gpu().find_part<sim::gpu::cik_power>();
        ASSERT_NE(power, nullptr);
        // The memory table's patch of word 3 is the only I/O-debug write.
        for (uint32_t index = 0; index < IO_DEBUG_INDICES; ++index)
            if (index != 3)
                EXPECT_EQ(power->io_debug_word(index), 0u) << "index 0x" << std::hex << index;
        EXPECT_EQ(si::MC_SEQ_RUN.get(s.gpu().read(si::MC_SEQ_SUP_CNTL)), 0u);
        EXPECT_EQ(s.gpu().read(si::MC_SEQ_TRAIN_WAKEUP_CNTL) & TRAINED, 0u);
        expect_model_clean(s.gpu());
    }
}

// Without its firmware the decoder's ring 5 is never sized: no fence on it,
// no start, no failure line; everything else comes up.
TEST(CikBringUp, MissingUvdImageLeavesRingFiveOut)
{
    evergreen_test::table_patch uvd("vazodu/BONAIRE_uvd.bin");
    uvd.hide();
    session s(*sim::boards::find_board("bonaire"));
    ASSERT_NE(s.load("-l /boot.log -m 1024x768"), 0u) << s.log_text();
    const std::string log = s.log_text();
    vazodu_device* rdev = vazodu_get_device(display_drm_device);
    ASSERT_NE(rdev, nullptr);
    EXPECT_TRUE(rdev->accel_working) << log;
    EXPECT_EQ(rdev->ring[VAZODU_RING_UVD].ring_size, 0u);
    EXPECT_FALSE(rdev->ring[VAZODU_RING_UVD].ready);
    EXPECT_FALSE(contains(log, "fence driver on ring 5 ")) << log;
    EXPECT_FALSE(contains(log, "UVD")) << log;
    for (uint32_t ring : {0u, 1u, 2u, 3u, 4u, 6u, 7u})
        EXPECT_TRUE(rdev->ring[ring].ready) << ring;
}

TEST(BonaireBoot, ComesUpWithAcceleration) { expect_accelerated_boot(BONAIRE); }
TEST(BonaireBoot, VelmorSimRegistersTheDisplay) { expect_velmor_sim_registers(BONAIRE); }
TEST(KaveriBoot, ComesUpWithAcceleration) { expect_accelerated_boot(KAVERI); }
TEST(KaveriBoot, VelmorSimRegistersTheDisplay) { expect_velmor_sim_registers(KAVERI); }
TEST(KabiniBoot, ComesUpWithAcceleration) { expect_accelerated_boot(KABINI); }
TEST(KabiniBoot, VelmorSimRegistersTheDisplay) { expect_velmor_sim_registers(KABINI); }
TEST(HawaiiBoot, ComesUpWithAcceleration) { expect_accelerated_boot(HAWAII); }
TEST(HawaiiBoot, VelmorSimRegistersTheDisplay) { expect_velmor_sim_registers(HAWAII); }
TEST(MullinsBoot, ComesUpWithAcceleration) { expect_accelerated_boot(MULLINS); }
TEST(MullinsBoot, VelmorSimRegistersTheDisplay) { expect_velmor_sim_registers(MULLINS); }

}  // namespace
