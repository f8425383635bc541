// The AUX engines of the DisplayPort outputs (families 39 on): six instances,
// each a copy of the block below at its instance offset. The driver moves
// native AUX messages through them directly; the BIOS's AUX command table
// drives the same registers.
//
// One transaction:
//   1. The line's DDC MASK register gets PAD_AUX_MODE (ddc_regs.h): the pads
//      leave the DDC wire for the AUX transceiver.
//   2. CONTROL <- EN | LS_READ_EN | IGNORE_HPD_DISCON with the hot-plug pin
//      of the output in HPD_SEL.
//   3. SW_CONTROL <- the request's byte count in SW_WR_BYTES.
//   4. SW_DATA <- INDEX_WRITE | byte 0 (index 0), then the other request
//      bytes (each data access moves the index on by one): the header
//      (request << 4 | address bits 16..19, address bits 8..15, bits 0..7),
//      then, when the message has a payload or asks for one, size - 1, then
//      a write's payload bytes. 3 bytes for an address-only request.
//   5. SW_INTERRUPT_CONTROL <- DONE_ACK; SW_CONTROL <- byte count | SW_GO.
//   6. SW_STATUS: SW_DONE when the sink's reply is in (or the reply timed
//      out: SW_RX_TIMEOUT; or came in damaged: a bit of SW_RX_ERRORS); the
//      count of received bytes (the reply header byte included) in
//      SW_REPLY_BYTE_COUNT.
//   7. SW_DATA <- INDEX_WRITE | SW_DATA_READ (index 0): then each read gives
//      the next received byte in SW_DATA_BYTE: the reply header
//      (reply << 4), then the reply's data.
//   8. SW_INTERRUPT_CONTROL <- DONE_ACK clears SW_DONE.
#pragma once

#include <cstdint>

#include "host/lib/reg.h"

namespace dp_aux {

inline constexpr uint32_t INSTANCES = 6;
inline constexpr uint32_t INSTANCE_OFFSET[INSTANCES] = {0x000, 0x050, 0x0A0, 0x100, 0x150, 0x1A0};

inline constexpr reg32 AUX_CONTROL{0x6200};
inline constexpr field AUX_EN{0, 1};
inline constexpr field AUX_LS_READ_EN{8, 1};
inline constexpr field AUX_IGNORE_HPD_DISCON{16, 1};
inline constexpr field AUX_HPD_SEL{20, 3};
inline constexpr uint32_t AUX_CONTROL_ENABLE = AUX_EN.mask() | AUX_LS_READ_EN.mask() | AUX_IGNORE_HPD_DISCON.mask();
static_assert(AUX_CONTROL_ENABLE == 0x10101);

inline constexpr reg32 AUX_SW_CONTROL{0x6204};
inline constexpr field AUX_SW_GO{0, 1};
inline constexpr field AUX_SW_WR_BYTES{16, 5};

inline constexpr reg32 AUX_SW_INTERRUPT_CONTROL{0x620C};
inline constexpr field AUX_SW_DONE_ACK{1, 1};

inline constexpr reg32 AUX_SW_STATUS{0x6210};
inline constexpr field AUX_SW_DONE{0, 1};
inline constexpr field AUX_SW_RX_TIMEOUT{7, 1};
inline constexpr field AUX_SW_RX_OVERFLOW{8, 1};
inline constexpr field AUX_SW_RX_HPD_DISCON{9, 1};
inline constexpr field AUX_SW_RX_PARTIAL_BYTE{10, 1};
inline constexpr field AUX_SW_NON_AUX_MODE{11, 1};
inline constexpr field AUX_SW_RX_SYNC_INVALID_L{17, 1};
inline constexpr field AUX_SW_RX_SYNC_INVALID_H{18, 1};
inline constexpr field AUX_SW_RX_INVALID_START{19, 1};
inline constexpr field AUX_SW_RX_RECV_NO_DET{20, 1};
inline constexpr field AUX_SW_RX_RECV_INVALID_H{22, 1};
inline constexpr field AUX_SW_RX_RECV_INVALID_V{23, 1};
inline constexpr uint32_t AUX_SW_RX_ERRORS =
    AUX_SW_RX_OVERFLOW.mask() | AUX_SW_RX_HPD_DISCON.mask() | AUX_SW_RX_PARTIAL_BYTE.mask() |
    AUX_SW_NON_AUX_MODE.mask() | AUX_SW_RX_SYNC_INVALID_L.mask() | AUX_SW_RX_SYNC_INVALID_H.mask() |
    AUX_SW_RX_INVALID_START.mask() | AUX_SW_RX_RECV_NO_DET.mask() | AUX_SW_RX_RECV_INVALID_H.mask() |
    AUX_SW_RX_RECV_INVALID_V.mask();
static_assert(AUX_SW_RX_ERRORS == 0xDE0F00);
inline constexpr field AUX_SW_REPLY_BYTE_COUNT{24, 5};

inline constexpr reg32 AUX_SW_DATA{0x6218};
inline constexpr field AUX_SW_DATA_READ{0, 1};
inline constexpr field AUX_SW_DATA_BYTE{8, 8};
inline constexpr field AUX_SW_INDEX{16, 5};
inline constexpr field AUX_SW_INDEX_WRITE{31, 1};   // the access first sets the index from AUX_SW_INDEX

// The engine's transmit and receive buffers.
inline constexpr uint32_t AUX_BUFFER_BYTES = 32;

constexpr reg32 instance_reg(reg32 r, uint32_t instance) { return r.at(INSTANCE_OFFSET[instance]); }

}  // namespace dp_aux
