// The CIK RLC on bonaire's model: the clear-state buffer's framing, the
// microcode each chip's RLC takes (and the images refused before it is
// touched), and the gating switches, judged by the register writes the model
// took and the buffer's words.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "asic/cik/cik.h"
#include "device/rlc.h"
#include "tests/asic/cik_fixture.h"

namespace {

using cik_test::write_trace;

constexpr uint32_t RLC_CNTL = 0xC300, RLC_UCODE_ADDR = 0xC388, RLC_UCODE_DATA = 0xC38C;
constexpr uint32_t CP_INT_CNTL_RING0 = 0xC1A8, GUI_IDLE = 0x180000;
constexpr uint32_t MC_CG_REGS[] = {0x20B8, 0x20C0, 0x20BC, 0x2478, 0x3350, 0x264C, 0x2648, 0x2650, 0x15C0};

using CikRlc = cik_test::bonaire;

// The buffer walked as the CP reads it: every packet's header counts the
// words up to the next one, and the registers land where the sections say.
TEST_F(CikRlc, ClearStateBufferFraming)
{
    struct raster_case {
        uint32_t family;
        uint32_t config, config_1;
    };
    constexpr raster_case cases[] = {
        {CHIP_BONAIRE, 0x16000012, 0}, {CHIP_HAWAII, 0x3A00161A, 0x2E}, {CHIP_KAVERI, 0, 0}, {CHIP_MULLINS, 0, 0}};
    rdev->rlc.cs_data = ci_cs_data;
    for (const raster_case& c : cases) {
        SCOPED_TRACE(c.family);
        rdev->family = c.family;
        ASSERT_EQ(cik_get_csb_size(rdev), 912u);
        std::vector<uint32_t> buf(912 + 8, 0xEEEEEEEE);
        cik_get_csb_buffer(rdev, buf.data());
        EXPECT_EQ(std::vector<uint32_t>(buf.begin() + 912, buf.end()), std::vector<uint32_t>(8, 0xEEEEEEEE))
            << "nothing past the size";
        EXPECT_EQ(std::vector<uint32_t>(buf.begin(), buf.begin() + 5),
                  (std::vector<uint32_t>{0xC0004A00, 0x20000000, 0xC0012800, 0x80000000, 0x80000000}));
        // The seven extents, each one SET_CONTEXT_REG packet.
        struct extent {
            uint32_t first, count;
        };
        constexpr extent extents[] = {{0xa000, 212}, {0xa0d6, 274}, {0xa1f5, 6}, {0xa200, 157},
                                      {0xa2a0, 2},   {0xa2a3, 1},   {0xa2a5, 233}};
        size_t at = 5;
        for (const extent& e : extents) {
            ASSERT_EQ(buf[at], 0xC0006900 | e.count << 16) << std::hex << e.first;
            EXPECT_EQ(buf[at + 1], e.first - 0xA000);
            at += 2 + e.count;
        }
        EXPECT_EQ(std::vector<uint32_t>(buf.begin() + at, buf.begin() + 912),
                  (std::vector<uint32_t>{0xC0026900, 848, c.config, c.config_1, 0xC0004A00, 0x30000000, 0xC0001200,
                                         0}));
    }
}

TEST_F(CikRlc, ClearStateTableOfAnotherKindCountsNothing)
{
    const cs_section_def other[] = {{ci_cs_data[0].section, SECT_CLEAR}, {nullptr, SECT_NONE}};
    rdev->rlc.cs_data = other;
    EXPECT_EQ(cik_get_csb_size(rdev), 0u);
    std::vector<uint32_t> buf(16, 0xEEEEEEEE);
    cik_get_csb_buffer(rdev, buf.data());
    EXPECT_EQ(buf, std::vector<uint32_t>(16, 0xEEEEEEEE));
    rdev->rlc.cs_data = nullptr;
    EXPECT_EQ(cik_get_csb_size(rdev), 0u);
}

TEST_F(CikRlc, ResumeUploadsEachChipsImage)
{
    constexpr uint32_t VERSION = 0x77;
    auto versioned = cik_test::new_format_image(700, 3);
    std::memcpy(versioned->bytes.data() + 16, &VERSION, 4);
    struct image_case {
        const char* what;
        uint32_t family;
        bool new_fw;
        std::unique_ptr<cik_test::image> im;
        uint32_t version;
    };
    image_case cases[] = {
        {"BONAIRE legacy", CHIP_BONAIRE, false, cik_test::legacy_image(2048, 1), 0},
        {"KAVERI legacy", CHIP_KAVERI, false, cik_test::legacy_image(2560, 2), 0},
        {"new format", CHIP_BONAIRE, true, std::move(versioned), VERSION},
    };
    for (image_case& c : cases) {
        SCOPED_TRACE(c.what);
        write_trace t(b.gpu(), {RLC_UCODE_ADDR, RLC_UCODE_DATA, RLC_CNTL});
        rdev->family = c.family;
        rdev->new_fw = c.new_fw;
        rdev->rlc_fw = c.im->get();
        ASSERT_EQ(cik_rlc_resume(rdev), 0);
        EXPECT_EQ(t.to(RLC_UCODE_DATA), c.im->words);
        EXPECT_EQ(t.to(RLC_UCODE_ADDR), (std::vector<uint32_t>{0, c.version}));
        EXPECT_EQ(t.to(RLC_CNTL).front(), 0u) << "stopped first";
        EXPECT_EQ(t.writes.back(), (cik_test::write{RLC_CNTL, 1})) << "started last";
        EXPECT_EQ(reg(CP_INT_CNTL_RING0) & GUI_IDLE, GUI_IDLE);
    }
}

// An RLC image shorter than what the chip uploads is refused before the RLC
// is stopped: KAVERI's 2,560 words are never read from a 2,048-word image.
TEST_F(CikRlc, RefusesShortImagesBeforeTouchingTheRlc)
{
    struct refusal {
        const char* what;
        uint32_t family;
        bool new_fw;
        std::unique_ptr<cik_test::image> im;
    };
    refusal cases[] = {
        {"no image", CHIP_BONAIRE, false, nullptr},
        {"KAVERI with a discrete chip's length", CHIP_KAVERI, false, cik_test::legacy_image(2048, 4)},
        {"BONAIRE a word short", CHIP_BONAIRE, false, cik_test::legacy_image(2047, 5)},
        {"payload past the end", CHIP_BONAIRE, true, cik_test::new_format_image(16, 6, 0x100 + 4)},
    };
    for (refusal& c : cases) {
        SCOPED_TRACE(c.what);
        write_trace t(b.gpu(), {RLC_UCODE_ADDR, RLC_UCODE_DATA, RLC_CNTL, CP_INT_CNTL_RING0});
        rdev->family = c.family;
        rdev->new_fw = c.new_fw;
        rdev->rlc_fw = c.im ? c.im->get() : nullptr;
        EXPECT_EQ(cik_rlc_resume(rdev), -22);
        EXPECT_TRUE(t.writes.empty()) << t.writes.size() << " writes";
    }
}

TEST_F(CikRlc, HaltingAStoppedRlcWritesNothing)
{
    b.gpu().set(reg32{RLC_CNTL}, 0x10);
    write_trace t(b.gpu(), {RLC_CNTL});
    EXPECT_EQ(cik_halt_rlc(rdev), 0x10u);
    EXPECT_TRUE(t.writes.empty());
}

// Memory-controller gating: bit 18 follows cg bit 9, bit 19 cg bit 8, and
// only on discrete chips; the integrated chips' memory controller is the
// system's.
TEST_F(CikRlc, MemoryControllerGatingOnDiscreteChipsOnly)
{
    struct mc_case {
        const char* what;
        bool igp;
        uint32_t cg_flags;
        bool enable;
        uint32_t bits;   // expected in every register, of 0xC0000
    };
    constexpr mc_case cases[] = {
        {"discrete, both", false, 0x300, true, 0xC0000},
        {"discrete, gating only", false, 0x200, true, 0x40000},
        {"discrete, light sleep only", false, 0x100, true, 0x80000},
        {"discrete, off", false, 0x300, false, 0},
        {"integrated", true, 0x300, true, 0x12345},   // untouched
    };
    for (const mc_case& c : cases) {
        SCOPED_TRACE(c.what);
        for (uint32_t r : MC_CG_REGS)
            b.gpu().set(reg32{r}, c.igp ? 0x12345 : 0x12345 & ~0xC0000u);
        rdev->flags = c.igp ? rdev->flags | VAZODU_IS_IGP : rdev->flags & ~VAZODU_IS_IGP;
        rdev->cg_flags = c.cg_flags;
        write_trace t(b.gpu(), std::initializer_list<uint32_t>{0x20B8, 0x20C0, 0x20BC, 0x2478, 0x3350, 0x264C,
                                                               0x2648, 0x2650, 0x15C0});
        cik_update_cg(rdev, CIK_CG_BLOCK_MC, c.enable);
        for (uint32_t r : MC_CG_REGS)
            EXPECT_EQ(reg(r) & (c.igp ? 0xFFFFFFFF : 0xC0000), c.bits) << std::hex << r;
        if (c.igp)
            EXPECT_TRUE(t.writes.empty());
    }
}

}  // namespace
