// The VDDC steps of the rv770 and rv730 boards in the SMC's state table:
// the boards' SetVoltage answers each step's GPIO pattern, so every step of
// the rail (900 mV up in 25 mV steps, pattern = step number, four pins) has
// its own SMC voltage index, read back from SMC memory big-endian.
#include <gtest/gtest.h>

#include <vector>

#include "asic/rv770/smc_regs.h"
#include "sim/gpu/rv770/smc.h"
#include "tests/asic/dpm_session.h"

namespace {

constexpr uint16_t RAIL_BASE = 900, RAIL_STEP = 25;
constexpr uint32_t RAIL_PINS = 0xF;
constexpr uint32_t LOW_SMIO = 36, MASK_LOW = 168;   // in the state table

uint32_t be32(const std::vector<uint8_t>& b, uint32_t at)
{
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

class Rv770VddcTable : public dpm_test::booted_dpm, public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override { boot(GetParam()); }
};

TEST_P(Rv770VddcTable, EachStepHasItsOwnIndex)
{
    ASSERT_TRUE(rdev->dpm_enabled) << log();
    const sim::gpu::rv770_smc* smc = s->gpu().find_part<sim::gpu::rv770_smc>();
    ASSERT_NE(smc, nullptr);
    const sim::gpu::smc_state st = smc->running_state();
    ASSERT_TRUE(st.valid);
    std::vector<uint8_t> indices;
    ASSERT_EQ(st.level_count, 3);
    for (uint32_t i = 0; i < st.level_count; ++i) {
        const sim::gpu::smc_level& l = st.levels[i];
        ASSERT_GE(l.vddc, RAIL_BASE);
        const uint32_t step = (l.vddc - RAIL_BASE + RAIL_STEP - 1) / RAIL_STEP;
        EXPECT_EQ(l.vddc_index, step) << l.vddc << " mV";
        indices.push_back(l.vddc_index);
    }
    EXPECT_NE(indices.front(), indices.back()) << "the performance state spans the rail";
    const std::vector<uint8_t> table = smc->sram(rv770_smc::STATE_TABLE_START, 184);
    EXPECT_EQ(be32(table, MASK_LOW), RAIL_PINS);
    for (uint8_t index : indices)
        EXPECT_EQ(be32(table, LOW_SMIO + 4 * index), index) << "the GPIO pattern of step " << int(index);
}

INSTANTIATE_TEST_SUITE_P(Boards, Rv770VddcTable, ::testing::Values("rv770", "rv730"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
