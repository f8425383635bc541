// CIK's engine configuration on the model: KAVERI's parts by device id, the
// tiling word, address copies and tile tables from the memory's row size and
// the chip's pipes, the backends and raster words from the fuses the model's
// harvest knob sets, the fixed settings; and the golden sets as written.
#include <gtest/gtest.h>

#include <vector>

#include "asic/cik/cik.h"
#include "asic/cik/regs.h"
#include "sim/gpu/cik/knobs.h"
#include "tests/asic/cik_fixture.h"

namespace {

using cik_test::write_trace;

constexpr uint32_t MC_ARB_RAMCFG = 0x2760, GB_TILE_MODE0 = 0x9910, GB_MACROTILE_MODE0 = 0x9990;
constexpr uint32_t RASTER = 0x28350, GRBM_GFX_INDEX = 0x30800;

class CikConfig : public cik_test::bonaire {
protected:
    void set(uint32_t offset, uint32_t v)
    {
        const auto lock = b.gpu().model_lock();
        b.gpu().regs().set(reg32{offset}, v);
    }
};

class CikKaveriConfig : public cik_test::kaveri_on_bonaire {};

// The three lists in order (0x130E is on the 4-CU list only), any other id
// 3 CUs and 1 backend; with no fuses every unit counts.
TEST_F(CikKaveriConfig, UnitsByDeviceId)
{
    struct part_case {
        uint16_t device;
        uint32_t cus, backends;
    };
    constexpr part_case cases[] = {
        {0x1304, 8, 2}, {0x130F, 8, 2}, {0x131C, 8, 2}, {0x1309, 6, 2}, {0x131D, 6, 2},
        {0x130E, 4, 1}, {0x1306, 4, 1}, {0x131B, 4, 1}, {0x1312, 3, 1}, {0x1300, 3, 1},
    };
    for (const part_case& c : cases) {
        SCOPED_TRACE(c.device);
        rdev->pdev->device = c.device;
        write_trace trace(b.gpu(), {RASTER});
        cik_gpu_init(rdev);
        EXPECT_EQ(rdev->si.max_cu_per_sh, c.cus);
        EXPECT_EQ(rdev->si.max_backends_per_se, c.backends);
        EXPECT_EQ(rdev->si.active_cus, c.cus);
        EXPECT_EQ(rdev->config.active_cus, c.cus);
        EXPECT_EQ(rdev->si.backend_enable_mask, c.backends == 2 ? 3u : 1u);
        // Both backends of the array: map 2; one: map 0.
        EXPECT_EQ(trace.to(RASTER), std::vector<uint32_t>{c.backends == 2 ? 2u : 0u});
        // Two backends in all: the four-pipe table of fewer backends.
        EXPECT_EQ(reg(GB_TILE_MODE0), 0x00800110u) << std::hex << reg(GB_TILE_MODE0);
    }
}

// The row size 4 << (8 + columns) bytes, 8 KiB taken as 4; its code in the
// address configuration, in every copy and in the tiling word; the depth
// modes' tile split from it; bonaire's telling tables.
TEST_F(CikConfig, TilingFromTheMemory)
{
    struct tiling_case {
        uint32_t ramcfg;
        uint32_t row_kb, addr_config, tile_config;
    };
    constexpr tiling_case cases[] = {
        {0 << 6 | 1, 1, 0x02010001, 0x0012},
        {1 << 6 | 1, 2, 0x12010001, 0x1012},
        {2 << 6 | 2, 4, 0x22010001, 0x2022},
        {3 << 6 | 3, 4, 0x22010001, 0x2032},
    };
    constexpr uint32_t S = 0xFFFFFFFF;   // the row's split | 0x800150 or 0x800158
    constexpr uint32_t modes[32] = {
        0x800150, 0x800950, 0x801150, 0x801950, S,        0x800148, 0x801158, S,
        0x144,    0x148,    0x2000150, 0x2000114, 0x2000158, 0x400148, 0x2400150, 0,
        0x2400114, 0x2400158, 0, 0, 0, 0, 0, 0,
        0,        0,        0,        0xC00148, 0x2C00158, 0x2C00114, 0x2C00158, 0,
    };
    constexpr uint32_t macros[16] = {0xE8, 0xE4, 0xD0, 0xD0, 0xD0, 0x90, 0x40, 0,
                                     0xED, 0xE9, 0xE8, 0xE4, 0xD0, 0x90, 0x40, 0};
    for (const tiling_case& c : cases) {
        SCOPED_TRACE(c.ramcfg);
        set(MC_ARB_RAMCFG, c.ramcfg);
        set(0xD018, 0xFF);
        cik_gpu_init(rdev);
        const si_config& si = rdev->si;
        EXPECT_EQ(si.mem_row_size_in_kb, c.row_kb);
        EXPECT_EQ(si.gb_addr_config, c.addr_config) << std::hex << si.gb_addr_config;
        EXPECT_EQ(si.tile_config, c.tile_config) << std::hex << si.tile_config;
        EXPECT_EQ(rdev->config.tile_config, c.tile_config);
        for (uint32_t copy : cik::ADDR_CONFIG_COPIES)
            EXPECT_EQ(reg(copy), c.addr_config) << std::hex << copy;
        EXPECT_EQ(reg(0xD018), 0u);
        const uint32_t split = (c.row_kb == 1 ? 4u : c.row_kb == 2 ? 5u : 6u) << 11;
        for (uint32_t i = 0; i < 32; i++) {
            const uint32_t want = modes[i] != S ? modes[i] : split | (i == 4 ? 0x800150 : 0x800158);
            EXPECT_EQ(reg(GB_TILE_MODE0 + 4 * i), want) << "tile mode " << i;
            EXPECT_EQ(rdev->config.tile_mode_array[i], want) << "tile mode " << i;
        }
        for (uint32_t i = 0; i < 16; i++) {
            EXPECT_EQ(reg(GB_MACROTILE_MODE0 + 4 * i), macros[i]) << "macro mode " << i;
            EXPECT_EQ(rdev->config.macrotile_mode_array[i], macros[i]);
        }
    }
}

// Tile mode 0 by the chip's pipe count; a count no table exists for (a
// family without CIK limits here) is reported and leaves the tile registers.
TEST_F(CikConfig, TileTableByPipes)
{
    struct pipes_case {
        uint32_t family;
        uint32_t mode0;   // 0: no table
    };
    constexpr pipes_case cases[] = {
        {CHIP_HAWAII, 0x00800550}, {CHIP_BONAIRE, 0x00800150}, {CHIP_KABINI, 0x00800010},
        {CHIP_MULLINS, 0x00800010}, {CHIP_HAINAN, 0},
    };
    for (const pipes_case& c : cases) {
        SCOPED_TRACE(c.family);
        set(GB_TILE_MODE0, 0xABCD);
        rdev->family = c.family;
        cik_gpu_init(rdev);
        EXPECT_EQ(reg(GB_TILE_MODE0), c.mode0 ? c.mode0 : 0xABCDu) << std::hex << reg(GB_TILE_MODE0);
        EXPECT_EQ(log().find("unknown num pipe config: 0x0") != std::string::npos, c.mode0 == 0);
    }
}

// Bonaire's two engines of one array and two backends each: the enabled
// mask, each engine's raster word (an array without backends: 0x300 in its
// engine's first array; one backend: map 0 or 3; both: map 2) and the
// active CUs. HAWAII's disabled mask takes four bits per array (its arrays
// beyond the model's two read the last one's fuses).
TEST_F(CikConfig, HarvestedArrays)
{
    struct harvest {
        uint32_t se, backends, cus;
    };
    struct harvest_case {
        const char* name;
        uint32_t family;
        std::vector<harvest> fused;
        uint32_t enabled_mask;
        std::vector<uint32_t> raster;   // per engine, as written; empty: not checked
        uint32_t active_cus;
    };
    const harvest_case cases[] = {
        {"whole", CHIP_BONAIRE, {}, 0xF, {0x2, 0x8}, 14},
        {"first backend of engine 0 off", CHIP_BONAIRE, {{0, 0x1, 0}}, 0xE, {0x3, 0x8}, 14},
        {"second backend of engine 1 off, two CUs of engine 0", CHIP_BONAIRE, {{1, 0x2, 0}, {0, 0, 0x3}}, 0x7,
         {0x2, 0x0}, 12},
        {"engine 1 without backends", CHIP_BONAIRE, {{1, 0x3, 0}}, 0x3, {0x2, 0x300}, 14},
        {"hawaii, first backend of engine 1 off", CHIP_HAWAII, {{1, 0x1, 0}}, 0xEEEF, {}, 44},
    };
    for (const harvest_case& c : cases) {
        SCOPED_TRACE(c.name);
        for (uint32_t se = 0; se < 2; se++)
            sim::gpu::set_cik_harvest(b.gpu(), se, 0, 0, 0);
        for (const harvest& h : c.fused)
            sim::gpu::set_cik_harvest(b.gpu(), h.se, 0, h.backends, h.cus);
        rdev->family = c.family;
        write_trace trace(b.gpu(), {RASTER});
        cik_gpu_init(rdev);
        EXPECT_EQ(rdev->si.backend_enable_mask, c.enabled_mask) << std::hex << rdev->si.backend_enable_mask;
        EXPECT_EQ(rdev->config.backend_enable_mask, c.enabled_mask);
        if (!c.raster.empty())
            EXPECT_EQ(trace.to(RASTER), c.raster);
        EXPECT_EQ(rdev->si.active_cus, c.active_cus);
        EXPECT_EQ(reg(GRBM_GFX_INDEX), 0xE0000000u) << "every engine selected again";
    }
}

// The engine's fixed settings, the read-modify-write ones over what the
// registers held.
TEST_F(CikConfig, FixedSettings)
{
    set(0x9100, 0x1);
    set(0x9834, 0xFFFFFFFF);
    set(0x9838, 0xFFFFFFFF);
    set(0x2F4C, 0x10);
    cik_gpu_init(rdev);
    struct expect {
        uint32_t reg, value;
    };
    constexpr expect expected[] = {
        {0x8000, 0xFF},   {0x5490, 3},          {0x8764, 0x6030},     {0x9060, 0x20},
        {0x9508, 0x10000}, {0x9100, 0x3000001}, {0x9830, 0},          {0x9834, 0x0FF00400},
        {0x9838, 0xFFFFFFE3},   {0x913C, 4},
        {0x8BCC, 0x20 | 0x100 << 6 | 0x30 << 15 | 0x130u << 23},        {0x30934, 1},
        {0x8C00, 0},      {0x8B24, 0xFF0FFF},   {0x88C4, 0xC2},       {0x88D4, 0x10},
        {0x2F4C, 0x11},   {0x8A14, 7},          {0x8BF0, 1},
    };
    for (const expect& e : expected)
        EXPECT_EQ(reg(e.reg), e.value) << std::hex << e.reg << ": " << reg(e.reg);
}

// Each chip's four sets in order (clock gating first, SPM last), at their
// lengths: the placeholder rows repeat the clock-gating set's broadcast
// select (no 0x3c2xx clock control is known one by one, so none is written)
// and the golden set's depth-debug row.
TEST_F(CikConfig, GoldenSets)
{
    struct golden_case {
        uint32_t family;
        uint32_t rlc_override;
        uint32_t cg_rows, golden_rows;
        bool hawaii_common;
    };
    constexpr golden_case cases[] = {
        {CHIP_BONAIRE, 0xFFFFFFFC, 82, 41, false}, {CHIP_KAVERI, 0xFFFFFFFC, 87, 25, false},
        {CHIP_KABINI, 0xFFFFFFFC, 55, 30, false},  {CHIP_HAWAII, 0xFFFFFFFD, 107, 36, true},
        {CHIP_MULLINS, 0xFFFFFFFC, 55, 32, false},
    };
    for (const golden_case& c : cases) {
        SCOPED_TRACE(c.family);
        rdev->family = c.family;
        set(GRBM_GFX_INDEX, 0x00010100);
        write_trace trace(b.gpu(), {0xC420, 0x3C2A0, 0x9830, 0xC770, 0xC79C, 0x28350, 0x98F8, GRBM_GFX_INDEX});
        cik_init_golden_registers(rdev);
        EXPECT_EQ(trace.to(0xC420), std::vector<uint32_t>{c.rlc_override});
        EXPECT_TRUE(trace.to(0x3C2A0).empty());
        // The clock-gating set's rows after its first, HAWAII's common set's
        // select and the SPM set.
        EXPECT_EQ(trace.to(GRBM_GFX_INDEX).size(), c.cg_rows + (c.hawaii_common ? 1 : 0));
        EXPECT_EQ(trace.to(0x9830).size(), c.golden_rows - 3);
        EXPECT_EQ(trace.writes.front().first, 0xC420u) << "the clock-gating set first";
        EXPECT_EQ(trace.writes.back(), (std::pair<uint32_t, uint32_t>{GRBM_GFX_INDEX, 0xE0000000}))
            << "the SPM set last";
        if (c.hawaii_common) {
            EXPECT_TRUE(trace.to(0xC770).empty());
            EXPECT_EQ(trace.to(0x28350), std::vector<uint32_t>{0x3A00161A});
            EXPECT_EQ(trace.to(0x98F8), std::vector<uint32_t>{0x12011003});
        } else {
            EXPECT_EQ(trace.to(0xC770), std::vector<uint32_t>{0x800});
            EXPECT_EQ(trace.to(0xC79C), std::vector<uint32_t>{0x7FAF});
            EXPECT_TRUE(trace.to(0x28350).empty());
        }
    }
}

}  // namespace
