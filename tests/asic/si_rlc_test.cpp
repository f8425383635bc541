// The SI RLC on tahiti's model: the microcode words it takes (and the images
// refused before it is touched), the gating each chip's support words turn
// on, VERDE's power gating over fused compute units, and the clear-state
// buffer as the CP executes it.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "asic/si/si.h"
#include "device/ring.h"
#include "device/rlc.h"
#include "sim/gpu/si/knobs.h"
#include "tests/asic/si_fixture.h"

namespace {

using si_test::write_trace;

constexpr uint32_t RLC_CNTL = 0xC300, RLC_UCODE_ADDR = 0xC32C, RLC_UCODE_DATA = 0xC330, GRBM_SOFT_RESET = 0x8020;
constexpr uint32_t RLC_STAT = 0xC34C, CP_INT_CNTL_RING0 = 0xC1A8;

class SiRlc : public si_test::tahiti {
protected:
    void SetUp() override
    {
        si_test::tahiti::SetUp();
        if (!rdev)
            return;
        rdev->rlc.save_restore_gpu_addr = 0x12345600;
        rdev->rlc.clear_state_gpu_addr = 0x789ABC00;
    }
};

TEST_F(SiRlc, ResumeUploadsEachImageForm)
{
    struct image_case {
        const char* what;
        std::unique_ptr<si_test::image> im;
        bool new_fw;
    };
    image_case cases[] = {
        {"legacy", si_test::builtin_image("vazodu/TAHITI_rlc.bin", false), false},
        {"new format", si_test::builtin_image("vazodu/TAHITI_rlc.bin", true), true},
    };
    for (image_case& c : cases) {
        SCOPED_TRACE(c.what);
        write_trace t(b.gpu(), {RLC_UCODE_ADDR, RLC_UCODE_DATA, RLC_CNTL});
        rdev->rlc_fw = c.im->get();
        rdev->new_fw = c.new_fw;
        ASSERT_EQ(si_rlc_resume(rdev), 0);
        EXPECT_EQ(t.to(RLC_UCODE_DATA), c.im->words);
        const std::vector<uint32_t> addresses = t.to(RLC_UCODE_ADDR);
        ASSERT_EQ(addresses.size(), c.im->words.size() + 1);
        EXPECT_EQ(addresses.back(), 0u) << "the port is left at word 0";
        EXPECT_EQ(addresses[c.im->words.size() - 1], c.im->words.size() - 1);
        EXPECT_EQ(t.to(RLC_CNTL).back(), 1u) << "started last";
        EXPECT_EQ(reg(CP_INT_CNTL_RING0) & 0x180000, 0x180000u) << "GUI-idle interrupt back on";
        EXPECT_EQ(b.gpu().read(reg32{RLC_STAT}) & 0xF, 6u) << "the RLC runs the image it took, idle";
    }
}

// An image that cannot give every word it should is refused before the RLC
// is stopped: nothing past a short image is read or uploaded.
TEST_F(SiRlc, RefusesImagesBeforeTouchingTheRlc)
{
    struct refusal {
        const char* what;
        std::unique_ptr<si_test::image> im;
        bool new_fw;
    };
    auto cut = si_test::new_format_image(16, 3);
    cut->bytes.resize(20);
    refusal cases[] = {
        {"no image", nullptr, false},
        {"legacy, a word short", si_test::legacy_image(2047, 4), false},
        {"payload past the end", si_test::new_format_image(16, 5, 0x100 + 4), true},
        {"payload size past the end", si_test::new_format_image(16, 6, 0, 16 * 4 + 4), true},
        {"header cut short", std::move(cut), true},
    };
    for (refusal& c : cases) {
        SCOPED_TRACE(c.what);
        write_trace t(b.gpu(), {RLC_CNTL, RLC_UCODE_ADDR, RLC_UCODE_DATA, GRBM_SOFT_RESET, CP_INT_CNTL_RING0});
        rdev->rlc_fw = c.im ? c.im->get() : nullptr;
        rdev->new_fw = c.new_fw;
        EXPECT_EQ(si_rlc_resume(rdev), -22);
        EXPECT_TRUE(t.writes.empty()) << t.writes.size() << " writes, first to " << std::hex << t.writes[0].first;
    }
}

// What the start leaves in the gating registers, by the chip's support
// words; VERDE alone power-gates, over two arrays whose compute unit 0 is
// fused off.
TEST_F(SiRlc, GatingFollowsTheChipsSupportWords)
{
    constexpr uint32_t SENTINEL = 0x5A5A5A00;
    constexpr uint32_t AO_CU_MASK = 0xC42C, MAX_PG_CU = 0xC430, DMA_PG = 0xD0D4, DMA_PGFSM_WRITE = 0xD0DC;
    constexpr uint32_t SR_BASE = 0xC310, CS_BASE = 0xC320, PG_CNTL = 0xC35C, LB_CNTL = 0xC30C;
    constexpr uint32_t MC_CG[] = {0x20B8, 0x20C0, 0x20BC, 0x2478, 0x3350, 0x264C, 0x2648, 0x2650, 0x15C0};
    struct chip_case {
        const char* what;
        uint32_t family, cg, pg;
        uint32_t mem_type;         // bits 31:28 of the sequencer's 0x2a00
        uint32_t ao_mask;          // SENTINEL: untouched
        uint32_t max_pg_cu;
        bool mc_gated;             // bit 19 of the MC gating registers
        bool balancing;
    };
    const chip_case cases[] = {
        {"TAHITI, GDDR5", CHIP_TAHITI, 0x1FA5B, 0, 0xB, SENTINEL, SENTINEL, false, true},
        {"VERDE, GDDR5", CHIP_VERDE, 0x1FBDB, 0x100, 0xB, 0x0606, SENTINEL | 8, true, true},
        {"VERDE, DDR3", CHIP_VERDE, 0x1FBDB, 0x100, 0x5, 0x0606, SENTINEL | 8, true, false},
    };
    const std::unique_ptr<si_test::image> im = si_test::builtin_image("vazodu/TAHITI_rlc.bin", false);
    for (const chip_case& c : cases) {
        SCOPED_TRACE(c.what);
        rdev->family = c.family;
        rdev->cg_flags = c.cg;
        rdev->pg_flags = c.pg;
        rdev->has_uvd = false;
        rdev->rlc_fw = im->get();
        rdev->new_fw = false;
        rdev->si.max_shader_engines = 1;
        rdev->si.max_sh_per_se = 2;
        rdev->si.max_cu_per_sh = 5;
        for (uint32_t sh : {0u, 1u})
            sim::gpu::set_si_harvest(b.gpu(), 0, sh, 0, 0x1);   // compute unit 0 fused off
        b.gpu().set(reg32{0x2A00}, c.mem_type << 28);
        for (uint32_t r : {AO_CU_MASK, MAX_PG_CU, DMA_PG, SR_BASE, CS_BASE, PG_CNTL, 0x9354u})
            b.gpu().set(reg32{r}, SENTINEL);
        for (uint32_t r : MC_CG)
            b.gpu().set(reg32{r}, 0);
        write_trace t(b.gpu(), {DMA_PGFSM_WRITE, 0x802C});

        ASSERT_EQ(si_rlc_resume(rdev), 0);
        EXPECT_EQ(reg(SR_BASE), 0x123456u);
        EXPECT_EQ(reg(CS_BASE), 0x789ABCu);
        EXPECT_EQ(reg(AO_CU_MASK), c.ao_mask);
        EXPECT_EQ(reg(MAX_PG_CU), c.max_pg_cu);
        EXPECT_EQ(reg(PG_CNTL), SENTINEL) << "no chip gates the graphics engine's power";
        const bool verde = c.family == CHIP_VERDE;
        EXPECT_EQ(reg(DMA_PG), verde ? SENTINEL | 1 : SENTINEL);
        const std::vector<uint32_t> pgfsm = verde ? std::vector<uint32_t>{0x2000, 0, 0, 0, 0, 0} : std::vector<uint32_t>{};
        EXPECT_EQ(t.to(DMA_PGFSM_WRITE), pgfsm);
        for (uint32_t r : MC_CG)
            EXPECT_EQ(reg(r), (1u << 18) | (c.mc_gated ? 1u << 19 : 0)) << std::hex << r;
        for (uint32_t base : {0xD000u, 0xD800u})
            EXPECT_EQ(reg(base + 0xC0), 0x100u) << "DMA engine clocks gated";
        EXPECT_EQ(reg(0x9150), 0x96940200u) << "medium-grain gating on";
        EXPECT_EQ(reg(0xC404) & 3, 0u) << "coarse-grain gating stays off";
        EXPECT_EQ(reg(LB_CNTL) & 1, c.balancing ? 1u : 0u);
        EXPECT_EQ(reg(0x9354), c.balancing ? SENTINEL : 0xFFu);
        if (!c.balancing)
            EXPECT_EQ(t.to(0x802C).back(), 0xE0000000u) << "every engine and array selected";
        EXPECT_EQ(reg(RLC_CNTL), 1u);
    }
}

// The clear-state buffer, run through the CP as the RLC replays it: every
// context register of the sections and the chip's raster configuration end
// as the tables give them.
TEST_F(SiRlc, ClearStateBufferSetsTheContextRegisters)
{
    struct reg_value {
        uint32_t reg, value;
    };
    // The registers of the sections that do not clear to 0.
    constexpr reg_value nonzero[] = {
        {0x28034, 0x40004000}, {0x28204, 0x80000000}, {0x28208, 0x40004000}, {0x2820c, 0xffff},
        {0x28230, 0xaa99aaaa}, {0x28238, 0xffffffff}, {0x2823c, 0xffffffff}, {0x28400, 0xffffffff},
        {0x286d8, 0x2},        {0x28810, 0x90000},    {0x28814, 0x4},        {0x28a54, 0x100},
        {0x28a58, 0x80},       {0x28a5c, 0x2},        {0x28aa8, 0xff},       {0x28bdc, 0x1000},
        {0x28be4, 0x5},        {0x28be8, 0x3f800000}, {0x28bec, 0x3f800000}, {0x28bf0, 0x3f800000},
        {0x28bf4, 0x3f800000}, {0x28c38, 0xffffffff}, {0x28c3c, 0xffffffff}, {0x28c58, 0xe},
        {0x28c5c, 0x10},
    };
    std::map<uint32_t, uint32_t> expected;
    for (const reg_value& rv : nonzero)
        expected[rv.reg] = rv.value;
    // Scissors and viewports: 0x28214 ... 0x2822c, then pairs at 0x28240
    // and from 0x28250 to 0x282cc, then the depth ranges' 1.0 at
    // 0x282d4 + 8k.
    for (uint32_t r = 0x28214; r <= 0x2822c; r += 8)
        expected[r] = 0x40004000;
    expected[0x28240] = 0x80000000;
    expected[0x28244] = 0x40004000;
    for (uint32_t r = 0x28250; r <= 0x282c8; r += 8) {
        expected[r] = 0x80000000;
        expected[r + 4] = 0x40004000;
    }
    for (uint32_t r = 0x282d4; r <= 0x2834c; r += 8)
        expected[r] = 0x3f800000;
    ASSERT_EQ(expected.size(), 79u);

    struct extent {
        uint32_t first, count;   // dword index, registers
    };
    constexpr extent extents[] = {{0xa000, 212}, {0xa0d8, 272}, {0xa1f5, 6},  {0xa200, 157},
                                  {0xa2a1, 1},   {0xa2a3, 1},   {0xa2a5, 233}};
    constexpr uint32_t RASTER_CONFIG = 0x28350, SENTINEL = 0xDEADBEEF;

    rdev->rlc.cs_data = si_cs_data;
    const uint32_t size = si_get_csb_size(rdev);
    ASSERT_EQ(size, 908u);
    std::vector<uint32_t> words(size + 16, SENTINEL);
    si_get_csb_buffer(rdev, words.data());
    EXPECT_NE(words[size - 1], SENTINEL);
    EXPECT_EQ(words[size], SENTINEL) << "nothing past the counted size";

    for (const extent& e : extents)
        for (uint32_t i = 0; i < e.count; ++i)
            b.gpu().set(reg32{(e.first + i) * 4}, SENTINEL);
    b.gpu().set(reg32{RASTER_CONFIG}, SENTINEL);

    vazodu_ring* ring = &rdev->ring[VAZODU_RING_GFX];
    ASSERT_EQ(vazodu_ring_lock(rdev, ring, size), 0);
    for (uint32_t i = 0; i < size; ++i)
        vazodu_ring_write(ring, words[i]);
    vazodu_ring_unlock_commit(rdev, ring, false);
    ASSERT_EQ(vazodu_ib_ring_tests(rdev), 0) << log();
    EXPECT_EQ(b.gpu().fault_count(), 0u);

    uint32_t checked = 0;
    for (const extent& e : extents)
        for (uint32_t i = 0; i < e.count; ++i, ++checked) {
            const uint32_t r = (e.first + i) * 4;
            const auto it = expected.find(r);
            EXPECT_EQ(reg(r), it == expected.end() ? 0u : it->second) << std::hex << r;
        }
    EXPECT_EQ(checked, 882u);
    EXPECT_EQ(reg(RASTER_CONFIG), 0x2a00126au) << "tahiti's raster configuration, at its own register";

    // A table with a section of another kind yields no buffer.
    const cs_section_def other[] = {{si_cs_data[0].section, SECT_CLEAR}, {nullptr, SECT_NONE}};
    rdev->rlc.cs_data = other;
    EXPECT_EQ(si_get_csb_size(rdev), 0u);
    rdev->rlc.cs_data = nullptr;
    EXPECT_EQ(si_get_csb_size(rdev), 0u);
}

}  // namespace
