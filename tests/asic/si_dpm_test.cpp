// SI DPM start-up pieces on tahiti's model: the thermal comparator's range
// and interrupt (judged by the interrupts the model raises as the die heats
// and cools), the throttle sources and spread spectrum in the power
// registers, the enable sequence's refusals and its register programming up
// to the firmware, and the SMC's fan table built from the board's fan record.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "asic/rv770/dpm.h"
#include "asic/si/si_dpm_control.h"
#include "sim/gpu/thermal.h"
#include "tests/asic/si_dpm_board.h"
#include "tests/asic/si_fixture.h"

namespace {

constexpr uint32_t THERMAL_CTRL = 0x700, THERMAL_INT = 0x708, MULT_THERMAL_CTRL = 0x710;
constexpr uint32_t GENERAL_PWRMGT = 0x780, SCLK_PWRMGT_CNTL = 0x788, SPLL_SPREAD_SPECTRUM = 0x620;
// SMC SRAM is written through a pair of registers: the address goes to 0x200 and the data words to
// 0x204.
constexpr uint32_t FDO_CTRL1 = 0x758, SMC_DATA = 0x204;
// The two mask bits of the temperature interrupts, one for each crossing; while they are set, the
// comparator raises nothing.
constexpr uint32_t THERMAL_MASKS = 0x03000000;

// The fan table is stored high byte first whatever the host's byte order, so the tests put values
// together from bytes: 00 2D reads as 45.
uint32_t be16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }
uint32_t be32(const uint8_t* p) { return be16(p) << 16 | be16(p + 2); }

class SiDpm : public si_dpm_test::SiDpmBoard {
protected:
    // A running total, so callers compare it with an earlier reading. The model lock is held for
    // the read alone and is released before the test changes the temperature.
    uint64_t interrupts_raised()
    {
        auto lock = b.gpu().model_lock();
        return b.gpu().ih().entries_written();
    }
    // A boot state of one level, so that the record counts as complete.
    void give_boot_state()
    {
        // The levels and the state are members of the fixture, because boot_ps goes on pointing at
        // them after this helper returns; TearDown clears that pointer.
        boot_levels.performance_level_count = 1;
        boot_levels.performance_levels[0] = {30000, 15000, 900, 950, 0, 0};
        boot.ps_priv = &boot_levels;
        rdev->pm.dpm.boot_ps = &boot;
    }
    void TearDown() override
    {
        if (rdev)
            rdev->pm.dpm.boot_ps = nullptr;
        SiDpmBoard::TearDown();
    }
    void fan_record()
    {
        vazodu_dpm_fan& f = rdev->pm.dpm.fan;
        // The upload tests change fields and the upload itself can clear ucode_fan_control, so the
        // whole record is rebuilt. Temperatures are in hundredths of a degree and duties in
        // hundredths of a percent: 4500 is 45 °C and 2000 is 20 %.
        f = {};
        f.t_min = 4500;
        f.t_med = 6500;
        f.t_high = 8500;
        f.t_max = 10900;
        f.pwm_min = 2000;
        f.pwm_med = 4000;
        f.pwm_high = 8000;
        f.t_hyst = 3;
        f.cycle_delay = 100000;
        f.ucode_fan_control = true;
        // The duty count that stands for 100 %; the table scales its duties to it.
        set_reg(FDO_CTRL1, 0xFF);
        // The 5 from bit 20 up is what the fan table must pick out. The top bit and the low 0x1234
        // are there to show up a wrong mask.
        set_reg(MULT_THERMAL_CTRL, 0x80000000u | 5u << 20 | 0x1234);
    }

    ni_ps boot_levels{};
    vazodu_ps boot{};
};

