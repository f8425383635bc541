// Where the legacy video BIOS keeps its tables: the table ids, the header
// words that hold their offsets, and the tables reached through another
// table's pointers. The readers and the simulated boards' images share it.
#pragma once

#include <cstdint>

namespace combios {

// Table ids. 0..33 are words of the BIOS header; the others hang off a table.
inline constexpr uint8_t ASIC_INIT_1 = 0;
inline constexpr uint8_t PLL_INFO = 5;
inline constexpr uint8_t TV_INFO = 6;
inline constexpr uint8_t DFP_INFO = 7;
inline constexpr uint8_t LCD_INFO = 11;
inline constexpr uint8_t MOBILE_INFO = 12;
inline constexpr uint8_t PLL_INIT = 13;
inline constexpr uint8_t MEM_CONFIG = 14;
inline constexpr uint8_t HARDCODED_EDID = 16;
inline constexpr uint8_t ASIC_INIT_2 = 17;
inline constexpr uint8_t CONNECTOR_INFO = 18;
inline constexpr uint8_t DYN_CLK_1 = 19;
inline constexpr uint8_t EXT_TMDS_INFO = 21;
inline constexpr uint8_t MISC_INFO = 24;
inline constexpr uint8_t CRT_INFO = 25;
inline constexpr uint8_t INTEGRATED_SYSTEM_INFO = 26;
inline constexpr uint8_t OVERDRIVE_INFO = 29;
inline constexpr uint8_t I2C_INFO = 33;
inline constexpr uint8_t ASIC_INIT_3 = 34;
inline constexpr uint8_t ASIC_INIT_4 = 35;
inline constexpr uint8_t DETECTED_MEM = 36;
inline constexpr uint8_t ASIC_INIT_5 = 37;
inline constexpr uint8_t RAM_RESET = 38;
inline constexpr uint8_t POWERPLAY_INFO = 39;
inline constexpr uint8_t GPIO_INFO = 40;
inline constexpr uint8_t LCD_DDC_INFO = 41;
inline constexpr uint8_t TMDS_POWER = 42;
inline constexpr uint8_t TMDS_POWER_ON = 43;
inline constexpr uint8_t TMDS_POWER_OFF = 44;
inline constexpr uint8_t LAST_TABLE = TMDS_POWER_OFF;

// The header's own length (a byte) and, per id 0..33, the header offset of
// the table's u16 offset. An id whose word does not lie inside the header
// length is absent.
inline constexpr uint8_t HEADER_LENGTH = 6;
inline constexpr uint8_t HEADER_TABLE_COUNT = 34;
inline constexpr uint8_t HEADER_SLOT[HEADER_TABLE_COUNT] = {
    0x0C, 0x14, 0x2A, 0x2C, 0x2E, 0x30, 0x32, 0x34, 0x36, 0x38, 0x3E, 0x40,
    0x42, 0x46, 0x48, 0x4A, 0x4C, 0x4E, 0x50, 0x52, 0x54, 0x58, 0x5A, 0x5C,
    0x5E, 0x60, 0x62, 0x64, 0x66, 0x68, 0x6A, 0x6C, 0x6E, 0x70,
};

// A table reached through a u16 pointer inside another one.
struct sub_table {
    uint8_t id;
    uint8_t parent;
    uint8_t pointer;   // offset of the u16 in the parent
};
inline constexpr sub_table SUB_TABLES[] = {
    {ASIC_INIT_3, MISC_INFO, 3},
    {ASIC_INIT_4, MISC_INFO, 5},
    {DETECTED_MEM, MISC_INFO, 7},
    {ASIC_INIT_5, MISC_INFO, 9},
    {POWERPLAY_INFO, MOBILE_INFO, 17},
    {GPIO_INFO, MOBILE_INFO, 19},
    {LCD_DDC_INFO, MOBILE_INFO, 21},
    {TMDS_POWER, MOBILE_INFO, 23},
    {TMDS_POWER_ON, TMDS_POWER, 2},
    {TMDS_POWER_OFF, TMDS_POWER, 4},
};
// The misc table's byte 0 gates its pointers: ids 34..36 need it non-zero,
// id 37 needs it to be 2.
inline constexpr uint8_t MISC_REVISION_WITH_INIT_5 = 2;
// The RAM reset table starts this far past the first zero byte at or after
// the memory configuration table.
inline constexpr uint8_t RAM_RESET_SKIP = 3;

// The PLL table (id 5) is signed byte 0's revision; the pixel PLL's input
// limits are in it from this revision, the engine and memory PLLs' from the
// next.
inline constexpr int PLL_INFO_P1PLL_INPUT_FROM = 10;
inline constexpr int PLL_INFO_SPLL_MPLL_INPUT_FROM = 11;

// Register tables (ids 0, 17, 34, 35): records of a u16 whose top three bits
// are the command and the rest a register's byte offset; a zero word ends.
inline constexpr uint16_t MMIO_COMMAND_SHIFT = 13;
inline constexpr uint16_t MMIO_REGISTER_MASK = 0x1FFF;
enum mmio_command : uint8_t {
    MMIO_WRITE = 0,        // u32 value
    MMIO_WRITE_ALT = 1,
    MMIO_MASK = 2,         // u32 and, u32 or
    MMIO_MASK_ALT = 3,
    MMIO_DELAY = 4,        // u16 microseconds
    MMIO_POLL = 5,         // u16 count; the register number says which poll
    MMIO_SKIP = 6,         // nothing more
    MMIO_SKIP_ALT = 7,
};
// The polls a MMIO_POLL record names by its register number.
inline constexpr uint16_t MMIO_POLL_PLL_BUSY = 8;   // while the clock control is busy
inline constexpr uint16_t MMIO_POLL_MEM_READY = 9;  // until the memory reports its power-up done

// PLL tables (ids 13, 19): byte records, op in the top two bits, a PLL
// register below; a zero byte ends.
inline constexpr uint8_t PLL_OP_SHIFT = 6;
inline constexpr uint8_t PLL_REGISTER_MASK = 0x3F;
enum pll_op : uint8_t {
    PLL_WRITE = 0,   // u32 value
    PLL_MASK = 1,    // byte shift, byte and, byte or
    PLL_WAIT = 2,    // the register number names the wait
    PLL_WAIT_ALT = 3,
};
enum pll_wait : uint8_t {
    PLL_WAIT_150US = 1,
    PLL_WAIT_1MS = 2,
    PLL_WAIT_CLK_IDLE = 3,     // while the clock control is busy
    PLL_WAIT_MCLK_LOCK = 4,    // until the memory clock locks
    PLL_WAIT_MCLK_RESET = 5,   // end a pending memory clock reset
};

// RAM reset table: bytes until RAM_RESET_END; RAM_RESET_WAIT polls the
// memory; any other byte is the top byte of a mode-register write whose low
// half follows.
inline constexpr uint8_t RAM_RESET_END = 0xFF;
inline constexpr uint8_t RAM_RESET_WAIT = 0x0F;

// Connector table entries (id 18): up to four u16 from +2.
inline constexpr uint8_t CONNECTOR_TABLE_ENTRIES = 2;
inline constexpr uint8_t CONNECTOR_TABLE_MAX = 4;
inline constexpr uint16_t CONNECTOR_TYPE_SHIFT = 12;
inline constexpr uint16_t CONNECTOR_DDC_SHIFT = 8;
inline constexpr uint16_t CONNECTOR_TMDS_SELECT = 1u << 4;
inline constexpr uint16_t CONNECTOR_DAC_SELECT = 1u << 0;

// Legacy connector types of the connector table.
enum legacy_connector : uint8_t {
    LEGACY_CONNECTOR_NONE = 0,
    LEGACY_CONNECTOR_PROPRIETARY = 1,
    LEGACY_CONNECTOR_CRT = 2,
    LEGACY_CONNECTOR_DVI_I = 3,
    LEGACY_CONNECTOR_DVI_D = 4,
    LEGACY_CONNECTOR_CTV = 5,
    LEGACY_CONNECTOR_STV = 6,
};

// DDC kinds of the connector, LCD DDC, external TMDS and thermal tables.
enum ddc_kind : uint8_t {
    DDC_NONE_DETECTED = 0,
    DDC_MONID = 1,
    DDC_DVI = 2,
    DDC_VGA = 3,
    DDC_CRT2 = 4,
    DDC_LCD = 5,
    DDC_GPIO = 6,
};

}  // namespace combios
