// The bytes of an ATOM video BIOS image: where the image keeps its tables,
// the header in front of every table, the table numbers, the command-table
// bytecode (opcodes, operand attributes, work-space specials) and the
// instructions of the indirect I/O programs. The interpreter and the
// simulated machine's image builder read these one definitions.
#pragma once

#include <cstdint>

#include "host/lib/reg.h"

namespace atom {

// ---- the image ----
inline constexpr reg16 ROM_SIGNATURE{0x00};            // 0xAA55
inline constexpr uint16_t ROM_SIGNATURE_VALUE = 0xAA55;
inline constexpr uint32_t VZD_MAGIC_OFFSET = 0x30;     // the text below, no terminator
inline constexpr char VZD_MAGIC[] = " 761295520";
inline constexpr uint32_t VZD_MAGIC_LEN = 10;
inline constexpr reg16 ROM_HEADER_POINTER{0x48};

// The ROM header, at the offset ROM_HEADER_POINTER gives.
inline constexpr uint32_t ROM_HEADER_MAGIC_OFFSET = 4;   // "ATOM"
inline constexpr char ROM_HEADER_MAGIC[] = "ATOM";
inline constexpr reg16 ROM_HEADER_BANNER{0x10};
inline constexpr reg16 ROM_HEADER_MASTER_COMMAND{0x1E};
inline constexpr reg16 ROM_HEADER_MASTER_DATA{0x20};

// The header in front of every table; a master table's entries follow it.
inline constexpr reg16 TABLE_SIZE{0};
inline constexpr reg8 TABLE_FORMAT_REV{2};
inline constexpr reg8 TABLE_CONTENT_REV{3};
inline constexpr uint32_t TABLE_HEADER_SIZE = 4;
// A command table's two further bytes; its bytecode starts after them.
inline constexpr reg8 COMMAND_WS_SIZE{4};              // work space, in dwords
inline constexpr reg8 COMMAND_PS_SIZE{5};              // parameter space, in bytes (bits 0-6)
inline constexpr uint8_t COMMAND_PS_SIZE_MASK = 0x7F;
inline constexpr uint32_t COMMAND_CODE_START = 6;

// Table N's offset is the u16 at master table + MASTER_ENTRIES + 2N; 0 is absent.
inline constexpr uint32_t MASTER_ENTRIES = TABLE_HEADER_SIZE;

// ---- data tables ----
enum data_table : uint8_t {
    DATA_FIRMWARE_INFO = 4,
    DATA_LCD_INFO = 6,
    DATA_TMDS_INFO = 7,
    DATA_ANALOG_TV_INFO = 8,
    DATA_SUPPORTED_DEVICES = 9,
    DATA_GPIO_I2C_INFO = 10,
    DATA_VRAM_USAGE_BY_FIRMWARE = 11,
    DATA_GPIO_PIN_LUT = 12,
    DATA_POWERPLAY_INFO = 15,
    DATA_COMPASSIONATE = 16,       // DAC info
    DATA_PPLL_SS_INFO = 18,
    DATA_XTMDS_INFO = 20,
    DATA_OBJECT_HEADER = 22,
    DATA_INDIRECT_IO_ACCESS = 23,
    DATA_ASIC_INTERNAL_SS_INFO = 26,
    DATA_VRAM_INFO = 28,
    DATA_INTEGRATED_SYSTEM_INFO = 30,
    DATA_ASIC_PROFILING_INFO = 31,
    DATA_VOLTAGE_OBJECT_INFO = 32,
};
// The firmware's VRAM usage table: a u32 start address, then its size in KiB.
inline constexpr reg16 VRAM_USAGE_FIRMWARE_KB{8};
// The default clocks in the firmware info (10 kHz units).
inline constexpr reg32 FIRMWARE_DEFAULT_ENGINE_CLOCK{8};
inline constexpr reg32 FIRMWARE_DEFAULT_MEMORY_CLOCK{12};

// ---- command tables ----
enum command_table : uint8_t {
    CMD_ASIC_INIT = 0,
    CMD_GET_DISPLAY_SURFACE_SIZE,
    CMD_ASIC_REGISTERS_INIT,
    CMD_VRAM_BLOCK_VENDER_DETECTION,
    CMD_SET_CLOCKS_RATIO,
    CMD_MEMORY_CONTROLLER_INIT,
    CMD_GPIO_PIN_INIT,
    CMD_MEMORY_PARAM_ADJUST,
    CMD_DVO_ENCODER_CONTROL,
    CMD_GPIO_PIN_CONTROL,
    CMD_SET_ENGINE_CLOCK,                // 10
    CMD_SET_MEMORY_CLOCK,
    CMD_SET_PIXEL_CLOCK,
    CMD_DYNAMIC_CLOCK_GATING,
    CMD_RESET_MEMORY_DLL,
    CMD_RESET_MEMORY_DEVICE,
    CMD_MEMORY_PLL_INIT,
    CMD_ENABLE_MEMORY_SELF_REFRESH,
    CMD_ADJUST_MEMORY_CONTROLLER,
    CMD_ENABLE_ASIC_STATIC_PWR_MGT,
    CMD_ASIC_STATIC_PWR_MGT_STATUS_CHANGE,   // 20
    CMD_DAC_LOAD_DETECTION,
    CMD_TMDS2_ENCODER_CONTROL,
    CMD_LCD1_OUTPUT_CONTROL,
    CMD_DAC1_ENCODER_CONTROL,
    CMD_DAC2_ENCODER_CONTROL,
    CMD_DVO_OUTPUT_CONTROL,
    CMD_CV1_OUTPUT_CONTROL,
    CMD_SET_CRTC_DPM_STATE,
    CMD_TV_ENCODER_CONTROL,
    CMD_TMDS1_ENCODER_CONTROL,           // 30
    CMD_LVDS_ENCODER_CONTROL,
    CMD_TV1_OUTPUT_CONTROL,
    CMD_ENABLE_SCALER,
    CMD_BLANK_CRTC,
    CMD_ENABLE_CRTC,
    CMD_GET_PIXEL_CLOCK,
    CMD_ENABLE_VGA_RENDER,
    CMD_ENABLE_VGA_ACCESS,
    CMD_SET_CRTC_TIMING,
    CMD_SET_CRTC_OVERSCAN,               // 40
    CMD_SET_CRTC_REPLICATION,
    CMD_SELECT_CRTC_SOURCE,
    CMD_ENABLE_GRAPH_SURFACES,
    CMD_UPDATE_CRTC_DOUBLE_BUFFER_REGISTERS,
    CMD_LUT_AUTOFILL,
    CMD_ENABLE_HW_ICON_CURSOR,
    CMD_GET_MEMORY_CLOCK,
    CMD_GET_ENGINE_CLOCK,
    CMD_SET_CRTC_USING_DTD_TIMING,
    CMD_TV_BOOT_UP_STD_PIN_DETECTION,    // 50
    CMD_DFP2_OUTPUT_CONTROL,
    CMD_VRAM_BLOCK_DETECTION_BY_STRAP,
    CMD_MEMORY_CLEAN_UP,
    CMD_READ_EDID_FROM_HW_ASSISTED_I2C,
    CMD_WRITE_ONE_BYTE_TO_HW_ASSISTED_I2C,
    CMD_READ_HW_ASSISTED_I2C_STATUS,
    CMD_SPEED_FAN_CONTROL,
    CMD_POWER_CONNECTOR_DETECTION,
    CMD_MC_SYNCHRONIZATION,
    CMD_COMPUTE_MEMORY_ENGINE_PLL,       // 60
    CMD_MEMORY_REFRESH_CONVERSION,
    CMD_VRAM_GET_CURRENT_INFO_BLOCK,
    CMD_DYNAMIC_MEMORY_SETTINGS,
    CMD_MEMORY_TRAINING,
    CMD_ENABLE_LVDS_SS,
    CMD_DFP1_OUTPUT_CONTROL,
    CMD_SET_VOLTAGE,
    CMD_CRT1_OUTPUT_CONTROL,
    CMD_CRT2_OUTPUT_CONTROL,
    CMD_SETUP_HW_ASSISTED_I2C_STATUS,    // 70
    CMD_CLOCK_SOURCE,
    CMD_MEMORY_DEVICE_INIT,
    CMD_ENABLE_YUV,
    CMD_DIG1_ENCODER_CONTROL,
    CMD_DIG2_ENCODER_CONTROL,
    CMD_DIG1_TRANSMITTER_CONTROL,
    CMD_DIG2_TRANSMITTER_CONTROL,
    CMD_PROCESS_AUX_CHANNEL_TRANSACTION,
    CMD_DP_ENCODER_SERVICE,
    CMD_GET_VOLTAGE_INFO,                // 80
};
static_assert(CMD_SET_VOLTAGE == 67 && CMD_ENABLE_YUV == 73 && CMD_PROCESS_AUX_CHANNEL_TRANSACTION == 78 &&
              CMD_GET_VOLTAGE_INFO == 80);

// ---- operands ----
// Operand kinds: the source kind of an attribute byte, and the destination
// kind an opcode of a six-member group names (REG, PS, WS, FB, PLL, MC).
enum arg_kind : uint8_t {
    ARG_REG = 0,
    ARG_PS = 1,
    ARG_WS = 2,
    ARG_FB = 3,
    ARG_ID = 4,
    ARG_IMM = 5,
    ARG_PLL = 6,
    ARG_MC = 7,
};

// Which bits of a dword an operand means.
enum arg_align : uint8_t {
    ALIGN_DWORD = 0,     // [31:0]
    ALIGN_WORD0 = 1,     // [15:0]
    ALIGN_WORD8 = 2,     // [23:8]
    ALIGN_WORD16 = 3,    // [31:16]
    ALIGN_BYTE0 = 4,     // [7:0]
    ALIGN_BYTE8 = 5,     // [15:8]
    ALIGN_BYTE16 = 6,    // [23:16]
    ALIGN_BYTE24 = 7,    // [31:24]
};
inline constexpr uint32_t align_mask[8] = {0xFFFFFFFF, 0x0000FFFF, 0x00FFFF00, 0xFFFF0000,
                                           0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000};
inline constexpr uint8_t align_shift[8] = {0, 0, 8, 16, 0, 8, 16, 24};
// Bytes of an immediate of each alignment.
inline constexpr uint8_t align_size[8] = {4, 2, 2, 2, 1, 1, 1, 1};
// The destination alignment: the source's width at the selector's position.
inline constexpr uint8_t dst_align[8][4] = {{0, 0, 0, 0}, {1, 2, 3, 0}, {1, 2, 3, 0}, {1, 2, 3, 0},
                                            {4, 5, 6, 7}, {4, 5, 6, 7}, {4, 5, 6, 7}, {4, 5, 6, 7}};
// The selector that keeps the source's own alignment for the destination.
inline constexpr uint8_t default_selector[8] = {0, 0, 1, 2, 0, 1, 2, 3};

// The attribute byte: source kind in bits 0-2, source alignment in bits 3-5,
// destination selector in bits 6-7.
constexpr uint8_t attr(arg_kind src, arg_align align, uint8_t dst_selector = 0)
{
    return static_cast<uint8_t>(src | (align << 3) | ((dst_selector & 3) << 6));
}
constexpr arg_kind attr_kind(uint8_t a) { return static_cast<arg_kind>(a & 7); }
constexpr arg_align attr_align(uint8_t a) { return static_cast<arg_align>((a >> 3) & 7); }
constexpr uint8_t attr_selector(uint8_t a) { return a >> 6; }

// Work-space indices that name the interpreter's registers.
enum ws_special : uint8_t {
    WS_QUOTIENT = 0x40,
    WS_REMAINDER = 0x41,
    WS_DATAPTR = 0x42,
    WS_SHIFT = 0x43,
    WS_OR_MASK = 0x44,       // 1 << shift, read only
    WS_AND_MASK = 0x45,      // ~(1 << shift), read only
    WS_FB_WINDOW = 0x46,
    WS_ATTRIBUTES = 0x47,
    WS_REGPTR = 0x48,
};

// ---- opcodes ----
// A group opcode is its first member plus the destination's place in
// REG, PS, WS, FB, PLL, MC: see group_op.
enum opcode : uint8_t {
    OP_MOVE = 1,
    OP_AND = 7,
    OP_OR = 13,
    OP_SHIFT_LEFT = 19,
    OP_SHIFT_RIGHT = 25,
    OP_MUL = 31,
    OP_DIV = 37,
    OP_ADD = 43,
    OP_SUB = 49,
    OP_SET_PORT = 55,          // u16 port: 0 memory-mapped, else an indirect I/O program
    OP_SET_PCI_PORT = 56,
    OP_SET_SYSIO_PORT = 57,
    OP_SET_REG_BLOCK = 58,
    OP_SET_FB_BASE = 59,
    OP_COMPARE = 60,
    OP_SWITCH = 66,
    OP_JUMP = 67,
    OP_JUMP_EQUAL = 68,
    OP_JUMP_BELOW = 69,
    OP_JUMP_ABOVE = 70,
    OP_JUMP_BELOW_OR_EQUAL = 71,
    OP_JUMP_ABOVE_OR_EQUAL = 72,
    OP_JUMP_NOT_EQUAL = 73,
    OP_TEST = 74,
    OP_DELAY_MILLISEC = 80,
    OP_DELAY_MICROSEC = 81,
    OP_CALL_TABLE = 82,
    OP_REPEAT = 83,
    OP_CLEAR = 84,
    OP_NOP = 90,
    OP_EOT = 91,
    OP_MASK = 92,
    OP_POST_CARD = 98,
    OP_BEEP = 99,
    OP_SAVE_REG = 100,
    OP_RESTORE_REG = 101,
    OP_SET_DATA_BLOCK = 102,
    OP_XOR = 103,
    OP_SHL = 109,
    OP_SHR = 115,
    OP_DEBUG = 121,
    OP_CTB_DS = 122,
};

// The member of a six-opcode group whose destination is `dst` (REG, PS, WS,
// FB, PLL or MC); 0 for a kind no group has.
constexpr uint8_t group_op(opcode first, arg_kind dst)
{
    constexpr int8_t place[8] = {0, 1, 2, 3, -1, -1, 4, 5};
    return place[dst] < 0 ? 0 : static_cast<uint8_t>(first + place[dst]);
}
// The destination kind of each place in a group.
inline constexpr arg_kind group_kind[6] = {ARG_REG, ARG_PS, ARG_WS, ARG_FB, ARG_PLL, ARG_MC};

// SWITCH case list: CASE_MAGIC, a value of the source's width, a u16 target;
// the list ends with CASE_END.
inline constexpr uint8_t CASE_MAGIC = 0x63;
inline constexpr uint16_t CASE_END = 0x5A5A;
// SET_DATA_BLOCK's operand that names the running table itself.
inline constexpr uint8_t DATA_BLOCK_THIS_TABLE = 255;
// The I/O mode bit of an indirect I/O port; the program for writes is the
// port's number with this bit set.
inline constexpr uint32_t IO_INDIRECT = 0x80;

// ---- indirect I/O programs (data table 23) ----
enum iio_opcode : uint8_t {
    IIO_NOP = 0,
    IIO_START = 1,         // program number
    IIO_READ = 2,          // u16 I/O register
    IIO_WRITE = 3,         // u16 I/O register
    IIO_CLEAR = 4,         // count, shift
    IIO_SET = 5,           // count, shift
    IIO_MOVE_INDEX = 6,    // count, source shift, destination shift
    IIO_MOVE_ATTR = 7,
    IIO_MOVE_DATA = 8,
    IIO_END = 9,           // two unused bytes
};
inline constexpr uint8_t iio_length[10] = {1, 2, 3, 3, 3, 3, 4, 4, 4, 3};

}  // namespace atom
