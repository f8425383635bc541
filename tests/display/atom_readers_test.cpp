// The ATOM data-table readers: each returns what the image builder put in, at
// every revision it accepts; an unknown revision is refused; record walks end
// on a zero-sized record and counts are held to what the destination holds.
// The command-table queries run small assembled tables on a recording card.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "device/vazodu.h"
#include "display/atom/clock_control.h"
#include "display/atom/clock_info.h"
#include "display/atom/voltage.h"
#include "display/atom/vram_info.h"
#include "host/lib/errno.h"
#include "sim/bios/atom_builder.h"
#include "sim/bios/atom_tables.h"
#include "sim/bios/board_bios.h"
#include "sim/boards/board.h"
#include "tests/display/atom_reader_fixture.h"

namespace {

using namespace sim::bios;

using AtomReaders = atom_test::atom_reader_fixture;

// ---- firmware info ----

firmware_info sample_firmware()
{
    // The eight PLL input limits and output minimums below run from 100 to 800 in steps of 100, so
    // a reader that takes a neighbouring field gets a visibly wrong number. memory_clock and
    // max_pixel_pll_out share 120000 and cannot be told apart that way.
    firmware_info f;
    f.engine_clock = 85000;
    f.memory_clock = 120000;
    f.vco_freq = 400000;
    f.max_engine_pll_out = 110000;
    f.max_memory_pll_out = 130000;
    f.max_pixel_pll_out = 120000;
    f.dispclk = 61000;
    f.min_pixel_pll_out = 50000;
    // One LCD limit is zero and the other is not, so a single table shows both outcomes: the
    // minimum keeps the general value, while 300 MHz replaces the maximum as 30000 in the 10 kHz
    // units of the other clocks.
    f.lcd_min_pixel_pll_mhz = 0;
    f.lcd_max_pixel_pll_mhz = 300;
    f.min_engine_pll_in = 100, f.max_engine_pll_in = 200, f.min_engine_pll_out = 300;
    f.min_memory_pll_in = 400, f.max_memory_pll_in = 500, f.min_memory_pll_out = 600;
    f.max_pixel_clock = 0;
    f.min_pixel_pll_in = 700, f.max_pixel_pll_in = 800;
    f.capability = 0x18;
    // The two reference clocks differ so that the memory PLL's result tells which one was used:
    // 2700 at the older revisions, 10000 where the table's separate memory reference is read.
    f.reference_clock = 2700;
    f.memory_reference_clock = 10000;
    f.dp_ext_clock = 54000;
    return f;
}

TEST_F(AtomReaders, ClockInfoAtEachRevision)
{
    // Holds only the results that change with the revision. The limits that stay the same for all
    // rows are written as plain numbers in the loop.
    struct clock_case {
        uint8_t frev, crev;
        uint32_t family;
        uint32_t pixel_out_min, lcd_out_min, lcd_out_max;
        uint32_t mpll_reference, dispclk, vco;
    };
    // The content revision alone switches the LCD override on: the two format 2 rows have content
    // 1 and 2 and keep 120000. The VCO column has three sources: a fixed 360000 in the first two
    // rows, the display clock 61000 in the next three, and the table's own 400000 at 2.2. The
    // minimum 50000 fits in 16 bits, so the narrow and the wide field give the same result.
    const clock_case cases[] = {
        // The u16 minimum before content revision 2; then the u32 at 56.
        {1, 1, CHIP_R600, 50000, 50000, 120000, 2700, 0, 360000},
        {1, 2, CHIP_RV770, 50000, 50000, 120000, 2700, 0, 360000},
        {1, 3, CHIP_CEDAR + 1, 50000, 50000, 120000, 10000, 61000, 61000},
        // From content revision 4 the LCD limits in MHz override where non-zero.
        {1, 4, CHIP_CYPRESS, 50000, 50000, 30000, 10000, 61000, 61000},
        {2, 1, CHIP_TAHITI, 50000, 50000, 120000, 10000, 61000, 61000},
        {2, 2, CHIP_BONAIRE, 50000, 50000, 120000, 10000, 61000, 400000},
    };
    for (const clock_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "revision " << int(c.frev) << "." << int(c.crev));
        use(atom_rom().data_table(atom::DATA_FIRMWARE_INFO, firmware_info_table(c.frev, c.crev, sample_firmware())),
            c.family);
        ASSERT_TRUE(vazodu_atom_get_clock_info(rdev.get()));
        const vazodu_clock& k = rdev->clock;
        EXPECT_EQ(k.p1pll.reference_freq, 2700u);
        EXPECT_EQ(k.p1pll.pll_out_min, c.pixel_out_min);
        EXPECT_EQ(k.p1pll.pll_out_max, 120000u);
        EXPECT_EQ(k.p1pll.lcd_pll_out_min, c.lcd_out_min);
        EXPECT_EQ(k.p1pll.lcd_pll_out_max, c.lcd_out_max);
        EXPECT_EQ(k.p1pll.pll_in_min, 700u);
        EXPECT_EQ(k.p1pll.pll_in_max, 800u);
        // The second pixel PLL and the display PLL are expected to carry the limits read for the
        // first one, so one field of each is compared with it rather than with a number.
        EXPECT_EQ(k.p2pll.pll_out_max, k.p1pll.pll_out_max);
        EXPECT_EQ(k.dcpll.pll_in_max, k.p1pll.pll_in_max);
        EXPECT_EQ(k.spll.pll_out_min, 300u);
        EXPECT_EQ(k.spll.pll_out_max, 110000u);
        EXPECT_EQ(k.spll.pll_in_min, 100u);
        EXPECT_EQ(k.mpll.reference_freq, c.mpll_reference);
        EXPECT_EQ(k.mpll.pll_out_min, 600u);
        EXPECT_EQ(k.mpll.pll_out_max, 130000u);
        EXPECT_EQ(k.mpll.pll_in_max, 500u);
        EXPECT_EQ(k.default_sclk, 85000u);
        EXPECT_EQ(k.default_mclk, 120000u);
        EXPECT_EQ(k.default_dispclk, c.dispclk);
        EXPECT_EQ(k.max_pixel_clock, 40000u) << "0 means the fallback";
        EXPECT_EQ(k.vco_freq, c.vco);
        EXPECT_EQ(rdev->mode_info.firmware_flags, 0x18);
        // Clears the results before the next revision. Otherwise a limit the reader failed to
        // write, such as 700 for pll_in_min, would still be there from the previous pass and the
        // check would hold.
        rdev->clock = {};
    }
}

