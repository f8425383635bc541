// The SMU of the integrated Sea Islands chips on kaveri on its own, driven
// through its registers as a small driver would: SRAM and the header it
// holds from power-on, the SMC registers still behind the same window, the
// answers and their zeroing, the enabled mask and the level it runs, and
// the UVD power it switches.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "asic/cik/kv_smc_regs.h"
#include "device/uvd_regs.h"
#include "sim/gpu/cik/kv_smu.h"
#include "sim/gpu/video.h"
#include "host/pci_regs.h"
#include "platform/core.h"
#include "platform/cpu.h"
#include "sim/boards/board.h"
#include "sim/gpu/device.h"
#include "sim/host/machine.h"

namespace {

using namespace kv_smc;
using sim::gpu::kv_smu;
using sim::gpu::kv_smu_message;

constexpr uint32_t FILL_WORD = 0xA5A5A5A5;
constexpr uint32_t SMC_GENERAL_PWRMGT = 0xC0200000;   // bit 15 set at power-on on the IGPs
// The DPM table's engine-clock levels as the firmware reads them.
constexpr uint32_t LEVEL_COUNT = 76, LEVELS = 84, LEVEL_BYTES = 28, ENABLED_FOR_ACTIVITY = 17;

class KvSmuModel : public ::testing::Test {
protected:
    void SetUp() override
    {
        boot("kaveri");
        smu = gpu->find_part<kv_smu>();
        ASSERT_NE(smu, nullptr);
    }
    void TearDown() override { m.reset(); }
    // The board's machine with its registers mapped (BAR 5 on these chips).
    void boot(const char* name)
    {
        m.reset();
        m = std::make_unique<sim::machine>();
        board = *sim::boards::find_board(name);
        gpu = &sim::boards::install(*m, board);
        sim::pci_function* fn = m->find_pci(sim::boards::GPU_BUS, sim::boards::GPU_DEVFN);
        fn->set(PCI_COMMAND.offset, 0x6, 2);
        regs = static_cast<volatile uint8_t*>(
            MapIoMem(fn->get(PCI_BASE_ADDRESS[5].offset, 4) & ~0xFu, board.register_bytes, 0));
        ASSERT_NE(regs, nullptr);
    }
    uint32_t rd(reg32 r) { return readl(regs + r.offset); }
    void wr(reg32 r, uint32_t v) { writel(v, regs + r.offset); }
    uint32_t window(uint32_t index)
    {
        wr(WINDOW.index, index);
        return rd(WINDOW.data);
    }
    void window(uint32_t index, uint32_t v)
    {
        wr(WINDOW.index, index);
        wr(WINDOW.data, v);
    }
    // The answer to a message: 0 while none came.
    uint32_t send(uint16_t id, uint32_t argument = 0)
    {
        wr(ARGUMENT, argument);
        wr(MESSAGE, id);
        return rd(RESPONSE);
    }
    uint32_t level() { return CURR_SCLK_INDEX.get(window(TARGET_AND_CURRENT_PROFILE_INDEX)); }
    // A DPM table of `count` levels, those in `enabled` enabled for activity.
    void write_levels(uint32_t count, uint32_t enabled)
    {
        const uint32_t table = window(HEADER_DPM_TABLE);
        window(table + LEVEL_COUNT, count << 24);
        for (uint32_t i = 0; i < 8; ++i) {
            const uint32_t word = table + LEVELS + i * LEVEL_BYTES + ENABLED_FOR_ACTIVITY - 1;
            window(word, (enabled >> i & 1) << 16);
        }
    }

    sim::boards::board board{};
    std::unique_ptr<sim::machine> m;
    sim::gpu::device* gpu = nullptr;
    volatile uint8_t* regs = nullptr;
    kv_smu* smu = nullptr;
};

// The header names its two areas inside SRAM from power-on; the rest of
// SRAM is not zero; words go through the window big-endian, auto-increment
// moves the index on, and indices above SRAM still reach the SMC registers.
TEST_F(KvSmuModel, SramAndHeaderFromPowerOn)
{
    EXPECT_EQ(window(HEADER_SOFT_REGISTERS), kv_smu::SOFT_REGISTERS);
    EXPECT_EQ(window(HEADER_DPM_TABLE), kv_smu::DPM_TABLE);
    for (const uint32_t at : {kv_smu::SOFT_REGISTERS, kv_smu::DPM_TABLE}) {
        EXPECT_EQ(at % 4, 0u);
        EXPECT_LE(at + 0x400, SRAM_END) << std::hex << at;
        EXPECT_EQ(window(at), FILL_WORD) << std::hex << at;
    }
    EXPECT_EQ(window(0), FILL_WORD);

    window(0x1000, 0x11223344);
    EXPECT_EQ(smu->sram(0x1000, 4), (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44}));
    EXPECT_EQ(window(SRAM_END - 4), FILL_WORD);

    wr(ACCESS_CNTL, AUTO_INCREMENT.mask());
    wr(WINDOW.index, 0x2000);
    for (const uint32_t v : {1u, 2u, 3u})
        wr(WINDOW.data, v);
    EXPECT_EQ(rd(WINDOW.index), 0x200Cu);
    wr(WINDOW.index, 0x2004);
    EXPECT_EQ(rd(WINDOW.data), 2u);
    EXPECT_EQ(rd(WINDOW.data), 3u);
    wr(ACCESS_CNTL, 0);
    EXPECT_EQ(smu->sram_dword(0x2000), 1u);