TEST_F(SiDpm, SetupSavesTheClockRegistersEveryLevelStartsFrom)
{
    const uint32_t regs[] = {0x600, 0x604, 0x608, 0x60C, 0x620, 0x624, 0x2BA4, 0x2BA0,
                             0x2BC0, 0x2BC4, 0x2BB4, 0x2BB8, 0x2BBC, 0x2BCC, 0x2BD0};
    // A different value for each register makes a swapped pair visible: 0x600 gets 0x1011 and
    // 0x604 gets 0x2011. The list has to keep the order of saved[] below.
    for (uint32_t i = 0; i < 15; ++i)
        set_reg(regs[i], 0x1000 * (i + 1) + 0x11);
    set_reg(GENERAL_PWRMGT, 0x1000);
    si_dpm_setup_asic(rdev);
    const si_clock_registers& c = si->clock_registers;
    const uint32_t saved[] = {c.cg_spll_func_cntl,  c.cg_spll_func_cntl_2,     c.cg_spll_func_cntl_3,
                              c.cg_spll_func_cntl_4, c.cg_spll_spread_spectrum, c.cg_spll_spread_spectrum_2,
                              c.dll_cntl,            c.mclk_pwrmgt_cntl,        c.mpll_ad_func_cntl,
                              c.mpll_dq_func_cntl,   c.mpll_func_cntl,          c.mpll_func_cntl_1,
                              c.mpll_func_cntl_2,    c.mpll_ss1,                c.mpll_ss2};
    for (uint32_t i = 0; i < 15; ++i)
        EXPECT_EQ(saved[i], 0x1000 * (i + 1) + 0x11) << std::hex << regs[i];
    EXPECT_EQ(reg(GENERAL_PWRMGT), 0x1002u) << "static power management";

    // Without a record (an init that failed at its start) nothing is kept.
    rdev->pm.dpm.priv = nullptr;
    set_reg(GENERAL_PWRMGT, 0);
    si_dpm_setup_asic(rdev);
    EXPECT_EQ(reg(GENERAL_PWRMGT), 0u);
    rdev->pm.dpm.priv = si;
}

TEST_F(SiDpm, ThermalRangeAndAlertArmTheComparator)
{
    // Presets bits beside the thresholds that must survive. With 120 in bits 15:8 and 90 in bits
    // 23:16 the register ends as 0x045A785A.
    set_reg(THERMAL_INT, 0x0400005A);
    set_reg(THERMAL_CTRL, 0x80000003);
    ASSERT_EQ(si_thermal_range_set(rdev), 0);
    EXPECT_EQ(reg(THERMAL_INT), 0x0400005Au | 120u << 8 | 90u << 16);
    EXPECT_EQ(reg(THERMAL_CTRL), 0x80000003u | 120u << 14);
    // The driver's own copy of the range is in thousandths of a degree, while the registers take
    // whole degrees.
    EXPECT_EQ(rdev->pm.dpm.thermal.min_temp, 90000);
    EXPECT_EQ(rdev->pm.dpm.thermal.max_temp, 120000);

    ASSERT_EQ(si_thermal_alert_enable(rdev, false), 0);
    EXPECT_EQ(reg(THERMAL_INT) & THERMAL_MASKS, THERMAL_MASKS);
    // This flag goes with the mask bits: true while the alert is masked, false once late enable
    // has unmasked it.
    EXPECT_TRUE(rdev->irq.dpm_thermal);
    const uint64_t quiet = interrupts_raised();
    // Crosses both thresholds with the alert masked and leaves the die at 60, below the range, so
    // that the later step to 125 is a fresh rise.
    sim::gpu::set_temperature(b.gpu(), 130);
    sim::gpu::set_temperature(b.gpu(), 60);
    EXPECT_EQ(interrupts_raised(), quiet) << "crossings with the alert off";

    // Late enable unmasks the alert; the SMC (held in reset) refuses message
    // 22, which late enable reports, while the comparator stays armed.
    EXPECT_EQ(si_dpm_late_enable(rdev), -22);
    EXPECT_EQ(reg(THERMAL_INT) & THERMAL_MASKS, 0u);
    EXPECT_EQ((reg(THERMAL_INT) >> 8) & 0xFFFF, 120u | 90u << 8);
    EXPECT_FALSE(rdev->irq.dpm_thermal);
    sim::gpu::set_temperature(b.gpu(), 125);
    EXPECT_EQ(interrupts_raised(), quiet + 1) << "the rise above 120 °C";
    sim::gpu::set_temperature(b.gpu(), 85);
    EXPECT_EQ(interrupts_raised(), quiet + 2) << "the fall below 90 °C";
}

