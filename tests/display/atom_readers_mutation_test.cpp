// A bounded mutation run over the table readers: random byte changes to a
// board's image that carries every table they read, each image parsed and
// read by all of them. Under the sanitizers no reader may read outside the
// image or its own records, loop on a record walk, or crash; the queries that
// run command tables end too (the loop detector on the machine's clock).
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "display/atom/clock_control.h"
#include "display/atom/clock_info.h"
#include "display/atom/output_info.h"
#include "display/atom/voltage.h"
#include "display/atom/vram_info.h"
#include "sim/bios/atom_tables.h"
#include "sim/bios/board_bios.h"
#include "sim/boards/board.h"
#include "sim/monitor/edid_eeprom.h"
#include "tests/display/atom_reader_fixture.h"

namespace {

using namespace sim::bios;

// The tahiti board's image with the per-output and profiling tables added.
atom_rom sample()
{
    atom_rom rom = board_atom_rom(*sim::boards::find_board("tahiti"));
    // The u16 at 32 holds 48, the size the table starts with, so it points at the bytes appended
    // on the next lines. Those twelve bytes fill 48 to 59, which is why the EDID goes in at 60.
    table_bytes lcd(1, 2, 48);
    lcd.u16(4, 6500).u16(6, 1024).u16(8, 320).u16(10, 768).u16(12, 38).u16(32, 48);
    const std::vector<uint8_t> edid = sim::make_test_edid();
    // The EDID's length is stored in one byte, so this record only describes a test EDID shorter
    // than 256 bytes. The 255 lands straight after the EDID's last byte.
    lcd.bytes(48, {1, 0, 0, 0, 0, 5, 1, 0, 2, 0, 4, uint8_t(edid.size())}).bytes(60, edid).add8(255);
    rom.data_table(atom::DATA_LCD_INFO, lcd);
    rom.data_table(atom::DATA_TMDS_INFO, table_bytes(1, 1, 30).u16(4, 16500).u16(6, 5000).u16(12, 16500));
    rom.data_table(atom::DATA_ANALOG_TV_INFO, table_bytes(1, 2, 8 + 3 * 28).u8(5, 3).u16(8, 2518));
    rom.data_table(atom::DATA_COMPASSIONATE, table_bytes(1, 1, 32).u8(4, 1).u8(30, 2));
    rom.data_table(atom::DATA_PPLL_SS_INFO, table_bytes(1, 1, 20).u16(4, 250).u8(9, 1));
    rom.data_table(atom::DATA_ASIC_INTERNAL_SS_INFO,
                   table_bytes(3, 1, 28).u32(4, 90000).u16(8, 50).u8(12, 6).u32(16, 90000).u8(24, 2));
    rom.data_table(atom::DATA_INTEGRATED_SYSTEM_INFO, table_bytes(1, 7, 290).u16(276, 33));
    // One id and two bins need two levels, one for each bin. read_everything() asks for id 0xFF01
    // at 150, which in the unchanged image falls in the second bin (200 >= 150) and so on the
    // level 1000.
    asic_profiling p;
    p.bins = {100, 200};
    p.vddc_ids = {0xFF01};
    p.vddc_levels = {900, 1000};
    rom.data_table(atom::DATA_ASIC_PROFILING_INFO, asic_profiling_table(p));
    return rom;
}

class AtomReadersMutation : public atom_test::atom_reader_fixture {
protected:
    // Does not call the base SetUp, because the machine needs its own config. That leaves rdev to
    // be made here; the inherited TearDown reads through it and would crash on a null one.
    void SetUp() override
    {
        sim::machine_config config;
        config.relax_ns = 10'000'000;   // a spinning table meets the loop detector soon
        make_machine(config);
        rdev = std::make_unique<vazodu_device>();
    }

