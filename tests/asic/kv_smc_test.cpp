// The KV SMC from the host on a booted kaveri: the big-endian SRAM copy
// from any address with its merges and limit, dword reads, the mailbox's
// answers (1, 0xFE, 0xFF, none), the enabled-mask query, interrupts off
// around every window access, and the UVD power the mailbox switches,
// judged by the SMU model's SRAM, status and message log.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "asic/cik/kv_smc.h"
#include "asic/cik/smc_regs.h"
#include "device/uvd.h"
#include "device/vazodu.h"
#include "framework/drm/core/drm_device.h"
#include "platform/cpu.h"
#include "sim/gpu/cik/kv_smu.h"
#include "sim/gpu/video.h"
#include "tools/runner/session.h"

namespace {

using namespace cik_smc;
using sim::gpu::kv_smu;
using sim::gpu::kv_smu_message;

constexpr uint8_t FILL = 0xA5;   // SRAM at power-on

class KvSmc : public ::testing::Test {
protected:
    void SetUp() override
    {
        s = std::make_unique<runner::session>(*sim::boards::find_board("kaveri"));
        // The mailbox and window from a board whose DPM does not run (no
        // ULV, UVD not gated); set on the fresh machine, which starts the
        // driver's options over.
        saved_dpm = vazodu_dpm;
        vazodu_dpm = 0;
        ASSERT_NE(s->load("-l /boot.log"), 0u) << s->log_text();
        rdev = vazodu_get_device(display_drm_device);
        ASSERT_NE(rdev, nullptr);
        smu = s->gpu().find_part<kv_smu>();
        ASSERT_NE(smu, nullptr);
        saved_timeout = rdev->usec_timeout;
        // Every poll traps into the model: a shorter time-out keeps the
        // silent case quick.
        rdev->usec_timeout = 2000;
    }
    void TearDown() override
    {
        if (rdev)
            rdev->usec_timeout = saved_timeout;
        s.reset();
        vazodu_dpm = saved_dpm;
    }
    sim::gpu::register_file& regs() { return s->gpu().regs(); }

    std::unique_ptr<runner::session> s;
    vazodu_device* rdev = nullptr;
    kv_smu* smu = nullptr;
    uint32_t saved_timeout = 0;
    int saved_dpm = -1;
};

// Bytes land big-endian from any address: a partial first word keeps the
// bytes before the copy (and after it, when the copy ends inside it), a
// tail keeps the low-order bytes; a copy passing the limit writes nothing.
TEST_F(KvSmc, CopiesMergeTheirEdgesAndStayInsideTheLimit)
{
    const uint8_t src[9] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99};
    const uint8_t two[2] = {0x12, 0x34};
    struct copy_case {
        const char* what;
        uint32_t start;
        const uint8_t* bytes;
        uint32_t count, limit;
        int result;
        std::vector<uint8_t> after;   // SRAM from the start's word, 12 bytes
    };
    const std::vector<uint8_t> untouched(12, FILL);
    const copy_case cases[] = {
        {"2 bytes across a word boundary", 0x1003, two, 2, SRAM_END, 0,
         {FILL, FILL, FILL, 0x12, 0x34, FILL, FILL, FILL, FILL, FILL, FILL, FILL}},
        {"1 byte at a word", 0x1100, src, 1, SRAM_END, 0,
         {0x11, FILL, FILL, FILL, FILL, FILL, FILL, FILL, FILL, FILL, FILL, FILL}},
        {"2 bytes inside one word", 0x1201, src, 2, SRAM_END, 0,
         {FILL, 0x11, 0x22, FILL, FILL, FILL, FILL, FILL, FILL, FILL, FILL, FILL}},
        {"head, a word and a tail", 0x1302, src, 9, SRAM_END, 0,
         {FILL, FILL, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, FILL}},
        {"0 bytes", 0x1401, src, 0, SRAM_END, 0, untouched},
        {"end one past the limit", 0x1500, src, 9, 0x1508, -22, untouched},
        {"unaligned end one past the limit", 0x1601, src, 8, 0x1608, -22, untouched},
        {"a head that ends at an unaligned limit", 0x1701, src, 2, 0x1703, 0,
         {FILL, 0x11, 0x22, FILL, FILL, FILL, FILL, FILL, FILL, FILL, FILL, FILL}},
        {"a tail word past the limit", 0x1800, src, 6, 0x1806, -22,
         {0x11, 0x22, 0x33, 0x44, FILL, FILL, FILL, FILL, FILL, FILL, FILL, FILL}},
        {"past the end of SRAM", SRAM_END - 3, src, 4, SRAM_END, -22, {FILL, FILL, FILL, FILL}},
        {"last bytes of SRAM", SRAM_END - 6, src, 6, SRAM_END, 0,
         {FILL, FILL, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66}},
        {"start near 4 GiB", 0xFFFFFFFE, src, 4, SRAM_END, -22, {}},
    };
    for (const copy_case& c : cases) {
        EXPECT_EQ(kv_smc_copy_to_sram(rdev, c.start, c.bytes, c.count, c.limit), c.result) << c.what;
        EXPECT_EQ(smu->sram(c.start & ~3u, 12), c.after) << c.what;
    }
}