TEST_F(SiDpm, ThrottleSourcesPickTheEventSource)
{
    constexpr uint32_t THERMAL = 1u << RV770_AUTO_THROTTLE_SOURCE_THERMAL;
    constexpr uint32_t EXTERNAL = 1u << RV770_AUTO_THROTTLE_SOURCE_EXTERNAL;
    const struct {
        const char* what;
        uint32_t sources;
        bool protection;
        uint32_t event_source;   // bits 2:0 of 0x700 (7: left as it was)
        uint32_t protection_off; // bit 2 of 0x780
    } cases[] = {
        {"thermal", THERMAL, true, 2, 0},
        {"external", EXTERNAL, true, 1, 0},
        {"both", THERMAL | EXTERNAL, true, 4, 0},
        {"none: protection off", 0, true, 7, 1},
        {"thermal on a board without protection", THERMAL, false, 2, 1},
    };
    for (const auto& c : cases) {
        si->ni.eg.rv7xx.thermal_protection = c.protection;
        // The event source starts at 7, so a case that does not write it still reads 7; the higher
        // bits must be kept.
        set_reg(THERMAL_CTRL, 0x00C00007);
        // Starts with bit 2 set, protection off, so the cases that turn protection on must clear
        // it. A board without protection still gets its event source written, but bit 2 stays set.
        set_reg(GENERAL_PWRMGT, 0x00000105);
        si_select_throttle_sources(rdev, c.sources);
        EXPECT_EQ(reg(THERMAL_CTRL), 0x00C00000u | c.event_source) << c.what;
        EXPECT_EQ(reg(GENERAL_PWRMGT), 0x00000101u | c.protection_off << 2) << c.what;
    }

    // The automatic source set changes only the thermal bit, and programs
    // the registers only when it changes.
    si->ni.eg.rv7xx.thermal_protection = true;
    si_test::write_trace trace(b.gpu(), {THERMAL_CTRL, GENERAL_PWRMGT});
    si_auto_throttle_enable(rdev, true);
    EXPECT_EQ(reg(THERMAL_CTRL) & 7, 2u);
    const size_t after_on = trace.writes.size();
    si_auto_throttle_enable(rdev, true);
    EXPECT_EQ(trace.writes.size(), after_on);
    // Taking the thermal source away leaves the set empty, so the outcome is that of the "none"
    // row: bit 2 is set again.
    si_auto_throttle_enable(rdev, false);
    EXPECT_EQ(reg(GENERAL_PWRMGT) & 4, 4u);
}

TEST_F(SiDpm, SpreadSpectrumFollowsTheEngineSpreadAvailable)
{
    // Enabling sets bit 23 of the power register if engine spread spectrum is available and
    // otherwise changes nothing. Disabling clears bit 0 of the SPLL register in both passes, which
    // is why that register starts with the bit set.
    for (bool engine_ss : {true, false}) {
        si->ni.eg.rv7xx.sclk_ss = engine_ss;
        set_reg(GENERAL_PWRMGT, 0x1);
        set_reg(SPLL_SPREAD_SPECTRUM, 0x00FF0001);
        si_spread_spectrum_enable(rdev, true);
        EXPECT_EQ(reg(GENERAL_PWRMGT), engine_ss ? 0x00800001u : 0x1u);
        si_spread_spectrum_enable(rdev, false);
        EXPECT_EQ(reg(GENERAL_PWRMGT), 0x1u);
        EXPECT_EQ(reg(SPLL_SPREAD_SPECTRUM), 0x00FF0000u);
    }
}

TEST_F(SiDpm, EnableRefusesAnUnfinishedRecordOrARunningSmc)
{
    const struct {
        const char* what;
        std::function<void()> arrange;
    } cases[] = {
        {"no record", [this] { rdev->pm.dpm.priv = nullptr; }},
        {"init stopped before the SRAM limit", [this] { si->smc_sram_limit = 0; }},
        {"no boot state", [this] { rdev->pm.dpm.boot_ps = nullptr; }},
        {"a boot state without levels", [this] { boot_levels.performance_level_count = 0; }},
        {"the SMC already runs", [this] { smc_running(true); }},
    };
    for (const auto& c : cases) {
        // Each pass first rebuilds a complete record and a stopped SMC, and arrange then breaks
        // one thing. Without this the faults would add up and a later case could be refused for an
        // earlier one's reason.
        give_boot_state();
        rdev->pm.dpm.priv = si;
        si->smc_sram_limit = 0x20000;
        smc_running(false);
        c.arrange();
        // Watches registers that the next test sees programmed, and the message register, to show
        // that the refusal comes before the first write and not halfway through.
        si_test::write_trace trace(b.gpu(), {GENERAL_PWRMGT, 0x7FC, 0x804, 0x7BC, 0x22C});
        EXPECT_EQ(si_dpm_enable(rdev), -22) << c.what;
        EXPECT_TRUE(trace.writes.empty()) << c.what;
    }
    rdev->pm.dpm.priv = si;

    // Disable on a stopped SMC does nothing either.
    smc_running(false);
    si_test::write_trace trace(b.gpu(), {GENERAL_PWRMGT, 0x7BC, 0x75C, 0x22C});
    si_dpm_disable(rdev);
    EXPECT_TRUE(trace.writes.empty());
}

