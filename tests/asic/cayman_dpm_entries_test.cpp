// CAYMAN's DPM entries on the cayman board, judged by what the SMC model and
// the memory arbiter hold: enable refused while the SMC runs (only the
// graphics clock-gating defaults applied), the table addresses of the
// firmware's header and the response-time soft registers in SMC memory, a
// switch stopped at its first step by a refused message with nothing
// uploaded, disable taking the arbiter back to F0 only when it is not, and
// the dynamic PCIe gen2 switch against the link the model trains.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "asic/ni/ni_dpm.h"
#include "asic/ni/ni_dpm_sequences.h"
#include "asic/rv770/smc.h"
#include "device/vazodu.h"
#include "framework/drm/core/drm_device.h"
#include "sim/gpu/evergreen/mc_sequencer.h"
#include "sim/gpu/pcie_link.h"
#include "sim/gpu/registers.h"
#include "sim/gpu/rv770/smc.h"
#include "tools/runner/session.h"

namespace {

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

class CaymanDpm : public testing::Test {
protected:
    void SetUp() override
    {
        s = std::make_unique<runner::session>(*sim::boards::find_board("cayman"));
        ASSERT_NE(s->load("-l /boot.log"), 0u) << s->log_text();
        rdev = vazodu_get_device(display_drm_device);
        ASSERT_NE(rdev, nullptr);
        ni = ni_get_pi(rdev);
        ASSERT_NE(ni, nullptr);
        smc = s->gpu().find_part<sim::gpu::rv770_smc>();
        seq = s->gpu().find_part<sim::gpu::mc_sequencer>();
        ASSERT_NE(smc, nullptr);
        ASSERT_NE(seq, nullptr);
        ASSERT_NE(rdev->pm.dpm.boot_ps, nullptr);
        ASSERT_NE(rdev->pm.dpm.boot_ps->ps_priv, nullptr);
    }
    uint32_t reg(uint32_t offset) { return s->gpu().read(reg32{offset}); }
    void set_reg(uint32_t offset, uint32_t value) { s->gpu().set(reg32{offset}, value); }
    // The SMC stopped, its firmware loaded and its header read, as enable
    // leaves them before the tables; then running.
    void run_smc()
    {
        rv770_reset_smc_and_stop_clock(rdev);
        ASSERT_EQ(rv770_upload_firmware(rdev), 0);
        ASSERT_EQ(ni_process_firmware_header(rdev), 0);
        rv770_start_smc_and_clock(rdev);
        ASSERT_TRUE(smc->executing());
    }
    uint32_t sram_dword(uint32_t address) { return smc->sram_dword(address); }

