// The chip's own i2c engines: the R100-class engine (the DVI engine of
// families 0 to 17 and the multimedia engine beside it) and the display
// controller's engine (families 21 on). Both move whole transactions (START,
// the address byte, data bytes, STOP) on a DDC line while the line's pads
// belong to the hardware, that is while the software bits of the line's MASK
// register (ddc_regs.h) are clear.
//
// R100-class engine, one transaction per kick:
//   1. CNTL_0 <- DONE | NACK | HALT | SOFT_RESET: the status bits are written
//      1 to clear, the soft reset empties the data FIFO.
//   2. DATA <- the address byte ((addr << 1) | read), then for a write the
//      data bytes: DATA is a FIFO, written bytes queue, read bytes come out
//      in order.
//   3. CNTL_1 <- data count, address count 1, ENABLE, time limit.
//   4. CNTL_0 <- prescale | DRIVE_EN | START | STOP | GO (| RECEIVE) with the
//      pin select of the line: the engine runs, keeps GO set while it works,
//      then sets DONE, or NACK when the slave did not acknowledge. After a
//      receive DATA reads the bytes. Writing ABORT ends a transaction.
//
// Display-controller engine, up to 15 data bytes per transaction:
//   1. ARBITRATION <- SW_WANTS; the engine grants SW_CAN_USE (read back)
//      unless another master (the BIOS) holds it.
//   2. PAD_OWNER bit 0 set: the engine drives the pads of the selected line.
//   3. STATUS <- DONE | NACK | HALT (1 to clear); RESET <- SOFT_RESET, then 0
//      (empties the FIFO).
//   4. DATA <- the address byte, then for a write up to 15 data bytes.
//   5. CNTL_3 <- time limit; CNTL_2 <- prescale | data count | address count 1;
//      CNTL_1 <- ENABLE | START | STOP (| RECEIVE) | pin select.
//   6. STATUS <- GO: the engine keeps GO set while it works, then sets DONE,
//      or NACK (with HALT) when the slave did not acknowledge; RESET <- ABORT
//      ends a transaction. After a receive DATA reads the bytes in order.
//   7. ARBITRATION <- SW_DONE gives the engine back.
// The pin select names the line: on families 21 to 38 lines 0 to 3 of
// ddc::AVIVO_PADS, from family 39 lines 0 to 6 of ddc::DCE4_PADS (a line's
// index in the board's pad table).
#pragma once

#include "host/lib/reg.h"

namespace hw_i2c {

// ---- R100-class engine ----
struct r100_engine {
    reg32 cntl_0;
    reg32 cntl_1;
    reg32 data;
};
inline constexpr r100_engine R100_DVI_I2C{{0x2E0}, {0x2E4}, {0x2E8}};
inline constexpr r100_engine R100_MM_I2C{{0x90}, {0x94}, {0x98}};

inline constexpr field I2C_DONE{0, 1};
inline constexpr field I2C_NACK{1, 1};
inline constexpr field I2C_HALT{2, 1};
inline constexpr field I2C_PIN_SELECT{3, 2};
inline constexpr field I2C_SOFT_RST{5, 1};
inline constexpr field I2C_DRIVE_EN{6, 1};
inline constexpr field I2C_START{8, 1};
inline constexpr field I2C_STOP{9, 1};
inline constexpr field I2C_RECEIVE{10, 1};
inline constexpr field I2C_ABORT{11, 1};
inline constexpr field I2C_GO{12, 1};
inline constexpr field I2C_PRESCALE{16, 16};

inline constexpr field I2C_DATA_COUNT{0, 4};
inline constexpr field I2C_ADDR_COUNT{4, 3};
inline constexpr field I2C_EN{17, 1};
inline constexpr field I2C_TIME_LIMIT{24, 8};

inline constexpr uint32_t I2C_CLEAR_STATUS =
    I2C_DONE.mask() | I2C_NACK.mask() | I2C_HALT.mask() | I2C_SOFT_RST.mask();   // 0x27
// One data byte, one address byte, enabled, time limit 48.
inline constexpr uint32_t I2C_ONE_BYTE_CNTL_1 =
    I2C_DATA_COUNT.make(1) | I2C_ADDR_COUNT.make(1) | I2C_EN.mask() | I2C_TIME_LIMIT.make(48);
static_assert(I2C_CLEAR_STATUS == 0x27 && I2C_ONE_BYTE_CNTL_1 == 0x30020011);

// ---- display-controller engine ----
inline constexpr reg32 DC_I2C_STATUS{0x7D30};
inline constexpr field DC_I2C_DONE{0, 1};
inline constexpr field DC_I2C_NACK{1, 1};
inline constexpr field DC_I2C_HALT{2, 1};
inline constexpr field DC_I2C_GO{3, 1};

inline constexpr reg32 DC_I2C_RESET{0x7D34};
inline constexpr field DC_I2C_SOFT_RESET{0, 1};
inline constexpr field DC_I2C_ABORT{8, 1};

inline constexpr reg32 DC_I2C_CONTROL1{0x7D38};
inline constexpr field DC_I2C_START{0, 1};
inline constexpr field DC_I2C_STOP{1, 1};
inline constexpr field DC_I2C_RECEIVE{2, 1};
inline constexpr field DC_I2C_EN{8, 1};
inline constexpr field DC_I2C_PIN_SELECT{16, 3};

inline constexpr reg32 DC_I2C_CONTROL2{0x7D3C};
inline constexpr field DC_I2C_ADDR_COUNT{0, 3};
inline constexpr field DC_I2C_DATA_COUNT{8, 4};
inline constexpr field DC_I2C_PRESCALE{16, 16};

inline constexpr reg32 DC_I2C_CONTROL3{0x7D40};
inline constexpr field DC_I2C_TIME_LIMIT{24, 8};

inline constexpr reg32 DC_I2C_DATA{0x7D44};

inline constexpr reg32 DC_I2C_ARBITRATION{0x7D50};
inline constexpr field DC_I2C_SW_WANTS{0, 1};
inline constexpr field DC_I2C_SW_CAN_USE{1, 1};   // read only
inline constexpr field DC_I2C_SW_DONE{8, 1};

// Bit 0: the engine, not the pads' own registers, drives the selected line.
inline constexpr reg32 DC_I2C_PAD_OWNER{0x494};
inline constexpr field DC_I2C_PAD_OWNER_ENGINE{0, 1};

// The engine moves at most this many data bytes per transaction.
inline constexpr uint32_t DC_I2C_MAX_BYTES = 15;

// BIOS scratch 6 of the families that have these engines: the driver's
// hardware i2c is busy (the video BIOS keeps off the engine meanwhile).
inline constexpr reg32 HW_I2C_BIOS_SCRATCH_6{0x28};
inline constexpr field HW_I2C_BUSY{9, 1};

}  // namespace hw_i2c