TEST_F(AtomReaders, ClockInfoFallbacksByFamily)
{
    // dispclk_in is what the table says and dispclk is what the reader should report, so a row
    // shows whether the value was kept, replaced or left at 0.
    struct fallback_case {
        const char* name;
        uint8_t crev;
        uint32_t family;
        uint32_t dispclk_in;
        uint32_t pixel_out_min, dispclk;
    };
    // A zero minimum becomes 64800 or 20000 depending on the family. The display clock also goes
    // by family, not only by revision: at 1.2 a stored 0 gives 54000 on family 48, though the test
    // above expects 0 at 1.2 on CHIP_RV770. A stored 50000 is raised to 60000 on family 52 but
    // kept on family 42.
    const fallback_case cases[] = {
        {"minimum 0 on family 27", 1, 27, 0, 64800, 0},
        {"minimum 0 on family 15", 1, 15, 0, 20000, 0},
        {"display clock 0 on family 48", 2, 48, 0, 64800, 54000},
        {"display clock 50000 on family 52", 2, 52, 50000, 64800, 60000},
        {"display clock 50000 on family 42", 2, 42, 50000, 64800, 50000},
    };
    for (const fallback_case& c : cases) {
        firmware_info f = sample_firmware();
        // Overrides the sample's 50000 in all rows, because the fallback for the pixel PLL minimum
        // is taken only when the table holds 0.
        f.min_pixel_pll_out = 0;
        f.dispclk = c.dispclk_in;
        use(atom_rom().data_table(atom::DATA_FIRMWARE_INFO, firmware_info_table(1, c.crev, f)), c.family);
        rdev->clock = {};
        ASSERT_TRUE(vazodu_atom_get_clock_info(rdev.get())) << c.name;
        EXPECT_EQ(rdev->clock.p1pll.pll_out_min, c.pixel_out_min) << c.name;
        EXPECT_EQ(rdev->clock.p1pll.lcd_pll_out_min, 0u) << c.name << ": the LCD minimum keeps the BIOS value";
        EXPECT_EQ(rdev->clock.default_dispclk, c.dispclk) << c.name;
    }
}

TEST_F(AtomReaders, ClockInfoRefusesWhatItCannotRead)
{
    const firmware_info f = sample_firmware();
    // Revision 1.4 is one the reader accepts, so the 40-byte length is the only reason to refuse.
    // The engine clock at offset 8 is inside the table, which gives a reader that stores fields
    // before checking the size something to write.
    table_bytes short_table(1, 4, 40);   // ends before the PLL limits
    short_table.u32(8, f.engine_clock);
    const std::pair<const char*, atom_rom> cases[] = {
        {"unknown format", atom_rom().data_table(atom::DATA_FIRMWARE_INFO, firmware_info_table(3, 1, f))},
        {"unknown content", atom_rom().data_table(atom::DATA_FIRMWARE_INFO, firmware_info_table(1, 9, f))},
        {"cut short", atom_rom().data_table(atom::DATA_FIRMWARE_INFO, short_table)},
        {"absent", atom_rom()},
    };
    for (const auto& [name, img] : cases) {
        use(img);
        // 1234 is in none of the tables, so finding it afterwards shows that the refused read left
        // the field alone.
        rdev->clock.default_sclk = 1234;
        EXPECT_FALSE(vazodu_atom_get_clock_info(rdev.get())) << name;
        EXPECT_EQ(rdev->clock.default_sclk, 1234u) << name << ": nothing written";
    }
}

// ---- voltages ----

TEST_F(AtomReaders, DefaultVoltages)
{
    // The three voltages differ, so swapped output arguments would show.
    firmware_info f;
    f.boot_vddc = 1150;
    f.boot_vddci = 1000;
    f.boot_mvdd = 1500;
    struct voltage_case {
        uint8_t frev, crev;
        uint16_t vddci, mvdd;
    };
    // vddc is reported at all three revisions. vddci and mvdd come from the table only at 2.2; at
    // 1.4 and 2.1 they are reported as 0 although the builder was given values for them.
    for (const voltage_case& c : {voltage_case{1, 4, 0, 0}, voltage_case{2, 1, 0, 0}, voltage_case{2, 2, 1000, 1500}}) {
        use(atom_rom().data_table(atom::DATA_FIRMWARE_INFO, firmware_info_table(c.frev, c.crev, f)));
        // The outputs start at 1 so that a 0 written by the reader differs from an output it never
        // touched.
        uint16_t vddc = 1, vddci = 1, mvdd = 1;
        vazodu_atom_get_default_voltages(rdev.get(), &vddc, &vddci, &mvdd);
        EXPECT_EQ(vddc, 1150);
        EXPECT_EQ(vddci, c.vddci) << int(c.frev) << "." << int(c.crev);
        EXPECT_EQ(mvdd, c.mvdd) << int(c.frev) << "." << int(c.crev);
    }
}

TEST_F(AtomReaders, SteppedRailRangeAndRounding)
{
    for (uint8_t frev : {1, 2}) {
        // Nine entries mean eight steps above the base: 800 + 8 x 25 = 1000 is the top of the
        // range.
        voltage_object o;
        o.type = ATOM_VOLTAGE_VDDC;
        o.base = 800;
        o.step = 25;
        o.entries = 9;
        // The second rail differs in type and base and is placed first in the table. The reader
        // has to match on type, since taking the first object would give a minimum of 1500.
        voltage_object other = o;
        other.type = ATOM_VOLTAGE_MVDDC;
        other.base = 1500;
        use(atom_rom().data_table(atom::DATA_VOLTAGE_OBJECT_INFO, voltage_object_table(frev, 1, {other, o})));
        uint16_t max = 0, min = 0, step = 0;
        ASSERT_EQ(vazodu_atom_get_max_voltage(rdev.get(), ATOM_VOLTAGE_VDDC, &max), 0);
        ASSERT_EQ(vazodu_atom_get_min_voltage(rdev.get(), ATOM_VOLTAGE_VDDC, &min), 0);
        ASSERT_EQ(vazodu_atom_get_voltage_step(rdev.get(), ATOM_VOLTAGE_VDDC, &step), 0);
        EXPECT_EQ(max, 1000);
        EXPECT_EQ(min, 800);
        EXPECT_EQ(step, 25);
        // 1012 is 212 above the base, or eight whole steps, and gives 1000. 937 is 137 above, or
        // five whole steps, and gives 925. 700 lies below the range and is raised to the base.
        for (auto [requested, want] : {std::pair<uint16_t, uint16_t>{1012, 1000}, {937, 925}, {700, 800}}) {
            uint16_t got = 0;
            ASSERT_EQ(vazodu_atom_round_to_true_voltage(rdev.get(), ATOM_VOLTAGE_VDDC, requested, &got), 0);
            EXPECT_EQ(got, want) << requested;
        }
        EXPECT_EQ(vazodu_atom_get_max_voltage(rdev.get(), ATOM_VOLTAGE_VDDCI, &max), -EINVAL) << "no such rail";

        // With this flag set the steps count half. The range is halved as a whole, 800 + 8 x 25 /
        // 2 = 900, while the reported step is 25 / 2 rounded up to 13. Multiplying the rounded
        // step by eight would give 904, so the maximum cannot be derived from it.
        o.flags = 1;
        use(atom_rom().data_table(atom::DATA_VOLTAGE_OBJECT_INFO, voltage_object_table(frev, 1, {o})));
        ASSERT_EQ(vazodu_atom_get_max_voltage(rdev.get(), ATOM_VOLTAGE_VDDC, &max), 0);
        ASSERT_EQ(vazodu_atom_get_voltage_step(rdev.get(), ATOM_VOLTAGE_VDDC, &step), 0);
        EXPECT_EQ(max, 900);
        EXPECT_EQ(step, 13);
    }
}

