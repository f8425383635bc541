// Hot-plug detect pins: each pin senses whether a sink is connected and
// interrupts when the sense matches the polarity the driver chose (polarity
// set: interrupt on connect; clear: on disconnect). The interrupt is
// acknowledged in the pin's interrupt-control register.
#pragma once

#include "host/lib/reg.h"

namespace hpd {

struct pin_regs {
    reg32 status;      // SENSE, INT_STATUS
    reg32 int_control; // INT_ACK, INT_POLARITY, INT_EN (RX_* on DCE4 on)
    reg32 control;     // enable and timers
};

inline constexpr field INT_STATUS{0, 1};
inline constexpr field SENSE{1, 1};
inline constexpr field INT_ACK{0, 1};
inline constexpr field INT_POLARITY{8, 1};
inline constexpr field INT_EN{16, 1};
inline constexpr field RX_INT_ACK{20, 1};
inline constexpr field RX_INT_EN{24, 1};

// Families 27 to 30: three pins, enabled by writing 1 to the control.
inline constexpr pin_regs R600_PINS[] = {
    {{0x7D04}, {0x7D08}, {0x7D00}},
    {{0x7D14}, {0x7D18}, {0x7D10}},
    {{0x7D28}, {0x7D2C}, {0x7D24}},
};
inline constexpr uint32_t R600_CONTROL_ENABLE = 1;

// Families 31 to 38: six pins.
inline constexpr pin_regs RV620_PINS[] = {
    {{0x7D00}, {0x7D04}, {0x7D08}}, {{0x7D0C}, {0x7D10}, {0x7D14}}, {{0x7D18}, {0x7D1C}, {0x7D20}},
    {{0x7D24}, {0x7D28}, {0x7D2C}}, {{0x7DC0}, {0x7DC4}, {0x7DC8}}, {{0x7DF4}, {0x7DF8}, {0x7DFC}},
};

// Families 39 on: six pins, 12 bytes apart.
inline constexpr pin_regs DCE4_PINS[] = {
    {{0x601C}, {0x6020}, {0x6024}}, {{0x6028}, {0x602C}, {0x6030}}, {{0x6034}, {0x6038}, {0x603C}},
    {{0x6040}, {0x6044}, {0x6048}}, {{0x604C}, {0x6050}, {0x6054}}, {{0x6058}, {0x605C}, {0x6060}},
};

// Control value of RV620 on: connection timer 0x9C4, receive-interrupt timer
// 0xFA; the enable bit exists from RV730 (36) on.
inline constexpr field CONTROL_CONNECTION_TIMER{0, 13};
inline constexpr field CONTROL_RX_INT_TIMER{16, 9};
inline constexpr field CONTROL_EN{28, 1};
inline constexpr uint32_t CONTROL_TIMERS = 0x00FA09C4;
inline constexpr uint32_t CONTROL_ENABLED = 0x10FA09C4;

// Where AVIVO reports pin n in its display interrupt status words (word 0:
// status, 1: continue, 2: continue 2) and the data of its ring entry (source 19).
struct avivo_pin_report {
    uint8_t word;
    field bit;
    uint32_t ih_data;
};
inline constexpr avivo_pin_report AVIVO_PIN_REPORTS[] = {
    {0, {18, 1}, 0}, {0, {19, 1}, 1}, {1, {28, 1}, 4}, {1, {14, 1}, 5}, {2, {19, 1}, 10}, {2, {21, 1}, 12},
};

}  // namespace hpd