TEST_F(SiDpm, EnableProgramsThePowerRegistersThenStopsAtTheFirmware)
{
    give_boot_state();
    // Filled in by hand with the values si_dpm_init gives, since this fixture's record starts
    // nearly empty.
    rv7xx_power_info& pi = si->ni.eg.rv7xx;
    pi.thermal_protection = true;
    pi.sclk_ss = pi.dynamic_ss = true;
    pi.mvdd_control = true;
    pi.asi = 1000;
    pi.pasi = 400000;
    pi.vrc = 0xC000B3;
    rdev->smc_fw = nullptr;   // no SMC image: the upload fails
    // Bit 2 set means protection off, so the final 0x00800000 shows it cleared and bit 23 set,
    // with bit 0 still clear because DPM never started.
    set_reg(GENERAL_PWRMGT, 0x4);
    set_reg(SCLK_PWRMGT_CNTL, 0x21);
    set_reg(0x828, 0x30);

    // The registers are programmed before the upload fails and are not rolled back, so the checks
    // below can read them without any SMC firmware.
    EXPECT_EQ(si_dpm_enable(rdev), -22);
    EXPECT_NE(b.log().find("DRM Error si_upload_firmware failed\n"), std::string::npos) << b.log();
    EXPECT_EQ(reg(GENERAL_PWRMGT), 0x00800000u) << "protection on, spread spectrum on, DPM not started";
    EXPECT_EQ(pi.mvdd_split_frequency, 30000u);
    // Worked out during the enable. Checked against 0 first, because the comparison with 0x7FC
    // would also hold if neither had been set.
    EXPECT_NE(pi.dsp, 0u);
    EXPECT_EQ(reg(0x7FC), pi.dsp);
    EXPECT_EQ(reg(0x804) & 0xFFFF, 0x200u);
    EXPECT_EQ(reg(0x7C0), 0x9024u);
    // The fourteen registers that follow 0x7C0 share one value; 0x7C0 itself has its own.
    for (uint32_t r = 0x7C4; r <= 0x7F8; r += 4)
        EXPECT_EQ(reg(r), 0x8822u) << std::hex << r;
    EXPECT_EQ(reg(SCLK_PWRMGT_CNTL), 0x1u) << "trend bit cleared, the engine clock not yet managed";
    EXPECT_EQ(reg(0x784), 0x200u);
    EXPECT_EQ(reg(0x80C), 200u);
    // The low four bits hold 0xF, the gap the switch tests expect when no display is active.
    EXPECT_EQ(reg(0x828), 0x0D00003Fu);
    EXPECT_EQ(reg(0x7BC), 0xC000B3u);
    auto lock = b.gpu().model_lock();
    EXPECT_EQ(b.gpu().get(sim::gpu::space::smc, si_dpm_test::SMC_SYSCON_RESET_CNTL) & 1, 1u) << "SMC not started";
}