TEST_F(AtomReaders, ListedRailsAndTheirWalk)
{
    voltage_object three, five;
    three.type = ATOM_VOLTAGE_MVDDC;
    three.levels = {{0, 1400}, {1, 1450}, {2, 1500}};
    five.type = ATOM_VOLTAGE_VDDC;
    // Only this rail gets a control id with 0x80 in it, and it is the only one of the two reported
    // as a GPIO rail below.
    five.control_id = 0x80;
    five.levels = {{0, 900}, {1, 950}, {2, 1000}, {3, 1050}, {4, 1100}};
    use(atom_rom().data_table(atom::DATA_VOLTAGE_OBJECT_INFO, voltage_object_table(1, 2, {three, five})));
    uint16_t max = 0, min = 0, step = 0;
    ASSERT_EQ(vazodu_atom_get_max_voltage(rdev.get(), ATOM_VOLTAGE_VDDC, &max), 0);
    ASSERT_EQ(vazodu_atom_get_min_voltage(rdev.get(), ATOM_VOLTAGE_VDDC, &min), 0);
    EXPECT_EQ(max, 1100) << "the second object starts after the first's 22 + 12 bytes";
    EXPECT_EQ(min, 900);
    // Listed levels need not be evenly spaced, so a rail of this kind has a range but no step.
    EXPECT_EQ(vazodu_atom_get_voltage_step(rdev.get(), ATOM_VOLTAGE_VDDC, &step), -EINVAL);
    EXPECT_TRUE(vazodu_atom_is_voltage_gpio(rdev.get(), ATOM_VOLTAGE_VDDC, 0));
    EXPECT_FALSE(vazodu_atom_is_voltage_gpio(rdev.get(), ATOM_VOLTAGE_MVDDC, 0));

    // An object that claims more entries than the table holds ends the walk.
    const size_t second = 4 + 22 + 12;
    // The second object starts at 4 + 22 + 12 = 38: the table header, the first object's fixed
    // part and its three 4-byte levels. Its claimed count, 60, goes at 38 + 18 = 56, and the table
    // ends at 68. Sixty levels would take 240 bytes, so the rail counts as missing even though its
    // type matches.
    use(atom_rom().data_table(atom::DATA_VOLTAGE_OBJECT_INFO, voltage_object_table(1, 2, {three})
                                                                     .u8(second, ATOM_VOLTAGE_VDDC)
                                                                     .u8(second + 18, 60)
                                                                     .reserve(second + 30)));
    EXPECT_EQ(vazodu_atom_get_max_voltage(rdev.get(), ATOM_VOLTAGE_VDDC, &max), -EINVAL);
}

