// SI's engine configuration on the model: the tiling word and tile modes
// from the memory's row and bank counts, and the backend mask, raster words
// and compute-unit counts from the fuses the model's harvest knob sets per
// shader array.
#include <gtest/gtest.h>

#include <vector>

#include "asic/si/regs.h"
#include "asic/si/si.h"
#include "sim/gpu/si/knobs.h"
#include "tests/asic/si_fixture.h"
#include "tests/display/model_fixture.h"

namespace {

using sim::gpu::space;

class SiConfig : public model_test::model_fixture {
protected:
    void start(uint32_t family, uint32_t ramcfg)
    {
        boot(family == CHIP_HAINAN ? "hainan" : "tahiti", family, VAZODU_IS_PCIE);
        pdev.busnr = sim::boards::GPU_BUS;
        pdev.devfn = sim::boards::GPU_DEVFN;
        const auto lock = gpu->model_lock();
        gpu->regs().set(si::MC_ARB_RAMCFG, ramcfg);
    }
    uint32_t reg(reg32 r) { return gpu->get(r); }
};

// Row size 1 << NOOFCOLS KiB, an 8 KiB row taken as 4 KiB; the bank code
// from NOOFBANK; twelve pipes coded as eight.
TEST_F(SiConfig, TilingFromTheMemory)
{
    struct tiling_case {
        const char* name;
        uint32_t family, ramcfg;
        uint32_t row_kb, tile_config;
        uint32_t mode5;   // a tile mode with the row's split
    };
    constexpr tiling_case cases[] = {
        {"tahiti 1 KiB rows, 4 banks", CHIP_TAHITI, 0 << 6 | 0, 1, 0x0003, 0x00350292 | 4 << 11},
        {"tahiti 2 KiB rows, 8 banks", CHIP_TAHITI, 1 << 6 | 1, 2, 0x1013, 0x00350292 | 5 << 11},
        {"tahiti 8 KiB rows as 4", CHIP_TAHITI, 3 << 6 | 2, 4, 0x2023, 0x00350292 | 6 << 11},
        {"hainan 4 KiB rows, 16 banks", CHIP_HAINAN, 2 << 6 | 3, 4, 0x2022, 0x00350112 | 6 << 11},
    };
    for (const tiling_case& c : cases) {
        SCOPED_TRACE(c.name);
        start(c.family, c.ramcfg);
        si_gpu_init(rdev.get());
        const si_config& si = rdev->si;
        EXPECT_EQ(si.mem_row_size_in_kb, c.row_kb);
        EXPECT_EQ(si.tile_config, c.tile_config) << std::hex << si.tile_config;
        EXPECT_EQ(reg(si::GB_TILE_MODE[5]), c.mode5) << std::hex << reg(si::GB_TILE_MODE[5]);
        EXPECT_EQ(reg(si::GB_TILE_MODE[18]), 0u);
        const uint32_t row_code = c.row_kb == 1 ? 0 : c.row_kb == 2 ? 1 : 2;
        EXPECT_EQ(si::ADDR_ROW_SIZE.get(reg(si::GB_ADDR_CONFIG)), row_code);
        for (uint32_t copy : si::ADDR_CONFIG_COPIES)
            EXPECT_EQ(gpu->get(reg32{copy}), si.gb_addr_config) << std::hex << copy;
        EXPECT_EQ(rdev->config.tile_config, si.tile_config);
    }
}

// The fuses of each array: the enabled backends over the chip, each
// engine's raster word from its arrays' pairs of backends (one of a pair
// gives map 0 or 3, both or none map 2), the active compute units.
TEST_F(SiConfig, HarvestedArrays)
{
    struct harvest {
        uint32_t se, sh, backends, cus;
    };
    struct harvest_case {
        const char* name;
        uint32_t family;
        std::vector<harvest> fused;
        uint32_t enabled_mask;
        std::vector<uint32_t> raster;   // per engine, as written
        uint32_t active_cus;
    };
    const harvest_case cases[] = {
        {"tahiti whole", CHIP_TAHITI, {}, 0xFF, {0x0A, 0xA0}, 32},
        {"tahiti first backend of array 0.0 off", CHIP_TAHITI, {{0, 0, 0x1, 0}}, 0xFE, {0x0B, 0xA0}, 32},
        {"tahiti second backend of array 1.1 off, two CUs of 1.0", CHIP_TAHITI, {{1, 1, 0x2, 0}, {1, 0, 0, 0x3}},
         0x7F, {0x0A, 0x20}, 30},
        {"tahiti array 0.0 without backends", CHIP_TAHITI, {{0, 0, 0x3, 0}}, 0xFC, {0x0A, 0xA0}, 32},
        {"hainan whole", CHIP_HAINAN, {}, 0x1, {0x0}, 5},
        {"hainan one CU off", CHIP_HAINAN, {{0, 0, 0, 0x10}}, 0x1, {0x0}, 4},
    };
    for (const harvest_case& c : cases) {
        SCOPED_TRACE(c.name);
        start(c.family, 0);
        for (const harvest& h : c.fused)
            sim::gpu::set_si_harvest(*gpu, h.se, h.sh, h.backends, h.cus);
        si_test::write_trace trace(*gpu, {si::PA_SC_RASTER_CONFIG_SE.offset});
        si_gpu_init(rdev.get());
        EXPECT_EQ(rdev->si.backend_enable_mask, c.enabled_mask);
        EXPECT_EQ(trace.to(si::PA_SC_RASTER_CONFIG_SE.offset), c.raster);
        EXPECT_EQ(rdev->si.active_cus, c.active_cus);
        EXPECT_EQ(rdev->config.active_cus, c.active_cus);
        EXPECT_EQ(reg(si::GRBM_GFX_INDEX), 0xE0000000u) << "every engine selected again";
    }
}

// The RLC table: TAHITI's six settings and HAINAN's address configuration;
// PITCAIRN, VERDE and OLAND have no table of their own and get none.
TEST_F(SiConfig, GoldenRlcTables)
{
    struct rlc_case {
        uint32_t family;
        std::vector<uint32_t> c424, c47c, addr_config;
    };
    const rlc_case cases[] = {
        {CHIP_TAHITI, {0x00601005}, {0x10104040}, {}},
        {CHIP_PITCAIRN, {}, {}, {}},
        {CHIP_VERDE, {}, {}, {}},
        {CHIP_OLAND, {}, {}, {}},
        {CHIP_HAINAN, {}, {}, {0x02010001}},
    };
    start(CHIP_TAHITI, 0);
    for (const rlc_case& c : cases) {
        SCOPED_TRACE(c.family);
        rdev->family = c.family;
        si_test::write_trace trace(*gpu, {0xC424, 0xC47C, 0x98F8, 0x15C0});
        si_init_golden_registers(rdev.get());
        EXPECT_EQ(trace.to(0xC424), c.c424);
        EXPECT_EQ(trace.to(0xC47C), c.c47c);
        EXPECT_EQ(trace.to(0x98F8), c.addr_config);
        EXPECT_EQ(trace.to(0x15C0).size(), 1u) << "the golden table's last row";
    }
}

// The selection word for each combination of one or all.
TEST_F(SiConfig, SelectSeSh)
{
    start(CHIP_TAHITI, 0);
    struct select_case {
        uint32_t se, sh, word;
    };
    constexpr select_case cases[] = {
        {SI_ALL, SI_ALL, 0xE0000000}, {SI_ALL, 1, 0xC0000100}, {1, SI_ALL, 0x60010000}, {1, 1, 0x40010100}};
    for (const select_case& c : cases) {
        si_select_se_sh(rdev.get(), c.se, c.sh);
        EXPECT_EQ(reg(si::GRBM_GFX_INDEX), c.word) << std::hex << c.word;
    }
}

}  // namespace