    // Every reader once; what they return does not matter here.
    void read_everything()
    {
        vazodu_device* d = rdev.get();
        vazodu_atom_get_clock_info(d);
        uint16_t a, b, c;
        vazodu_atom_get_default_voltages(d, &a, &b, &c);
        for (uint8_t type : {ATOM_VOLTAGE_VDDC, ATOM_VOLTAGE_MVDDC, ATOM_VOLTAGE_VDDCI}) {
            vazodu_atom_get_max_voltage(d, type, &a);
            vazodu_atom_round_to_true_voltage(d, type, 1000, &a);
            vazodu_atom_is_voltage_gpio(d, type, 1);
            uint8_t svd, svc;
            vazodu_atom_get_svi2_info(d, type, &svd, &svc);
            // A separate heap block of exactly the record's size lets AddressSanitizer report a
            // write just past its last entry.
            auto table = std::make_unique<atom_voltage_table>();
            vazodu_atom_get_voltage_table(d, type, 1, table.get());
        }
        vazodu_atom_get_leakage_vddc_from_profiling(d, &a, &b, 0xFF01, 150);
        vazodu_atom_get_max_vddc(d, ATOM_VOLTAGE_VDDC, 0xFF01, &a);
        vazodu_atom_set_voltage(d, 1000, ATOM_VOLTAGE_VDDC);
        vazodu_atom_set_engine_clock(d, 50000);
        vazodu_atom_get_engine_clock(d);
        for (uint8_t module = 0; module < 3; ++module) {
            atom_memory_info info;
            vazodu_atom_get_memory_info(d, module, &info);
            atom_memory_clock_range_table ranges;
            vazodu_atom_get_mclk_range_table(d, true, module, &ranges);
            auto regs = std::make_unique<atom_mc_reg_table>();
            vazodu_atom_init_mc_reg_table(d, module, regs.get());
        }
        vazodu_ss_info ss;
        vazodu_atom_get_ppll_ss_info(d, &ss, 1);
        vazodu_atom_get_asic_ss_info(d, &ss, ASIC_INTERNAL_SS_ON_LVDS, 60000);
        vazodu_atom_sideport_present(d);
        atom_panel_info panel;
        vazodu_atom_get_lvds_info(d, 0x0214, &panel);
        vazodu_encoder_tmds_int tmds{};
        vazodu_atom_get_tmds_info(d, &tmds);
        drm_display_mode mode{};
        for (int i = 0; i < 3; ++i)
            vazodu_atom_get_tv_timings(d, i, &mode);
        vazodu_encoder_primary_dac primary;
        vazodu_atom_get_primary_dac_info(d, &primary);
        vazodu_encoder_tv_dac tv;
        vazodu_atom_get_tv_dac_info(d, &tv);
    }
};

TEST_F(AtomReadersMutation, RandomByteChangesNeverCrashOrReadOutside)
{
    const std::vector<uint8_t> base = sample().build();
    atom_test::image img;
    img.b = base;
    ASSERT_NE(parse(img, CHIP_TAHITI), nullptr);
    rdev->family = rdev->flags = CHIP_TAHITI;
    rdev->mode_info.atom_context = ctx;
    read_everything();
    // Without this check the sample could stop short of the EDID copy, and the loop below would
    // pass without ever having tried that path.
    ASSERT_NE(rdev->mode_info.bios_hardcoded_edid, nullptr) << "the sample reaches the EDID record";

    // The fixed seed makes the run repeatable: a failing image comes up again at the same value of
    // i.
    std::mt19937 random(1405);
    for (int i = 0; i < 2000; i++) {
        // Starting again from the intact image keeps damage from piling up, so an image differs
        // from the base in at most four bytes.
        img.b = base;
        const int flips = 1 + int(random() % 4);
        // The right side of an assignment is evaluated first, so a pass draws the value and then
        // the position. Two passes may hit the same byte, or write the value already there.
        for (int f = 0; f < flips; f++)
            img.b[random() % img.b.size()] = static_cast<uint8_t>(random());
        // A change to the headers can make the parser refuse the image. There is then no context
        // to read from, and refusal is an accepted outcome.
        if (!parse(img, CHIP_TAHITI))
            continue;
        rdev->mode_info.atom_context = ctx;
        read_everything();
    }
}

}  // namespace