TEST_F(AtomReaders, GpioRailsOfFormatThree)
{
    // In the levels of this format the first number is the GPIO pattern and the second the
    // voltage. The three patterns stay within the mask 0x30.
    voltage_object gpio, svi2;
    gpio.type = ATOM_VOLTAGE_VDDC;
    gpio.mode = 1;
    gpio.gpio_mask = 0x30;
    gpio.phase_delay = 4;
    gpio.levels = {{0x00, 900}, {0x10, 1000}, {0x30, 1100}};
    svi2.type = ATOM_VOLTAGE_VDDCI;
    svi2.mode = ATOM_VOLTAGE_MODE_SVI2;
    svi2.svd = 5;
    svi2.svc = 6;
    // Two rails with different modes share the table, so the queries below must match both type
    // and mode. VDDC answers for mode 1 but not for mode 2, and has no SVI2 lines to report.
    use(atom_rom().data_table(atom::DATA_VOLTAGE_OBJECT_INFO, voltage_object_table(3, 1, {gpio, svi2})));
    atom_voltage_table t{};
    ASSERT_EQ(vazodu_atom_get_voltage_table(rdev.get(), ATOM_VOLTAGE_VDDC, 1, &t), 0);
    EXPECT_EQ(t.count, 3u);
    EXPECT_EQ(t.mask_low, 0x30u);
    EXPECT_EQ(t.phase_delay, 4u);
    EXPECT_EQ(t.entries[2].value, 1100);
    EXPECT_EQ(t.entries[2].smio_low, 0x30u);
    uint8_t svd = 0, svc = 0;
    ASSERT_EQ(vazodu_atom_get_svi2_info(rdev.get(), ATOM_VOLTAGE_VDDCI, &svd, &svc), 0);
    EXPECT_EQ(svd, 5);
    EXPECT_EQ(svc, 6);
    EXPECT_TRUE(vazodu_atom_is_voltage_gpio(rdev.get(), ATOM_VOLTAGE_VDDC, 1));
    EXPECT_FALSE(vazodu_atom_is_voltage_gpio(rdev.get(), ATOM_VOLTAGE_VDDC, 2));
    EXPECT_EQ(vazodu_atom_get_svi2_info(rdev.get(), ATOM_VOLTAGE_VDDC, &svd, &svc), -EINVAL);

    // A look-up-table rail spans its first to last level; a rail with no
    // table (SVI2 only, or absent) has no range, and neither has a step.
    voltage_object lut = gpio;
    lut.mode = 0;
    // The SVI2 object comes first, so the range queries have to step over it to reach the look-up
    // table.
    use(atom_rom().data_table(atom::DATA_VOLTAGE_OBJECT_INFO, voltage_object_table(3, 1, {svi2, lut})));
    uint16_t max = 0, min = 0, step = 0;
    ASSERT_EQ(vazodu_atom_get_max_voltage(rdev.get(), ATOM_VOLTAGE_VDDC, &max), 0);
    ASSERT_EQ(vazodu_atom_get_min_voltage(rdev.get(), ATOM_VOLTAGE_VDDC, &min), 0);
    EXPECT_EQ(max, 1100);
    EXPECT_EQ(min, 900);
    EXPECT_EQ(vazodu_atom_get_voltage_step(rdev.get(), ATOM_VOLTAGE_VDDC, &step), -EINVAL);
    EXPECT_EQ(vazodu_atom_get_max_voltage(rdev.get(), ATOM_VOLTAGE_VDDCI, &max), -EINVAL) << "SVI2 only";
    EXPECT_EQ(vazodu_atom_get_max_voltage(rdev.get(), ATOM_VOLTAGE_MVDDC, &max), -EINVAL) << "no such rail";

    // One array is reused with 33 equal levels. The reader refuses the rail outright instead of
    // filling the record and dropping the rest, unlike the memory clock ranges, which are cut to
    // what fits.
    gpio.levels.assign(33, {0, 900});
    use(atom_rom().data_table(atom::DATA_VOLTAGE_OBJECT_INFO, voltage_object_table(3, 1, {gpio})));
    EXPECT_EQ(vazodu_atom_get_voltage_table(rdev.get(), ATOM_VOLTAGE_VDDC, 1, &t), -EINVAL) << "33 entries";

    // A zero-sized object ends the walk instead of looping on it.
    table_bytes zero(3, 1, 16);
    // The object at 4 has the wrong type, so the reader must move on, and its size at 6 is 0.
    // Adding that size would leave the walk at offset 4 for good.
    zero.u8(4, ATOM_VOLTAGE_MVDDC).u8(5, 1).u16(6, 0);
    use(atom_rom().data_table(atom::DATA_VOLTAGE_OBJECT_INFO, zero));
    EXPECT_EQ(vazodu_atom_get_voltage_table(rdev.get(), ATOM_VOLTAGE_VDDC, 1, &t), -EINVAL);

    // Neighbours of accepted revisions: a wrong content revision for formats 3 and 1, and a format
    // that is not known at all. The queries agree on refusing them, with false from the yes-or-no
    // one and -EINVAL from the others.
    for (auto [frev, crev] : {std::pair<uint8_t, uint8_t>{3, 2}, {4, 1}, {1, 3}}) {
        atom_rom img;
        img.data_table(atom::DATA_VOLTAGE_OBJECT_INFO, table_bytes(frev, crev, 40));
        use(img);
        EXPECT_FALSE(vazodu_atom_is_voltage_gpio(rdev.get(), ATOM_VOLTAGE_VDDC, 1)) << int(frev) << "." << int(crev);
        EXPECT_EQ(vazodu_atom_get_voltage_table(rdev.get(), ATOM_VOLTAGE_VDDC, 1, &t), -EINVAL);
        uint16_t v;
        EXPECT_EQ(vazodu_atom_get_max_voltage(rdev.get(), ATOM_VOLTAGE_VDDC, &v), -EINVAL);
    }
}

TEST_F(AtomReaders, LeakageVoltagesFromProfiling)
{
    // A level is needed for each pair of bin and id: three bins by two ids make six vddc levels,
    // three bins by one id make three vddci levels.
    asic_profiling p;
    p.bins = {100, 200, 300};
    p.vddc_ids = {0xFF01, 0xFF02};
    p.vddc_levels = {900, 910, 1000, 1010, 1100, 1110};   // [bin x 2 + id]
    p.vddci_ids = {0xFF02};
    p.vddci_levels = {800, 850, 870};
    use(atom_rom().data_table(atom::DATA_ASIC_PROFILING_INFO, asic_profiling_table(p)));
    uint16_t vddc = 1, vddci = 1;
    // 150 is above the first bin limit and within the second, so the bin index is 1. For vddc, id
    // 0xFF02 has index 1 and the level is at 1 x 2 + 1 = 3, which is 1010. The vddci list has that
    // id at index 0, so its level is at 1 x 1 + 0 = 1, which is 850.
    ASSERT_EQ(vazodu_atom_get_leakage_vddc_from_profiling(rdev.get(), &vddc, &vddci, 0xFF02, 150), 0);
    EXPECT_EQ(vddc, 1010) << "bin 1 (200 >= 150), id 1";
    EXPECT_EQ(vddci, 850);
    // A leakage beyond the last bin is not an error: the call returns 0 and writes 0. Callers have
    // to check the voltage as well as the return value.
    ASSERT_EQ(vazodu_atom_get_leakage_vddc_from_profiling(rdev.get(), &vddc, &vddci, 0xFF01, 400), 0);
    EXPECT_EQ(vddc, 0) << "no bin reaches 400";

    // An id array that points past the table is refused, not read.
    use(atom_rom().data_table(atom::DATA_ASIC_PROFILING_INFO, asic_profiling_table(p).u16(8, 0xFFF0)));
    EXPECT_EQ(vazodu_atom_get_leakage_vddc_from_profiling(rdev.get(), &vddc, &vddci, 0xFF02, 150), -EINVAL);
    table_bytes other_revision(2, 2);
    other_revision.bytes(0, asic_profiling_table(p).data());
    use(atom_rom().data_table(atom::DATA_ASIC_PROFILING_INFO, other_revision));
    EXPECT_EQ(vazodu_atom_get_leakage_vddc_from_profiling(rdev.get(), &vddc, &vddci, 0xFF02, 150), -EINVAL);
}

