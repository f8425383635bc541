// The tables of a legacy video BIOS as bytes, from descriptions in the
// reader's terms, and the images of the catalogue's legacy boards (families
// 0..17) built from each board's outputs and memory.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "display/combios/combios_layout.h"
#include "sim/bios/combios_builder.h"

namespace sim::boards {
struct board;
}

namespace sim::bios {

// ---- clocks (id 5) ----
struct combios_pll {
    uint16_t reference_freq = 2700;   // 10 kHz
    uint16_t reference_div = 12;
    uint32_t pll_out_min = 12500;     // 10 kHz
    uint32_t pll_out_max = 35000;
    uint32_t pll_in_min = 40;         // read only from the revisions that carry them
    uint32_t pll_in_max = 500;
};
struct combios_pll_info {
    int8_t revision = 11;    // p1pll's input limits from 10, spll's and mpll's from 11
    combios_pll p1pll, spll, mpll;
    uint16_t default_mclk = 16600;   // 10 kHz; 0 lets the reader take its default
    uint16_t default_sclk = 16600;
};
std::vector<uint8_t> pll_info_table(const combios_pll_info& info);

// ---- DACs and TV (ids 25, 6) ----
struct dac_adjust {
    uint8_t bias = 0;
    uint8_t level = 0;
};
// Byte 0's low bits say the layout: 2 or 3 separate bias and level bytes, 0
// or 1 both in one byte's nibbles.
std::vector<uint8_t> crt_info_table(uint8_t revision, dac_adjust primary, dac_adjust tv_dac);
struct combios_tv_info {
    uint8_t revision = 5;   // 5 on: bias and level bytes; 2..4: nibbles of one byte
    uint8_t standard = 1;   // byte 7's low nibble: 2 pal, 3 pal-m, 4 pal-60, 5 ntsc-j, 6 scart-pal, else ntsc
    dac_adjust ps2, pal, ntsc;
    bool signature = true;  // byte 6 is 'T'
};
std::vector<uint8_t> tv_info_table(const combios_tv_info& info);

// ---- TMDS (ids 7, 21) ----
struct tmds_pll_entry {
    uint32_t value;
    uint16_t freq;   // 10 kHz
};
// Revision 3 steps 10 bytes per pair, revision 4 10 then 6 (its third pair
// on overlaps the frequency of the one before).
std::vector<uint8_t> dfp_info_table(uint8_t revision, std::span<const tmds_pll_entry> pairs);
struct combios_ext_tmds {
    uint8_t revision = 1;
    uint8_t slave = 0x38;      // 7-bit
    uint8_t ddc_kind = combios::DDC_DVI;
    bool dual_link = false;    // byte 9 bit 0
    std::vector<uint8_t> records;   // from +10, their 0xFFFF end included by the caller
};
std::vector<uint8_t> ext_tmds_table(const combios_ext_tmds& t);

// ---- LCD panel (ids 11, 41) ----
struct panel_timing {
    uint16_t hdisplay, hsync_start, hsync_end, htotal;
    uint16_t vdisplay, vsync_start, vsync_end, vtotal;
    uint32_t clock_khz;   // a multiple of 10
};
struct combios_lcd_info {
    uint16_t panel_width = 1024, panel_height = 768;
    std::vector<panel_timing> modes;   // at most 32 pointers
    uint16_t vcc_delay = 50;
    uint8_t power_delay = 8;
    uint8_t digon_delay = 3, blon_delay = 4;
    uint16_t reference_div = 0;
    uint8_t post_div = 0;
    uint16_t feedback_div = 0;
    uint32_t lvds_control = 0;   // bit 0 dual channel, bit 4 24-bit, bits 8..10 format, 16..18, 23, 28..31
};
// The mode entries follow the pointers (image offsets once placed).
pointing_table lcd_info_table(const combios_lcd_info& info);
std::vector<uint8_t> lcd_ddc_table(uint8_t kind, uint32_t clock_mask = 0, uint32_t data_mask = 0);
// The mobile table: only its sub-table pointers (the builder writes them).
std::vector<uint8_t> mobile_info_table();

// ---- connectors and buses (ids 18, 33) ----
uint16_t connector_entry(combios::legacy_connector type, combios::ddc_kind ddc, bool tmds_select = false,
                         bool dac_select = false);
std::vector<uint8_t> connector_table(std::span<const uint16_t> entries);
struct i2c_info_entry {
    uint8_t id;   // 0x88: the MONID pad bits
    uint8_t clock_bit, data_bit;
};
std::vector<uint8_t> i2c_info_table(std::span<const i2c_info_entry> entries);

// ---- memory (ids 14, 24, 36) ----
// Pairs {ram, mapping}; the reader doubles ram unless mapping is 0x25.
std::vector<uint8_t> memory_config_table(std::span<const std::pair<uint8_t, uint8_t>> pairs);
// Families after 4 read the size in MiB from the first byte.
std::vector<uint8_t> memory_size_table(uint8_t mib);
std::vector<uint8_t> misc_info_table(uint8_t revision);
std::vector<uint8_t> detected_memory_table(uint8_t revision, uint32_t mem_cntl, uint16_t mib);

// ---- power and thermal (ids 39, 29, 26) ----
struct combios_powerplay {
    uint8_t revision = 7;
    uint16_t misc = 0;          // bit 2: a GPIO voltage, bit 3: active high
    uint32_t mclk = 0, sclk = 0;   // 10 kHz; both non-zero make a battery state
    uint16_t gpio_register = 0;    // dwords (the reader multiplies by 4)
    uint8_t gpio_bit = 0;
    uint16_t misc2 = 0;        // bits 8..10: the voltage delay step
    uint8_t pcie_lanes = 0;    // revision 7 on
};
std::vector<uint8_t> powerplay_table(const combios_powerplay& p);
struct combios_overdrive {
    uint8_t revision = 1;
    uint8_t chip_type = 1;     // 1 and 2 are the thermal chips the driver knows
    uint8_t ddc_kind = combios::DDC_MONID;
    uint8_t address = 0x98;    // 8-bit
    uint8_t clock_bit = 0, data_bit = 0;   // revision 2, GPIO buses
};
std::vector<uint8_t> overdrive_table(const combios_overdrive& o);
std::vector<uint8_t> integrated_system_table(uint16_t sideport);

// ---- the catalogue's boards ----

// Whether the board carries a legacy BIOS (families 0..17).
bool has_combios(const boards::board& b);
// The board's image as a description, for tests that change one table.
combios_rom board_combios_rom(const boards::board& b);
// The option ROM bytes.
std::vector<uint8_t> board_combios(const boards::board& b);
// The connector-table DDC kind of a legacy board's DDC line (board_output::
// ddc_line): lines 0..3 are the GPIO DDC registers 0x60, 0x64, 0x68, 0x6C,
// line 4 the panel's pad set (0x198), line 5 the multimedia GPIO pads (0x1A8).
combios::ddc_kind legacy_ddc_kind(int8_t ddc_line);

}  // namespace sim::bios