    std::unique_ptr<runner::session> s;
    vazodu_device* rdev = nullptr;
    ni_power_info* ni = nullptr;
    sim::gpu::rv770_smc* smc = nullptr;
    sim::gpu::mc_sequencer* seq = nullptr;
};

// The header's addresses as the SMC's image gives them; the response times
// in the soft registers from the reference clock.
TEST_F(CaymanDpm, FirmwareHeaderAndResponseTimes)
{
    run_smc();
    EXPECT_EQ(ni->eg.rv7xx.state_table_start, sram_dword(0x10C));
    EXPECT_EQ(ni->eg.rv7xx.soft_regs_start, sram_dword(0x108));
    EXPECT_EQ(ni->eg.mc_reg_table_start, sram_dword(0x120));
    EXPECT_EQ(ni->fan_table_start, sram_dword(0x110));
    EXPECT_EQ(ni->arb_table_start, sram_dword(0x12C));
    EXPECT_EQ(ni->cac_table_start, sram_dword(0x114));
    EXPECT_EQ(ni->spll_table_start, sram_dword(0x130));
    for (uint16_t h : {0x10C, 0x108, 0x120, 0x110, 0x12C, 0x114, 0x130})
        EXPECT_NE(sram_dword(h), 0u) << h;

    ni_program_response_times(rdev);
    const uint32_t x = rdev->asic->get_ref_clock(rdev);
    ASSERT_NE(x, 0u);
    const uint32_t soft = ni->eg.rv7xx.soft_regs_start;
    const struct {
        uint32_t offset, value;
    } expect[] = {
        {0x68, 1},
        {0x10, rdev->pm.dpm.voltage_response_time * x / 1600},
        {0x0C, rdev->pm.dpm.backbias_response_time * x / 1600},
        {0x2C, x * 15000 / 1600},
        {0x00, x * 100000 / 1600},
        {0x84, 170},
        {0x78, x * 460 / 100},
    };
    for (const auto& e : expect)
        EXPECT_EQ(sram_dword(soft + e.offset), e.value) << std::hex << e.offset;

    // A header word past the SRAM end, or one that is no 16-bit address,
    // is no table location.
    for (uint32_t bad : {0xC000u, 0x1'0010u}) {
        ASSERT_EQ(rv770_write_smc_sram_dword(rdev, 0x12C, bad, 0xC000), 0);
        EXPECT_EQ(ni_process_firmware_header(rdev), -22) << std::hex << bad;
    }
}

// With the SMC running, enable stops at once: CAYMAN's clock gating is left
// off (none of its sequences is known), so neither set of defaults runs, and
// the firmware and the arbiter stay.
TEST_F(CaymanDpm, EnableWhileTheSmcRunsIsRefused)
{
    run_smc();
    set_reg(0x5448, 0xABCD);
    set_reg(0x8F8, 0);
    const uint32_t arbiter = seq->arbiter_set();
    const size_t messages = smc->messages().size();
    EXPECT_EQ(ni_dpm_enable(rdev), -22);
    EXPECT_EQ(reg(0x8F8), 0u) << "no graphics clock-gating defaults";
    EXPECT_EQ(reg(0x5448), 0xABCDu) << "no medium-grain defaults";
    EXPECT_EQ(seq->arbiter_set(), arbiter);
    EXPECT_EQ(smc->messages().size(), messages);
    EXPECT_TRUE(smc->executing());
}

// A switch whose first message is refused stops there: its line, -22,
// nothing uploaded, the SMC never halted.
TEST_F(CaymanDpm, RefusedMessageStopsTheSwitchAtItsStep)
{
    run_smc();
    vazodu_dpm_info& dpm = rdev->pm.dpm;
    ni_update_current_ps(rdev, dpm.boot_ps);
    vazodu_ps* other = nullptr;
    for (int i = 0; i < dpm.num_ps; ++i)
        if (&dpm.ps[i] != dpm.boot_ps && dpm.ps[i].ps_priv)
            other = &dpm.ps[i];
    ASSERT_NE(other, nullptr);
    ni_update_requested_ps(rdev, other);
    const uint16_t table = ni->eg.rv7xx.state_table_start;
    const std::vector<uint8_t> before = smc->sram(table, 3028);
    const size_t log_before = s->log_text().size();

    smc->refuse(0x41);
    EXPECT_EQ(ni_dpm_set_power_state(rdev), -22);
    const std::string log = s->log_text().substr(log_before);
    EXPECT_TRUE(contains(log, "DRM Error ni_restrict_performance_levels_before_switch failed\n")) << log;
    EXPECT_FALSE(contains(log, "ni_upload_sw_state")) << log;
    EXPECT_EQ(smc->messages().back(), 0x41);
    EXPECT_FALSE(smc->halted());
    EXPECT_EQ(smc->sram(table, 3028), before);
}

// Disable resets the SMC (132, then stopped) and brings the arbiter back
// to F0 from the set the SMC's arbiter table names; on F0 already it
// writes no arbiter register.
TEST_F(CaymanDpm, DisableReturnsTheArbiterToF0)
{
    struct arb_case {
        uint32_t current;   // the arbiter table's set
        uint32_t f0_timing, f0_timing2, selected;
    };
    for (const arb_case& c : {arb_case{11, 0x33333333, 0x44444444, 10}, arb_case{10, 0x11111111, 0x22222222, 13}}) {
        SCOPED_TRACE(c.current);
        set_reg(0x2774, 0x11111111);
        set_reg(0x2778, 0x22222222);
        set_reg(0x27F0, 0x33333333);
        set_reg(0x27FC, 0x44444444);
        set_reg(0x27E8, 13);
        run_smc();
        const uint32_t word = sram_dword(ni->arb_table_start);
        ASSERT_EQ(rv770_write_smc_sram_dword(rdev, ni->arb_table_start, (word & 0xFFFFFF) | c.current << 24, 0xC000),
                  0);
        ni_dpm_disable(rdev);
        EXPECT_EQ(smc->messages().back(), 132);
        EXPECT_FALSE(smc->executing());
        EXPECT_EQ(reg(0x2774), c.f0_timing);
        EXPECT_EQ(reg(0x2778), c.f0_timing2);
        EXPECT_EQ(reg(0x27E8) & 0xFF, c.selected);
        EXPECT_EQ(ni->eg.current_rps.ps_priv, &ni->current_ps);
    }
    // Nothing to do once the SMC is stopped.
    const size_t messages = smc->messages().size();
    ni_dpm_disable(rdev);
    EXPECT_EQ(smc->messages().size(), messages);
}

// On, with a partner that offers gen2, the driver asks for gen2 and sets
// the link's gen2 bits; off clears them; without such a partner only the
// power management's gen2 bit changes.
TEST_F(CaymanDpm, DynamicPcieGen2FollowsThePartner)
{
    constexpr uint32_t SPEED = 0xA4;
    auto port = [&] { return s->gpu().regs().get(sim::gpu::space::pcie_port, SPEED); };
    struct gen2_case {
        bool partner, enable;
        bool gen2_bit;           // 0x63C bit 4
        bool request;            // 0x7F4 low byte 0x0D
    };
    const gen2_case cases[] = {
        {true, true, true, true},
        {true, false, false, true},
        {false, true, true, false},
        {false, false, false, false},
    };
    ni->eg.rv7xx.boot_in_gen2 = false;
    for (const gen2_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "partner " << c.partner << " enable " << c.enable);
        sim::gpu::set_pcie_partner_gen2(s->gpu(), c.partner);
        if (!c.enable)
            ni_dynamic_pcie_gen2(rdev, true);
        set_reg(0x7F4, 0xAB00);
        set_reg(0x63C, c.enable ? 0 : 0x10);
        const uint32_t before = port();
        ni_dynamic_pcie_gen2(rdev, c.enable);
        EXPECT_EQ((reg(0x63C) >> 4) & 1, c.gen2_bit ? 1u : 0u);
        EXPECT_EQ(reg(0x7F4), c.request ? 0xAB0Du : 0xAB00u);
        if (c.partner && c.enable)
            EXPECT_EQ(port() & 0x203001, 0x1001u) << "gen2 on, the pulse over: " << std::hex << port();
        if (!c.partner)
            EXPECT_EQ(port(), before);
        if (c.partner && !c.enable)
            EXPECT_EQ(port() & 0x3001, 0u) << std::hex << port();
    }
}

}  // namespace