// SetVoltage that answers from the block: mode 6 gives `max`, mode 8 the
// leakage id 0xFF03, modes 1 and 2 a GPIO value and mask derived from the
// level, mode 0 sets the level into register 0x40.
command_table answering_set_voltage(uint8_t crev)
{
    atom_code c;
    const auto set = c.new_label(), max = c.new_label(), leak = c.new_label(), value = c.new_label(),
               mask = c.new_label(), done = c.new_label();
    // The mode is in bits 8 to 15 of the parameter word and the level in bits 16 to 31.
    c.switch_(ps(0, atom::ALIGN_BYTE8), {{0, set}, {6, max}, {8, leak}, {1, value}, {2, mask}});
    // Reached when no mode matches. It skips the cases and leaves the parameter word as the caller
    // sent it.
    c.jump(atom::OP_JUMP, done);
    // The cases lie one after another in the code, so each ends with a jump to done; without it,
    // setting a level would run on into the next case and overwrite the answer.
    c.bind(set).move(reg(0x40, atom::ALIGN_WORD0), ps(0, atom::ALIGN_WORD16)).jump(atom::OP_JUMP, done);
    c.bind(max).move(ps(0, atom::ALIGN_WORD16), imm(1250, atom::ALIGN_WORD0)).jump(atom::OP_JUMP, done);
    c.bind(leak).move(ps(0, atom::ALIGN_WORD16), imm(0xFF03, atom::ALIGN_WORD0)).jump(atom::OP_JUMP, done);
    // Moves the level down to bit 0, so the GPIO value returned is the level itself: 0x1234 comes
    // back as 0x1234.
    c.bind(value).shift_right(ps(0), 16).jump(atom::OP_JUMP, done);
    c.bind(mask).move(ps(0), imm(0x00FF0000)).jump(atom::OP_JUMP, done);
    c.bind(done).eot();
    // The 4 is the size in bytes of the parameter space, one word here. The other tables in this
    // file give 8 for two words and 12 for three.
    return {1, crev, 0, 4, c.finish()};
}

TEST_F(AtomReaders, SetVoltageAndItsQueries)
{
    use(atom_rom().command_table(atom::CMD_SET_VOLTAGE, answering_set_voltage(3)));
    vazodu_atom_set_voltage(rdev.get(), 1125, ATOM_VOLTAGE_VDDC);
    EXPECT_EQ(card.space[0][0x40], 1125u);
    // The log still holds the write to register 0x40 made above. It has to be emptied for the next
    // check to mean that nothing ran.
    card.log.clear();
    vazodu_atom_set_voltage(rdev.get(), ATOM_VIRTUAL_VOLTAGE_ID0, ATOM_VOLTAGE_VDDC);
    EXPECT_TRUE(card.log.empty()) << "a leakage id is not a level to set";
    uint16_t v = 0;
    ASSERT_EQ(vazodu_atom_get_max_vddc(rdev.get(), ATOM_VOLTAGE_VDDC, 0xFF01, &v), 0);
    EXPECT_EQ(v, 1250);
    // Only the status is checked here; v is overwritten by the leakage id query on the next line.
    ASSERT_EQ(vazodu_atom_get_leakage_vddc_by_id(rdev.get(), &v, 0xFF02), 0);
    ASSERT_EQ(vazodu_atom_get_leakage_id(rdev.get(), &v), 0);
    EXPECT_EQ(v, 0xFF03);
    uint32_t value, mask;
    EXPECT_EQ(vazodu_atom_get_voltage_gpio_settings(rdev.get(), 1000, 1, &value, &mask), -EINVAL)
        << "GPIO settings come from content revision 2 only";

    // Content revision 2: GPIO settings, and the voltage table built from them.
    voltage_object o;
    o.type = ATOM_VOLTAGE_VDDC;
    // The second numbers, 0x10 and 0x20, are the levels. The table sends them back as GPIO values,
    // so smio_low equal to 0x20 shows that the pattern came from running SetVoltage and not from
    // the index 1 stored beside the level.
    o.levels = {{0, 0x10}, {1, 0x20}};
    use(atom_rom()
            .command_table(atom::CMD_SET_VOLTAGE, answering_set_voltage(2))
            .data_table(atom::DATA_VOLTAGE_OBJECT_INFO, voltage_object_table(1, 2, {o})));
    ASSERT_EQ(vazodu_atom_get_voltage_gpio_settings(rdev.get(), 0x1234, 1, &value, &mask), 0);
    EXPECT_EQ(value, 0x1234u);
    EXPECT_EQ(mask, 0x00FF0000u);
    atom_voltage_table t{};
    // This is the second way to fill the record: the object table of format 1 gives the levels,
    // and SetVoltage is asked for the GPIO value and the mask. Both tables must therefore be in
    // the same image.
    ASSERT_EQ(vazodu_atom_get_voltage_table(rdev.get(), ATOM_VOLTAGE_VDDC, 0, &t), 0);
    EXPECT_EQ(t.count, 2u);
    EXPECT_EQ(t.entries[1].value, 0x20);
    EXPECT_EQ(t.entries[1].smio_low, 0x20u);
    EXPECT_EQ(t.mask_low, 0x00FF0000u);
    EXPECT_EQ(vazodu_atom_get_leakage_id(rdev.get(), &v), -EINVAL) << "revision 2 has no leakage query";

    use(atom_rom().command_table(atom::CMD_SET_VOLTAGE, answering_set_voltage(1)));
    EXPECT_EQ(vazodu_atom_get_max_vddc(rdev.get(), ATOM_VOLTAGE_VDDC, 0, &v), -EINVAL);
    // The code is the same one that wrote register 0x40 at revision 3, so if it ran for this level
    // the log would not be empty.
    use(atom_rom().command_table(atom::CMD_SET_VOLTAGE, answering_set_voltage(7)));
    card.log.clear();
    vazodu_atom_set_voltage(rdev.get(), 1000, ATOM_VOLTAGE_VDDC);
    EXPECT_TRUE(card.log.empty()) << "an unknown revision runs nothing";
}

// GetVoltageInfo that answers an EVV query with the engine clock plus the
// id (16 bits), so the test sees both inputs arrive.
command_table answering_voltage_info()
{
    atom_code c;
    const auto done = c.new_label();
    // Any mode other than 9 leaves the block unchanged, so the sum expected by the test also
    // proves that the caller sent the right mode.
    c.compare(ps(0, atom::ALIGN_BYTE8), imm(9, atom::ALIGN_BYTE0)).jump(atom::OP_JUMP_NOT_EQUAL, done);
    // Order matters: the clock from word 1 replaces the low half of word 0 first, then the id is
    // added from the high half, which the move did not touch.
    c.move(ps(0, atom::ALIGN_WORD0), ps(1, atom::ALIGN_WORD0));
    c.add(ps(0, atom::ALIGN_WORD0), ps(0, atom::ALIGN_WORD16));
    c.bind(done).eot();
    return {1, 1, 0, 8, c.finish()};
}