TEST_F(KvSmc, DwordReadsStayInsideTheLimit)
{
    struct read_case {
        uint32_t address, limit;
        int result;
        uint32_t value;
    };
    const read_case cases[] = {
        {HEADER_DPM_TABLE, SRAM_END, 0, kv_smu::DPM_TABLE},
        {HEADER_SOFT_REGISTERS, SRAM_END, 0, kv_smu::SOFT_REGISTERS},
        {0x1000, 0x1003, 0, 0xA5A5A5A5},
        {0x1000, 0x1002, -22, 0},
        {0x1002, SRAM_END, -22, 0},
        {SRAM_END - 4, SRAM_END, 0, 0xA5A5A5A5},
        {SRAM_END, SRAM_END, -22, 0},
        {0xFFFFFFFC, SRAM_END, -22, 0},
    };
    for (const read_case& c : cases) {
        uint32_t v = 0;
        EXPECT_EQ(kv_smc_read_sram_dword(rdev, c.address, &v, c.limit), c.result) << std::hex << c.address;
        EXPECT_EQ(v, c.value) << std::hex << c.address;
    }
}

// The index is shared with every SMC register access: each index write and
// data access of a read or a copy runs with interrupts off, and the
// caller's interrupts are back on afterwards.
TEST_F(KvSmc, InterruptsAreOffAroundEveryWindowAccess)
{
    std::vector<bool> enabled_at_access;
    const auto index_write = regs().write_handler(WINDOW.index);
    const auto data_read = regs().read_handler(WINDOW.data);
    const auto data_write = regs().write_handler(WINDOW.data);
    regs().on_write(WINDOW.index, [&](uint32_t v) {
        enabled_at_access.push_back(irqs_enabled());
        if (index_write)
            index_write(v);
        else
            regs().set(WINDOW.index, v);
    });
    regs().on_read(WINDOW.data, [&] {
        enabled_at_access.push_back(irqs_enabled());
        return data_read();
    });
    regs().on_write(WINDOW.data, [&](uint32_t v) {
        enabled_at_access.push_back(irqs_enabled());
        data_write(v);
    });

    const uint8_t src[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    uint32_t v = 0;
    ASSERT_TRUE(irqs_enabled());
    EXPECT_EQ(kv_smc_copy_to_sram(rdev, 0x1002, src, sizeof src, SRAM_END), 0);
    EXPECT_EQ(kv_smc_read_sram_dword(rdev, 0x1004, &v, SRAM_END), 0);
    EXPECT_EQ(v, 0x03040506u);
    EXPECT_TRUE(irqs_enabled());
    regs().on_write(WINDOW.index, index_write);
    regs().on_read(WINDOW.data, data_read);
    regs().on_write(WINDOW.data, data_write);

    // Head (read, write), a word, a tail (read, write); then the read.
    EXPECT_EQ(enabled_at_access.size(), 2u * (2 + 1 + 2 + 1));
    EXPECT_EQ(enabled_at_access, std::vector<bool>(enabled_at_access.size(), false));
}

// Only an answer of 1 is success: 0xFE (unknown), 0xFF (refused) and no
// answer within the time-out are -22. The argument goes in first.
TEST_F(KvSmc, MessagesSucceedOnlyOnAnAnswerOfOne)
{
    const size_t before = smu->messages().size();
    smu->refuse(KV_SMC_MSG_ENABLE_BAPM);
    EXPECT_EQ(kv_smc_send_message_arg(rdev, KV_SMC_MSG_SCLK_DPM_SET_ENABLED_MASK, 0x1C), 0);
    EXPECT_EQ(kv_smc_set_dpm(rdev, true), 0);
    EXPECT_EQ(kv_smc_send_message(rdev, 0x7FF), -22);
    EXPECT_EQ(s->gpu().get(RESPONSE), RESULT_UNKNOWN);
    EXPECT_EQ(kv_smc_bapm_enable(rdev, true), -22);
    EXPECT_EQ(s->gpu().get(RESPONSE), RESULT_FAILED);
    EXPECT_EQ(kv_smc_bapm_enable(rdev, false), 0);
    smu->set_silent(true);
    EXPECT_EQ(kv_smc_send_message(rdev, KV_SMC_MSG_ENABLE_ULV), -22) << "no answer is a failure";
    EXPECT_EQ(s->gpu().get(RESPONSE), RESULT_NONE);
    smu->set_silent(false);

    const std::vector<kv_smu_message> all = smu->messages();
    const std::vector<kv_smu_message> sent(all.begin() + long(before), all.end());
    const std::vector<kv_smu_message> expected = {
        {325, 0x1C}, {334, 0x1C}, {0x7FF, 0x1C}, {288, 0x1C}, {289, 0x1C}, {98, 0x1C}};
    EXPECT_EQ(sent, expected);
    EXPECT_TRUE(smu->status().sclk_dpm);
    EXPECT_FALSE(smu->status().bapm);
    EXPECT_FALSE(smu->status().ulv);
}

// The mask the firmware reports; a failed query leaves the caller's alone.
TEST_F(KvSmc, EnabledMask)
{
    ASSERT_EQ(kv_smc_send_message_arg(rdev, KV_SMC_MSG_SCLK_DPM_SET_ENABLED_MASK, 0x1C), 0);
    uint32_t mask = 0;
    EXPECT_EQ(kv_smc_get_enabled_mask(rdev, &mask), 0);
    EXPECT_EQ(mask, 0x1Cu);
    smu->refuse(KV_SMC_MSG_GET_SCLK_ENABLED_MASK);
    mask = 0xDEAD;
    EXPECT_EQ(kv_smc_get_enabled_mask(rdev, &mask), -22);
    EXPECT_EQ(mask, 0xDEADu);
}

// UVD powered off stops running; powered on it waits for the driver to
// start it again.
TEST_F(KvSmc, UvdPowerOffStopsTheBlockUntilItIsStartedAgain)
{
    sim::gpu::video_engines& video = sim::gpu::video_of(s->gpu());
    ASSERT_TRUE(video.vcpu_running()) << s->log_text();
    EXPECT_EQ(kv_smc_send_message(rdev, KV_SMC_MSG_UVD_POWER_OFF), 0);
    EXPECT_FALSE(video.vcpu_running());
    EXPECT_EQ(kv_smc_send_message(rdev, KV_SMC_MSG_UVD_POWER_ON), 0);
    EXPECT_FALSE(video.vcpu_running());
    EXPECT_EQ(uvd_hw_init(rdev), 0);
    EXPECT_TRUE(video.vcpu_running());
}

}  // namespace
