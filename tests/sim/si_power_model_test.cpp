// The power block of the Southern Islands model on its own (tahiti, hainan),
// driven through its registers as the driver's power management would and
// judged by what the model reports: thermal interrupts in the ring, the
// arbiter set in use, the memory settings read back and the fan's duty.
#include <gtest/gtest.h>

#include <vector>

#include "sim/gpu/evergreen/mc_sequencer.h"
#include "sim/gpu/si/power.h"
#include "sim/gpu/thermal.h"
#include "tests/sim/ring_model_fixture.h"

namespace {

constexpr reg32 GENERAL_PWRMGT{0x780}, SAMPLE_PERIOD{0x7FC}, DISPLAY_GAP{0x828};
constexpr reg32 THERMAL_INT{0x708};
constexpr uint32_t MASK_RISE = 1u << 24, MASK_FALL = 1u << 25;
constexpr reg32 FAN_STATUS{0x704}, FAN_STATIC{0x754}, FAN_DUTY100{0x758}, FAN_CTRL2{0x75C}, FAN_TACH{0x770};
constexpr uint32_t STATIC_MODE = 1u << 11;
constexpr reg32 IO_INDEX{0x2A44}, IO_DATA{0x2A48};

uint32_t thresholds(uint32_t high, uint32_t low, uint32_t masks) { return high << 8 | low << 16 | masks; }

void put_be(std::vector<uint8_t>& b, uint32_t at, uint32_t v, uint32_t bytes)
{
    for (uint32_t i = 0; i < bytes; ++i)
        b[at + i] = uint8_t(v >> (8 * (bytes - 1 - i)));
}

// The table the driver builds for a fan at 20 % up to 45 °C, 50 % at 65 °C,
// 80 % at 85 °C and full from 109 °C with duty100 = 255: slopes
// (50 + 16 x 255 x 30 % / 20 °C) / 100 = 61, minimum duty 51.
std::vector<uint8_t> fan_table()
{
    struct field_value {
        uint32_t at, value, bytes;
    };
    constexpr field_value fields[] = {
        {2, 45, 2},  {4, 65, 2},  {6, 109, 2},      // temperatures: minimum, medium, maximum
        {8, 61, 2},  {10, 61, 2}, {12, 51, 2},      // slopes, minimum duty
        {14, 1, 2},  {16, 3, 2},  {18, 1, 2},  {20, 5, 2},
        {28, 0x1E848, 4},                           // refresh period
        {32, 255, 2}, {34, 0x07, 1},                // duty100, temperature source
    };
    std::vector<uint8_t> t(36, 0);
    for (const field_value& f : fields)
        put_be(t, f.at, f.value, f.bytes);
    return t;
}

class SiPowerModel : public test_sim::ring_model_test {
protected:
    void SetUp() override { boot(); }
    void boot(const char* name = "tahiti")
    {
        ring_model_test::boot(name);
        power = gpu->find_part<sim::gpu::si_power>();
        ASSERT_NE(power, nullptr);
    }
    uint32_t duty() { return (rd(FAN_STATUS) >> 9) & 0xFF; }
    uint32_t io_debug(uint32_t index)
    {
        wr(IO_INDEX, index);
        return rd(IO_DATA);
    }