TEST_F(AtomReaders, EvvVoltageForTheEngineClockOfAVirtualId)
{
    // The reader is given only the id and has to find the clock in this list. The two clocks
    // differ, so the answer shows which entry was picked.
    vazodu_clock_voltage_dependency_entry entries[] = {{30000, 0xFF01}, {60000, 0xFF02}};
    rdev->pm.dpm.dyn_state.vddc_dependency_on_sclk = {2, entries};
    use(atom_rom().command_table(atom::CMD_GET_VOLTAGE_INFO, answering_voltage_info()));
    uint16_t v = 0;
    ASSERT_EQ(vazodu_atom_get_voltage_evv(rdev.get(), 0xFF02, &v), 0);
    // 60000 + 65282 = 125282 does not fit in 16 bits and wraps to 59746, so the expected value is
    // cut to 16 bits in the same way.
    EXPECT_EQ(v, uint16_t(60000 + 0xFF02));
    EXPECT_EQ(vazodu_atom_get_voltage_evv(rdev.get(), 0xFF03, &v), -EINVAL) << "no entry has that id";
    use(atom_rom());
    EXPECT_EQ(vazodu_atom_get_voltage_evv(rdev.get(), 0xFF01, &v), -EINVAL) << "no GetVoltageInfo table";
}

// ---- VRAM info ----

TEST_F(AtomReaders, MemoryInfoAtEachRevision)
{
    // The modules have one and two clock ranges and different vendors and types. Asking for index
    // 1 makes the reader step over module 0, and reading the wrong one would show vendor 3.
    const std::vector<vram_module> modules = {{.vendor = 3, .type = 0x30, .mclk_ranges = {1}},
                                              {.vendor = 6, .type = 0x50, .mclk_ranges = {1, 2}}};
    for (auto [frev, crev] : {std::pair<uint8_t, uint8_t>{1, 3}, {1, 4}, {2, 1}}) {
        SCOPED_TRACE(testing::Message() << int(frev) << "." << int(crev));
        use(atom_rom().data_table(atom::DATA_VRAM_INFO, vram_info_table(frev, crev, modules)));
        atom_memory_info info{};
        ASSERT_EQ(vazodu_atom_get_memory_info(rdev.get(), 1, &info), 0);
        EXPECT_EQ(info.mem_vendor, 6);
        EXPECT_EQ(info.mem_type, 0x50);
        EXPECT_EQ(vazodu_atom_get_memory_info(rdev.get(), 2, &info), -EINVAL) << "index 2 of 2 modules";
    }
    // A module of size 0 before the one asked for means it is absent.
    std::vector<vram_module> gap = modules;
    gap[0].size = 0;
    table_bytes t = vram_info_table(1, 4, gap);
    // The first module starts at 20 in this layout and its size field is 4 bytes in. With a size
    // of 0 there is no telling where module 1 starts, so asking for it fails although its data are
    // present.
    t.u16(20 + 4, 0);
    use(atom_rom().data_table(atom::DATA_VRAM_INFO, t));
    atom_memory_info info{};
    EXPECT_EQ(vazodu_atom_get_memory_info(rdev.get(), 1, &info), -EINVAL);
    // Revision 1.5 is refused even for index 0, which would be in range at an accepted revision.
    use(atom_rom().data_table(atom::DATA_VRAM_INFO, vram_info_table(1, 5, modules)));
    EXPECT_EQ(vazodu_atom_get_memory_info(rdev.get(), 0, &info), -EINVAL);
}

TEST_F(AtomReaders, MemoryClockRanges)
{
    // gddr5_table is how the image is built and gddr5_asked is what the reader is told. They are
    // separate so that a row can make the two disagree.
    struct range_case {
        const char* name;
        bool gddr5_table, gddr5_asked;
        size_t timings;
        uint8_t want;
    };
    // The count follows from the bytes used and the timing size asked for: three 24-byte timings
    // take 72 bytes, which read as 36-byte timings make two. Twenty timings are cut to the sixteen
    // the record holds, and the call still succeeds.
    const range_case cases[] = {
        {"three 24-byte timings", false, false, 3, 3},
        {"the same bytes read as 36-byte timings", false, true, 3, 2},
        {"GDDR5 timings", true, true, 4, 4},
        {"none", false, false, 0, 0},
        {"more than the record holds", false, false, 20, 16},
    };
    for (const range_case& c : cases) {
        vram_module m{.vendor = 1, .type = 0x50, .gddr5 = c.gddr5_table};
        for (size_t i = 0; i < c.timings; ++i)
            m.mclk_ranges.push_back(10000 * uint32_t(i + 1));
        use(atom_rom().data_table(atom::DATA_VRAM_INFO, vram_info_table(1, 4, {m})));
        atom_memory_clock_range_table r{};
        ASSERT_EQ(vazodu_atom_get_mclk_range_table(rdev.get(), c.gddr5_asked, 0, &r), 0) << c.name;
        ASSERT_EQ(r.num_entries, c.want) << c.name;
        // With a different timing size the second entry would start at 36, in the middle of a
        // 24-byte timing, so its clock is not compared. The test on want also keeps the index from
        // going below zero in the row with no timings.
        if (c.want && c.gddr5_table == c.gddr5_asked)
            EXPECT_EQ(r.mclk[c.want - 1], 10000u * c.want) << c.name;
    }
    atom_memory_clock_range_table r{};
    // 1.3 and 2.1 are accepted by the memory info query above but have no clock ranges to give
    // here.
    for (auto [frev, crev] : {std::pair<uint8_t, uint8_t>{1, 3}, {2, 1}, {3, 4}}) {
        use(atom_rom().data_table(atom::DATA_VRAM_INFO, vram_info_table(frev, crev, {{.mclk_ranges = {1}}})));
        EXPECT_EQ(vazodu_atom_get_mclk_range_table(rdev.get(), false, 0, &r), -EINVAL) << int(frev) << "." << int(crev);
    }
}