    EXPECT_EQ(window(SMC_GENERAL_PWRMGT) & 0x8000, 0x8000u) << "an SMC register, not SRAM";
    window(SMC_GENERAL_PWRMGT, 0);
    EXPECT_EQ(window(SMC_GENERAL_PWRMGT), 0u);
    EXPECT_EQ(window(SRAM_END), 0u) << "the first index past SRAM is a register";
}

// Each post zeroes the answer; then 1 for a message the firmware knows,
// 0xFE for an unknown id, 0xFF for a refused one or a level above 7, and 0
// for good while it is silent. Every post is logged with its argument.
TEST_F(KvSmuModel, AnswersAndTheirZeroing)
{
    smu->refuse(288);
    struct answer_case {
        uint16_t id;
        uint32_t argument;
        uint32_t answer;
    };
    const answer_case cases[] = {
        {334, 0, RESULT_OK},      {288, 0, RESULT_FAILED},   {289, 0, RESULT_OK}, {0x7FF, 0, RESULT_UNKNOWN},
        {260, 7, RESULT_OK},      {260, 8, RESULT_FAILED},   {65, 0, RESULT_OK},  {0, 0, RESULT_UNKNOWN},
        {301, 0x1F, RESULT_OK},   {303, 1, RESULT_OK},
    };
    std::vector<kv_smu_message> posted;
    for (const answer_case& c : cases) {
        EXPECT_EQ(send(c.id, c.argument), c.answer) << c.id << " " << c.argument;
        posted.push_back({c.id, c.argument});
    }
    EXPECT_EQ(smu->messages(), posted);
    EXPECT_EQ(smu->status().uvd_mask, 0x1Fu);
    EXPECT_EQ(smu->status().acp_mask, 1u);
    EXPECT_FALSE(smu->status().bapm) << "a refused message changes nothing";

    smu->set_silent(true);
    EXPECT_EQ(send(334), RESULT_NONE) << "zeroed by the post, never answered";
    smu->set_silent(false);
    EXPECT_EQ(send(335), RESULT_OK);
    EXPECT_FALSE(smu->status().sclk_dpm);
}

// 354 reports the table's enabled levels until a 325 mask replaces them;
// the running level is 0 while DPM is stopped, held while frozen, the
// forced one while 260 holds, else the lowest enabled level (the highest
// under load), with the register's other bits kept.
TEST_F(KvSmuModel, EnabledMaskAndRunningLevel)
{
    write_levels(3, 0b10110);   // level 4 lies beyond the count
    window(TARGET_AND_CURRENT_PROFILE_INDEX, 0xFF00FF);
    ASSERT_EQ(send(354), RESULT_OK);
    EXPECT_EQ(window(SCLK_ENABLED_MASK), 0b110u);
    EXPECT_EQ(level(), 0u) << "DPM stopped";

    ASSERT_EQ(send(334), RESULT_OK);
    EXPECT_EQ(level(), 1u);
    EXPECT_EQ(window(TARGET_AND_CURRENT_PROFILE_INDEX) & ~CURR_SCLK_INDEX.mask(), 0xE000FFu);
    smu->set_high_load(true);
    EXPECT_EQ(level(), 2u);

    ASSERT_EQ(send(325, 0x1C), RESULT_OK);
    ASSERT_EQ(send(354), RESULT_OK);
    EXPECT_EQ(window(SCLK_ENABLED_MASK), 0x1Cu);
    EXPECT_EQ(level(), 4u);
    smu->set_high_load(false);
    EXPECT_EQ(level(), 2u);

    ASSERT_EQ(send(260, 6), RESULT_OK);
    EXPECT_EQ(level(), 6u);
    ASSERT_EQ(send(260, 9), RESULT_FAILED);
    EXPECT_EQ(level(), 6u) << "the refused force leaves the forced level";
    ASSERT_EQ(send(65), RESULT_OK);
    EXPECT_EQ(level(), 2u);

    ASSERT_EQ(send(393), RESULT_OK);
    ASSERT_EQ(send(325, 0x8), RESULT_OK);
    EXPECT_EQ(level(), 2u) << "frozen levels hold the level";
    ASSERT_EQ(send(394), RESULT_OK);
    EXPECT_EQ(level(), 3u);
    ASSERT_EQ(send(325, 0x1C), RESULT_OK);

    ASSERT_EQ(send(325, 0), RESULT_OK);
    EXPECT_EQ(level(), 0u) << "no level enabled";
    ASSERT_EQ(send(335), RESULT_OK);
    ASSERT_EQ(send(354), RESULT_OK);
    EXPECT_EQ(window(SCLK_ENABLED_MASK), 0b110u) << "a stop forgets the mask";
}

// 96 powers UVD off: the video part follows and the block is back in its
// power-on hold; 97 powers it on again without letting it run.
TEST_F(KvSmuModel, UvdPowerFollowsTheMessages)
{
    sim::gpu::video_engines& video = sim::gpu::video_of(*gpu);
    wr(uvd::SOFT_RESET, 0);
    EXPECT_TRUE(video.uvd_powered());
    ASSERT_EQ(send(96), RESULT_OK);
    EXPECT_FALSE(video.uvd_powered());
    EXPECT_FALSE(smu->status().uvd_powered);
    EXPECT_EQ(rd(uvd::SOFT_RESET), uvd::SOFT_RESET_ALL_UNITS);
    ASSERT_EQ(send(97), RESULT_OK);
    EXPECT_TRUE(video.uvd_powered());
    EXPECT_FALSE(video.vcpu_running());
}

// Only the integrated chips have it.
TEST_F(KvSmuModel, OnlyOnTheIntegratedChips)
{
    boot("bonaire");
    EXPECT_EQ(gpu->find_part<kv_smu>(), nullptr);
}

}  // namespace
