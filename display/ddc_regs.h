// The GPIO pads of the DDC lines. Each line is a clock and a data pin, both
// open drain, with four registers: MASK hands the pins to software, A holds the
// level a pin drives when its driver is on (software leaves it 0), EN turns the
// driver on (so a set EN bit pulls the line low), Y reads the level on the
// wire. The clock pin uses bit 0 and the data pin bit 8 of every register;
// bit 16 of the MASK register switches the pair over to the AUX transceiver
// of a DisplayPort output (the pins then leave the DDC wire).
//
// A board's BIOS names these registers in its GPIO i2c table (one record per
// line, with the masks below); the driver takes the offsets from there, and
// the GPU model wires each line of the board to a monitor's EEPROM or to an
// i2c router.
#pragma once

#include "host/lib/reg.h"

namespace ddc {

struct pad_regs {
    reg32 mask;
    reg32 a;
    reg32 en;
    reg32 y;
};

inline constexpr field PAD_CLK{0, 1};
inline constexpr field PAD_DATA{8, 1};
inline constexpr field PAD_AUX_MODE{16, 1};   // MASK register only

// The display controllers of families 18 to 38: three DDC lines and the VGA
// line. The display-controller i2c engine (hw_i2c_regs.h) reaches the first
// three by its pin select 0, 1, 2.
inline constexpr pad_regs AVIVO_PADS[] = {
    {{0x7E40}, {0x7E44}, {0x7E48}, {0x7E4C}},
    {{0x7E50}, {0x7E54}, {0x7E58}, {0x7E5C}},
    {{0x7E60}, {0x7E64}, {0x7E68}, {0x7E6C}},
    {{0x7E70}, {0x7E74}, {0x7E78}, {0x7E7C}},
};

// The display controllers of families 39 on: six DDC lines (one per digital
// output block, line n beside AUX instance n) and the VGA line.
inline constexpr pad_regs DCE4_PADS[] = {
    {{0x6460}, {0x6464}, {0x6468}, {0x646C}},
    {{0x6470}, {0x6474}, {0x6478}, {0x647C}},
    {{0x6480}, {0x6484}, {0x6488}, {0x648C}},
    {{0x6490}, {0x6494}, {0x6498}, {0x649C}},
    {{0x64A0}, {0x64A4}, {0x64A8}, {0x64AC}},
    {{0x64B0}, {0x64B4}, {0x64B8}, {0x64BC}},
    {{0x64C0}, {0x64C4}, {0x64C8}, {0x64CC}},
};

// The legacy display (families 0 to 17): one GPIO register per line; the
// R100-class i2c engine picks its line by these offsets.
inline constexpr reg32 LEGACY_GPIO_VGA_DDC{0x60};
inline constexpr reg32 LEGACY_GPIO_DVI_DDC{0x64};
inline constexpr reg32 LEGACY_GPIO_MONID{0x68};
inline constexpr reg32 LEGACY_GPIO_CRT2_DDC{0x6C};
// A single-register line holds all four of a pin's bits: A, Y, EN and MASK
// bytes, the data pin below the clock pin in each.
inline constexpr field LEGACY_LINE_A_DATA{0, 1};
inline constexpr field LEGACY_LINE_A_CLK{1, 1};
inline constexpr field LEGACY_LINE_Y_DATA{8, 1};
inline constexpr field LEGACY_LINE_Y_CLK{9, 1};
inline constexpr field LEGACY_LINE_EN_DATA{16, 1};
inline constexpr field LEGACY_LINE_EN_CLK{17, 1};
inline constexpr field LEGACY_LINE_MASK_DATA{24, 1};
inline constexpr field LEGACY_LINE_MASK_CLK{25, 1};
// Two sets of general-purpose pads (the panel's and the multimedia GPIO),
// registers laid out as the newer pads; which bits form a line the BIOS says,
// these are the bits it means when it names none.
inline constexpr pad_regs LEGACY_LCD_PADS{{0x198}, {0x19C}, {0x1A0}, {0x1A4}};
inline constexpr pad_regs LEGACY_MDGPIO_PADS{{0x1A8}, {0x1AC}, {0x1B0}, {0x1B4}};
inline constexpr field LEGACY_PAD_CLK{13, 1};
inline constexpr field LEGACY_PAD_DATA{7, 1};

}  // namespace ddc