TEST_F(AtomReaders, MemoryControllerRegisterTable)
{
    mc_reg_patch patch;
    // The second number tells where a register's value comes from. 4 takes the next data word of
    // the block and 0 repeats the previous register's value; the last register, with 1, ends up as
    // 0. Only two registers take a word, so a block carries two words for four registers.
    patch.regs = {{0x100, 4}, {0x101, 0}, {0x102, 4}, {0x103, 1}};
    patch.blocks = {{0, 40000, {0xA, 0xB}}, {1, 50000, {0xC, 0xD}}, {0, 60000, {0xE, 0xF}}};
    const std::vector<vram_module> modules = {{.mclk_ranges = {1}}, {.mclk_ranges = {1}}};
    use(atom_rom().data_table(atom::DATA_VRAM_INFO, vram_info_table(2, 1, modules, patch)));
    auto t = std::make_unique<atom_mc_reg_table>();
    ASSERT_EQ(vazodu_atom_init_mc_reg_table(rdev.get(), 0, t.get()), 0);
    EXPECT_EQ(t->last, 4);
    EXPECT_EQ(t->mc_reg_address[2].s1, 0x102);
    ASSERT_EQ(t->num_entries, 2) << "blocks for modules 0, 1, 0";
    // Entry 1 comes from the third block, since the middle one belongs to module 1. Its words 0xE
    // and 0xF spread over the four registers as 0xE, 0xE, 0xF and 0.
    EXPECT_EQ(t->mc_reg_table_entry[1].mclk_max, 60000u);
    EXPECT_EQ(t->mc_reg_table_entry[1].mc_data[0], 0xEu);
    EXPECT_EQ(t->mc_reg_table_entry[1].mc_data[1], 0xEu) << "same as the previous register";
    EXPECT_EQ(t->mc_reg_table_entry[1].mc_data[2], 0xFu);
    EXPECT_EQ(t->mc_reg_table_entry[1].mc_data[3], 0u);
    EXPECT_EQ(vazodu_atom_init_mc_reg_table(rdev.get(), 2, t.get()), -EINVAL) << "module 2 of 2";

    // A placeholder ends the register list early.
    mc_reg_patch twelve;
    // The register at index 5 carries 0x80 and stops the list there, so the five registers before
    // it are kept and the remaining ones are ignored.
    for (uint16_t i = 0; i < 12; ++i)
        twelve.regs.push_back({uint16_t(0x200 + i), uint8_t(i == 5 ? 0x80 : 4)});
    twelve.blocks = {{0, 1000, std::vector<uint32_t>(12, 7)}};
    use(atom_rom().data_table(atom::DATA_VRAM_INFO, vram_info_table(2, 1, modules, twelve)));
    ASSERT_EQ(vazodu_atom_init_mc_reg_table(rdev.get(), 0, t.get()), 0);
    EXPECT_EQ(t->last, 5);

    // Twenty entries fill the record; one more block before the end is refused.
    mc_reg_patch full;
    full.regs = {{0x100, 4}};
    for (int i = 0; i < 20; ++i)
        full.blocks.push_back({0, uint32_t(1000 + i), {uint32_t(i)}});
    use(atom_rom().data_table(atom::DATA_VRAM_INFO, vram_info_table(2, 1, modules, full)));
    ASSERT_EQ(vazodu_atom_init_mc_reg_table(rdev.get(), 0, t.get()), 0);
    EXPECT_EQ(t->num_entries, 20);
    // The extra block is for module 1 and would not be stored for module 0. It is refused all the
    // same, because the record is full and the next thing in the table is not the end marker.
    full.blocks.push_back({1, 5000, {1}});
    use(atom_rom().data_table(atom::DATA_VRAM_INFO, vram_info_table(2, 1, modules, full)));
    EXPECT_EQ(vazodu_atom_init_mc_reg_table(rdev.get(), 0, t.get()), -EINVAL);

    // More registers than the record holds, and blocks without an end.
    mc_reg_patch wide;
    for (uint16_t i = 0; i < 33; ++i)
        wide.regs.push_back({i, 4});
    use(atom_rom().data_table(atom::DATA_VRAM_INFO, vram_info_table(2, 1, modules, wide)));
    EXPECT_EQ(vazodu_atom_init_mc_reg_table(rdev.get(), 0, t.get()), -EINVAL);
    table_bytes endless = vram_info_table(2, 1, modules, patch);
    // The last four bytes of the table are the end marker. Overwriting them leaves the walk with
    // no end inside the table, and it must stop at the table's limit with an error.
    endless.u32(endless.size() - 4, 0x00001000);   // the terminator becomes a block header
    use(atom_rom().data_table(atom::DATA_VRAM_INFO, endless));
    EXPECT_EQ(vazodu_atom_init_mc_reg_table(rdev.get(), 0, t.get()), -EINVAL);
    // Revision 1.4 serves the clock range query but has no register table to offer.
    use(atom_rom().data_table(atom::DATA_VRAM_INFO, vram_info_table(1, 4, modules)));
    EXPECT_EQ(vazodu_atom_init_mc_reg_table(rdev.get(), 0, t.get()), -EINVAL);
}

// ---- clock dividers and clock control ----

// A divider query that records word 0 as sent in register 0x50 and answers
// with the three words given.
command_table divider_table(uint8_t crev, uint32_t w0, uint32_t w1, uint32_t w2)
{
    atom_code c;
    // Word 0 is both request and answer, so it has to be copied to register 0x50 before the answer
    // overwrites it.
    c.move(reg(0x50), ps(0)).move(ps(0), imm(w0)).move(ps(1), imm(w1)).move(ps(2), imm(w2)).eot();
    return {1, crev, 0, 12, c.finish()};
}