    sim::gpu::si_power* power = nullptr;
};

// 230 on a rise past the high threshold, 231 on a fall below the low one,
// each only while its mask bit is clear, and only as the sensor (0 to 511 °C)
// sees the temperature. The chip comes up masked.
TEST_F(SiPowerModel, ThermalThresholdsRaiseOnlyWhenUnmasked)
{
    struct thermal_case {
        const char* what;
        uint32_t control;             // ~0u: as at power-on
        std::vector<int> path;        // temperatures in turn, from 50
        std::vector<uint32_t> sources;
    };
    const thermal_case cases[] = {
        {"power-on", ~0u, {95, 300, 20}, {}},
        {"both unmasked", thresholds(90, 60, 0), {95, 100, 55, 40, 95}, {230, 231, 230}},
        {"rise masked", thresholds(90, 60, MASK_RISE), {95, 55}, {231}},
        {"fall masked", thresholds(90, 60, MASK_FALL), {95, 55}, {230}},
        {"no crossing", thresholds(90, 60, 0), {90, 60, 89}, {}},
        {"below the sensor's range", thresholds(90, 0, 0), {-30}, {}},
        {"above the sensor's range", thresholds(255, 60, 0), {600}, {230}},
    };
    for (const thermal_case& c : cases) {
        SCOPED_TRACE(c.what);
        boot();
        sim::gpu::set_temperature(*gpu, 50);
        enable_ih();
        if (c.control != ~0u)
            wr(THERMAL_INT, c.control);
        for (int t : c.path)
            sim::gpu::set_temperature(*gpu, t);
        std::vector<uint32_t> raised;
        for (const ih_entry& e : ih_entries())
            raised.push_back(e.source);
        EXPECT_EQ(raised, c.sources);
    }
}

// The arbiter's sets are the Evergreen model's: the boot timings in F0, a
// switch only while 0x25BC enables it.
TEST_F(SiPowerModel, ArbiterSwitchesSetsOnlyWhenEnabled)
{
    constexpr reg32 ARB_CG{0x27E8}, CG_CONFIG{0x25BC};
    auto* seq = gpu->find_part<sim::gpu::mc_sequencer>();
    ASSERT_NE(seq, nullptr);
    EXPECT_EQ(seq->arbiter_set(), 10u);
    EXPECT_NE(rd(reg32{0x2774}), 0u);
    EXPECT_NE(rd(reg32{0x2778}), 0u);
    wr(ARB_CG, 11);
    EXPECT_EQ(seq->arbiter_set(), 10u) << "switch not enabled";
    wr(CG_CONFIG, 0xF);
    wr(ARB_CG, 11);
    EXPECT_EQ(seq->arbiter_set(), 11u);
    wr(ARB_CG, 9);
    EXPECT_EQ(seq->arbiter_set(), 11u) << "no such set";
    wr(ARB_CG, 10);
    EXPECT_EQ(seq->arbiter_set(), 10u);
}

// What the board leaves for the memory levels: word 0xB behind the I/O-debug
// pair (bit 1 set for HAINAN's x16 DDR3), the DLL and strobe settings, and
// stutter where there is a display; the pair keeps every word apart.
TEST_F(SiPowerModel, MemorySetupReadsBackBehindTheIoDebugPair)
{
    struct memory_case {
        const char* board;
        uint32_t word_b, misc5, misc6, misc7, stutter;
    };
    const memory_case cases[] = {
        {"tahiti", 0x0, 0x2, 0x0, 0x00050000, 0x1},
        {"hainan", 0x2, 0x0, 0x0, 0x0, 0x0},
    };
    for (const memory_case& c : cases) {
        SCOPED_TRACE(c.board);
        boot(c.board);
        EXPECT_EQ(io_debug(0xB), c.word_b);
        EXPECT_EQ(rd(reg32{0x2A54}), c.misc5);
        EXPECT_EQ(rd(reg32{0x2A58}), c.misc6);
        EXPECT_EQ(rd(reg32{0x2A64}), c.misc7);
        EXPECT_EQ(rd(reg32{0x6CD4}), c.stutter);
        wr(IO_INDEX, 0x9F);
        wr(IO_DATA, 0x00A77400);
        EXPECT_EQ(io_debug(0xB), c.word_b) << "another word written";
        EXPECT_EQ(io_debug(0x9F), 0x00A77400u);
        EXPECT_EQ(io_debug(0x10), 0u);
    }

    // A board of x16 GDDR5 with the DLL off above the threshold, from now on
    // and after a power-on.
    power->set_memory_setup({0x2, 0x0, 0x2, 0x00070000, 0x0});
    EXPECT_EQ(io_debug(0xB), 0x2u);
    m->reset_device(*gpu);
    EXPECT_EQ(gpu->get(reg32{0x2A64}), 0x00070000u);
    EXPECT_EQ(gpu->get(reg32{0x2A58}), 0x2u);
}

// Off SMC control the fan runs at the static duty in static mode and at
// full duty in any other mode; without a fan nothing runs; duty100 reads
// what the board left, 0 included.
TEST_F(SiPowerModel, FanDutyOffSmcControl)
{
    struct fan_case {
        const char* what;
        bool no_fan;
        uint8_t duty100;
        uint32_t ctrl2, static_duty;
        uint32_t duty;
    };
    const fan_case cases[] = {
        {"static mode", false, 255, STATIC_MODE, 127, 127},
        {"static mode, minimum field beside it", false, 200, STATIC_MODE | 0x2A, 0, 0},
        {"default mode", false, 200, 0, 127, 200},
        {"another mode", false, 200, 2u << 11, 127, 200},
        {"duty100 never programmed", false, 0, 0, 127, 0},
        {"no fan, static", true, 255, STATIC_MODE, 127, 0},
        {"no fan, default", true, 255, 0, 0, 0},
    };
    for (const fan_case& c : cases) {
        SCOPED_TRACE(c.what);
        power->set_no_fan(c.no_fan);
        power->set_fan_duty100(c.duty100);
        wr(FAN_CTRL2, c.ctrl2);
        wr(FAN_STATIC, c.static_duty);
        EXPECT_EQ(rd(FAN_DUTY100) & 0xFF, c.duty100);
        EXPECT_EQ(duty(), c.duty);
        EXPECT_EQ(power->fan_duty(), c.duty);
    }
}

// Under SMC control the duty follows the uploaded table against the
// sensor's temperature, whatever the static duty says; given back, the
// static duty rules again. A table too short to read runs the fan full.
TEST_F(SiPowerModel, SmcFanControlFollowsTheTableAgainstTheTemperature)
{
    wr(FAN_CTRL2, STATIC_MODE);
    wr(FAN_STATIC, 30);
    power->smc_fan_control(true, fan_table());
    ASSERT_TRUE(power->fan_under_smc());
    const auto table = power->fan_table();
    ASSERT_TRUE(table.has_value());
    EXPECT_EQ(table->temp_min, 45u);
    EXPECT_EQ(table->temp_max, 109u);
    EXPECT_EQ(table->hysteresis, 3u);
    EXPECT_EQ(table->refresh_period, 0x1E848u);
    EXPECT_EQ(table->duty100, 255u);
    EXPECT_EQ(table->temp_source, 0x07u);

    struct point {
        int celsius;
        uint32_t duty;
    };
    constexpr point curve[] = {
        {0, 51},      // 20 %
        {45, 51},
        {55, 89},     // 51 + 61 x 10 / 16
        {65, 127},    // 50 %
        {85, 203},    // 80 %
        {100, 255},   // the second slope reaches full duty early
        {109, 255},
        {600, 255},
    };
    for (const point& p : curve) {
        sim::gpu::set_temperature(*gpu, p.celsius);
        EXPECT_EQ(duty(), p.duty) << p.celsius << " °C";
    }

    std::vector<uint8_t> short_table = fan_table();
    short_table.resize(35);
    sim::gpu::set_temperature(*gpu, 45);
    power->smc_fan_control(true, short_table);
    EXPECT_FALSE(power->fan_table().has_value());
    EXPECT_EQ(duty(), 255u);

    power->smc_fan_control(false, {});
    EXPECT_FALSE(power->fan_under_smc());
    EXPECT_EQ(duty(), 30u);
}

// A power-on forgets what the driver wrote and the SMC's hold on the fan;
// the knobs stay.
TEST_F(SiPowerModel, PowerOnForgetsTheDriversSettingsAndKeepsTheKnobs)
{
    wr(GENERAL_PWRMGT, 0x403);
    wr(SAMPLE_PERIOD, 0x20064);
    wr(DISPLAY_GAP, 0x0D00000F);
    wr(FAN_CTRL2, STATIC_MODE);
    wr(FAN_TACH, 1);
    wr(THERMAL_INT, thresholds(90, 60, 0));
    EXPECT_TRUE(power->dpm_on());
    power->set_fan_duty100(200);
    power->smc_fan_control(true, fan_table());

    m->reset_device(*gpu);
    EXPECT_FALSE(power->dpm_on());
    EXPECT_FALSE(power->fan_under_smc());
    for (reg32 r : {GENERAL_PWRMGT, SAMPLE_PERIOD, DISPLAY_GAP, FAN_CTRL2, FAN_TACH, FAN_STATIC})
        EXPECT_EQ(gpu->read(r), 0u) << std::hex << r.offset;
    EXPECT_EQ(gpu->read(THERMAL_INT), thresholds(255, 0, MASK_RISE | MASK_FALL));
    EXPECT_EQ(gpu->read(FAN_DUTY100), 200u);
    EXPECT_EQ(power->fan_duty(), 200u) << "default mode: full duty";
}

}  // namespace