TEST_F(SiDpm, FanTableFromTheBoardsFanRecord)
{
    fan_record();
    uint8_t t[SI_FAN_TABLE_BYTES];
    ASSERT_EQ(si_build_fan_table(rdev, t), 0);
    EXPECT_EQ(t[0], 0);
    EXPECT_EQ(t[1], 0);
    // Stored in whole degrees. The third value is t_max, 109; t_high is not stored as a
    // temperature and enters just the second slope.
    EXPECT_EQ(be16(t + 2), 45u);
    EXPECT_EQ(be16(t + 4), 65u);
    EXPECT_EQ(be16(t + 6), 109u);
    // The slopes divide a duty step by a temperature step: 4000 - 2000 over 6500 - 4500 gives 4130
    // / 100 = 41, and 8000 - 4000 over 8500 - 6500 gives 8210 / 100 = 82. The added 50 rounds to
    // nearest.
    EXPECT_EQ(be16(t + 8), 41u) << "(50 + 16 * 255 * 2000 / 2000) / 100";
    EXPECT_EQ(be16(t + 10), 82u) << "(50 + 16 * 255 * 4000 / 2000) / 100";
    EXPECT_EQ(be16(t + 12), 51u) << "20 % of 255";
    EXPECT_EQ(be16(t + 14), 1u);
    EXPECT_EQ(be16(t + 16), 3u);
    EXPECT_EQ(be16(t + 18), 1u);
    EXPECT_EQ(be16(t + 20), 5u);
    for (int i = 22; i < 28; ++i)
        EXPECT_EQ(t[i], 0) << i;
    // 2700 * 100000 / 1600 = 168750; the product, 270000000, still fits in 32 bits.
    EXPECT_EQ(be32(t + 28), si_dpm_test::REFERENCE_CLOCK * 100000u / 1600);
    EXPECT_EQ(be16(t + 32), 255u);
    EXPECT_EQ(t[34], 5);
    EXPECT_EQ(t[35], 0);

    // Tables the slopes cannot be worked out of.
    const struct {
        const char* what;
        uint16_t t_min, t_med, t_high;
        uint32_t duty100;
    } refused[] = {
        {"duty100 0", 4500, 6500, 8500, 0},
        {"equal minimum and medium", 6500, 6500, 8500, 0xFF},
        {"equal medium and high", 4500, 8500, 8500, 0xFF},
        {"falling temperatures", 6500, 4500, 8500, 0xFF},
    };
    // The slope divisors are t_med - t_min and t_high - t_med, so equal temperatures would divide
    // by 0 and falling ones would turn a slope round. The rows after the first put the duty count
    // back to 0xFF, so their temperatures alone cause the refusal.
    for (const auto& c : refused) {
        vazodu_dpm_fan& f = rdev->pm.dpm.fan;
        f.t_min = c.t_min;
        f.t_med = c.t_med;
        f.t_high = c.t_high;
        set_reg(FDO_CTRL1, c.duty100);
        EXPECT_EQ(si_build_fan_table(rdev, t), -22) << c.what;
    }
}

TEST_F(SiDpm, FanTableUploadOrTheFanStaysWithTheDriver)
{
    si->smc_fan_table_addr = 0x1F000;
    fan_record();
    si_test::write_trace sram(b.gpu(), {0x200, SMC_DATA});
    ASSERT_EQ(si_upload_fan_table(rdev), 0);
    EXPECT_TRUE(rdev->pm.dpm.fan.ucode_fan_control);
    uint8_t t[SI_FAN_TABLE_BYTES];
    // Built a second time from the same record to compare with what went to the SRAM; the words
    // must arrive in table order with the high byte first.
    ASSERT_EQ(si_build_fan_table(rdev, t), 0);
    std::vector<uint32_t> words;
    for (uint32_t i = 0; i < SI_FAN_TABLE_BYTES; i += 4)
        words.push_back(be32(t + i));
    EXPECT_EQ(sram.to(SMC_DATA), words);
    ASSERT_FALSE(sram.to(0x200).empty());
    EXPECT_EQ(sram.to(0x200).front(), 0x1F000u);

    // In all three cases fan control passes to the driver and no table data is written, but the
    // results differ. A table that cannot be built, or has no place in the firmware, is no error
    // and gives 0. An address 16 bytes below the 0x20000 limit cannot hold the table, and that
    // failure is returned.
    const struct {
        const char* what;
        uint32_t address;
        uint16_t t_med;
        int result;
    } kept[] = {
        {"equal fan temperatures", 0x1F000, 4500, 0},
        {"no fan table in the firmware", 0, 6500, 0},
        {"a table address past the SRAM's end", 0x1FFF0, 6500, -22},
    };
    for (const auto& c : kept) {
        // Sets ucode_fan_control back to true, which the case before had cleared; otherwise the
        // check below would pass without the upload doing anything.
        fan_record();
        si->smc_fan_table_addr = c.address;
        rdev->pm.dpm.fan.t_med = c.t_med;
        sram.writes.clear();
        EXPECT_EQ(si_upload_fan_table(rdev), c.result) << c.what;
        EXPECT_FALSE(rdev->pm.dpm.fan.ucode_fan_control) << c.what;
        EXPECT_TRUE(sram.to(SMC_DATA).empty()) << c.what;
    }
    EXPECT_NE(b.log().find("DRM Error Failed to load fan table to the SMC."), std::string::npos) << b.log();
}

}  // namespace