TEST_F(AtomReaders, ClockDividersByRevision)
{
    struct divider_case {
        const char* name;
        uint8_t crev;
        uint32_t family;
        uint8_t clock_type;
        uint32_t w0, w1, w2;
        uint32_t sent;
        atom_clock_dividers want;
    };
    // Revisions 3 and 6 send the clock type in the top byte: 2 and 50000 (0xC350) make 0x0200C350,
    // while the others send the clock alone. They also build the feedback divider from two halves:
    // at revision 6, word 1 is 0x00561234, and (0x56 << 14) | 0x1234 = 0x00159234. At revision 4
    // one word gives both results: 0x0700C000 is divider 7 and clock 0xC000.
    const divider_case cases[] = {
        {"revision 1", 1, CHIP_RV515, 2, 0, 0x0B0A0000, 0, 50000,
         {.post_div = 0x0B, .fb_div = 0x0A, .enable_post_div = true}},
        {"revision 2 on family 35", 2, CHIP_RV770, 2, 0x03000000 | 50000, 0x04010203, 0, 50000,
         {.post_div = 4, .fb_div = 0x0102, .ref_div = 3, .enable_post_div = true, .vco_mode = 1}},
        {"revision 2 on family 30", 2, 30, 2, 0, 0x09010103, 0, 50000,
         {.post_div = 9, .fb_div = 0x0101, .ref_div = 3, .enable_post_div = true}},
        {"revision 3, engine, family 40", 3, 40, 2, 0x00340123, 0x00030602, 0, 0x0200C350,
         {.post_div = 6, .fb_div = (0x34u << 14) | 0x123, .ref_div = 2, .enable_post_div = true,
          .enable_dithen = true, .vco_mode = 1}},
        {"revision 4", 4, 40, 2, 0x0700C000, 0, 0, 50000, {.post_div = 7, .real_clock = 0xC000, .post_divider = 7}},
        {"revision 6", 6, 57, 2, 0x0500C000, 0x00561234, 0x00070906, 0x0200C350,
         {.post_div = 9, .fb_div = 0x00159234, .ref_div = 6, .real_clock = 0xC000, .post_divider = 5, .flags = 7}},
    };
    for (const divider_case& c : cases) {
        use(atom_rom().command_table(atom::CMD_COMPUTE_MEMORY_ENGINE_PLL, divider_table(c.crev, c.w0, c.w1, c.w2)),
            c.family);
        // Starts from the same defaults as the fields a row does not name, so the comparisons
        // below also catch a reader that fills a field its revision does not have.
        atom_clock_dividers d{};
        ASSERT_EQ(vazodu_atom_get_clock_dividers(rdev.get(), c.clock_type, 50000, false, &d), 0) << c.name;
        EXPECT_EQ(card.space[0][0x50], c.sent) << c.name;
        EXPECT_EQ(d.post_div, c.want.post_div) << c.name;
        EXPECT_EQ(d.fb_div, c.want.fb_div) << c.name;
        EXPECT_EQ(d.ref_div, c.want.ref_div) << c.name;
        EXPECT_EQ(d.enable_post_div, c.want.enable_post_div) << c.name;
        EXPECT_EQ(d.enable_dithen, c.want.enable_dithen) << c.name;
        EXPECT_EQ(d.vco_mode, c.want.vco_mode) << c.name;
        EXPECT_EQ(d.real_clock, c.want.real_clock) << c.name;
        EXPECT_EQ(d.post_divider, c.want.post_divider) << c.name;
        EXPECT_EQ(d.flags, c.want.flags) << c.name;
    }

    // Revision 3 is accepted for the engine clock in the rows above. Here clock type 0 on family
    // 53 is the reason to refuse, and it is found before the table runs.
    use(atom_rom().command_table(atom::CMD_COMPUTE_MEMORY_ENGINE_PLL, divider_table(3, 0, 0, 0)), 53);
    card.log.clear();
    atom_clock_dividers d{};
    EXPECT_EQ(vazodu_atom_get_clock_dividers(rdev.get(), 0, 50000, false, &d), -EINVAL);
    EXPECT_TRUE(card.log.empty()) << "a memory request on family 53 runs nothing";
    // A revision that is not known and an image without the table give the same error, so a caller
    // cannot tell them apart.
    use(atom_rom().command_table(atom::CMD_COMPUTE_MEMORY_ENGINE_PLL, divider_table(7, 0, 0, 0)));
    EXPECT_EQ(vazodu_atom_get_clock_dividers(rdev.get(), 2, 50000, false, &d), -EINVAL);
    use(atom_rom());
    EXPECT_EQ(vazodu_atom_get_clock_dividers(rdev.get(), 2, 50000, false, &d), -EINVAL);
}

TEST_F(AtomReaders, MemoryPllParameters)
{
    // Word 0 holds the feedback divider: 0x34 from its high half stays at bit 0 and 0x123 from its
    // low half moves up by 12, giving 0x123034. Word 1 splits into bytes from the low end: speed
    // 0x05, post divider 0xAB, flags 0x07 and bandwidth 0x1F. In the flags the low two bits give
    // VCO mode 3 and the next one yclk_sel 1.
    command_table t = divider_table(1, 0x00340123, 0x1F07AB05, 0);
    // divider_table() makes format 1 tables, but this query wants format 2. The same code put back
    // to format 1 is refused at the end of the test.
    t.frev = 2;
    use(atom_rom().command_table(atom::CMD_SETUP_HW_ASSISTED_I2C_STATUS, t));
    atom_mpll_param p{};
    ASSERT_EQ(vazodu_atom_get_memory_pll_params(rdev.get(), 60000, true, &p), 0);
    EXPECT_EQ(card.space[0][0x50], 60000u);
    EXPECT_EQ(p.fb_div, 0x034u | (0x123u << 12));
    EXPECT_EQ(p.dll_speed, 0x05u);
    EXPECT_EQ(p.post_div, 0xABu);
    EXPECT_EQ(p.vco_mode, 3u);
    EXPECT_EQ(p.yclk_sel, 1u);
    EXPECT_EQ(p.qdr, 0u);
    EXPECT_EQ(p.half_rate, 0u);
    EXPECT_EQ(p.bwcntl, 0x1Fu);
    t.frev = 1;
    use(atom_rom().command_table(atom::CMD_SETUP_HW_ASSISTED_I2C_STATUS, t));
    EXPECT_EQ(vazodu_atom_get_memory_pll_params(rdev.get(), 60000, true, &p), -EINVAL);
}

TEST_F(AtomReaders, BoardClocksRoundTripThroughItsTables)
{
    for (const sim::boards::board& b : sim::boards::catalogue()) {
        if (!has_atom_bios(b))
            continue;
        SCOPED_TRACE(b.name);
        use(board_atom_rom(b), b.family);
        ASSERT_TRUE(vazodu_atom_get_clock_info(rdev.get()));
        // The extra 0x0A in the top byte is there to be dropped: reading back 51234 shows that it
        // does not become part of the clock.
        vazodu_atom_set_engine_clock(rdev.get(), 0x0A000000 | 51234);
        vazodu_atom_set_memory_clock(rdev.get(), 61234);
        EXPECT_EQ(vazodu_atom_get_engine_clock(rdev.get()), 51234u) << "the clock is the low 24 bits";
        EXPECT_EQ(vazodu_atom_get_memory_clock(rdev.get()), 61234u);
        // The bit is set on the device only, after the image is in place, so the same tables now
        // meet the IGP rule. use() rewrites the flags for the next board, so the bit does not
        // carry over.
        rdev->flags |= VAZODU_IS_IGP;
        // The call returns nothing, so the refusal is visible only by reading back the earlier
        // 61234 instead of 70000.
        vazodu_atom_set_memory_clock(rdev.get(), 70000);
        EXPECT_EQ(vazodu_atom_get_memory_clock(rdev.get()), 61234u) << "an IGP's memory clock is not the BIOS's";
        atom_memory_info info{};
        ASSERT_EQ(vazodu_atom_get_memory_info(rdev.get(), 0, &info), 0);
        EXPECT_EQ(info.mem_vendor, 1);
    }
}

}  // namespace
