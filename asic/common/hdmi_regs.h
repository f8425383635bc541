// The HDMI and audio registers of the R600-class and DCE3.2 displays. Block
// registers are given at block offset 0; an engine's copy is
// `reg.at(afmt->offset)`.
#pragma once

#include "host/lib/reg.h"

namespace r600_hdmi {

// Register addresses, bit fields and ready-made values for HDMI packets, audio clocks and audio
// endpoints; nothing here touches the hardware. A field is given as its lowest bit and its width,
// so {16, 5} covers bits 16 to 20. Registers are reached in three ways: block registers need the
// engine's offset added, device-wide ones are used as they stand, and endpoint ones go through an
// index/data pair.
inline constexpr reg32 HDMI_CONTROL{0x7400};
inline constexpr field HDMI_ENABLE{0, 1};
inline constexpr field HDMI_ERROR_ACK{8, 1};
inline constexpr reg32 HDMI_STATUS{0x7404};
inline constexpr field AUDIO_BUFFER_STATUS{4, 1};
inline constexpr reg32 AUDIO_PACKET_CONTROL{0x7408};
inline constexpr field AUDIO_SAMPLE_SEND{0, 1};
inline constexpr field AUDIO_DELAY_EN{4, 2};
inline constexpr field AUDIO_PACKETS_PER_LINE{16, 5};
inline constexpr field AUDIO_PACKET_BIT12{12, 1};
inline constexpr field AUDIO_CHANNEL_SWAP{26, 1};
inline constexpr reg32 ACR_PACKET_CONTROL{0x740C};
inline constexpr reg32 R600_ACR_PACKET_CONTROL{0x74DC};   // families 30 and below
inline constexpr uint32_t ACR_SEND_AND_SOURCE = 0x1100;   // auto send, ACR source
inline constexpr reg32 VBI_PACKET_CONTROL{0x7410};
inline constexpr uint32_t VBI_NULL_GC_SEND = 0x31;        // null, general control send and continuous
inline constexpr reg32 INFOFRAME_CONTROL0{0x7414};
inline constexpr uint32_t AVI_INFO_SEND_CONT = 0x3;
// The audio values for this register use bits 4 to 7 and the AVI value bits 0 and 1, so the two
// can be combined without overlap.
inline constexpr uint32_t AUDIO_INFO_SEND_CONT_SOURCE = 0x90;
inline constexpr uint32_t DCE32_AUDIO_INFO_SEND_CONT = 0x30;
inline constexpr field AUDIO_INFO_CONT{6, 1};
inline constexpr uint32_t AUDIO_INFO_SEND_UPDATE = 0xA0;
inline constexpr reg32 INFOFRAME_CONTROL1{0x7418};
inline constexpr uint32_t AVI_INFO_LINE_2 = 0x2;
inline constexpr field AUDIO_INFO_LINE{8, 6};
inline constexpr reg32 GENERIC_PACKET_CONTROL{0x741C};
inline constexpr uint32_t GENERIC_CLEARED_BITS = 0x3F3F0037;   // bits 0-2, 4-5, 16-21, 24-29
inline constexpr reg32 GC{0x7428};
inline constexpr field GC_AVMUTE{0, 1};
inline constexpr reg32 AVI_INFO[4] = {{0x7454}, {0x7458}, {0x745C}, {0x7460}};
inline constexpr reg32 ACR_32_0{0x74AC};
inline constexpr reg32 ACR_32_1{0x74B0};
inline constexpr reg32 ACR_44_0{0x74B4};
inline constexpr reg32 ACR_44_1{0x74B8};
inline constexpr reg32 ACR_48_0{0x74BC};
inline constexpr reg32 ACR_48_1{0x74C0};
// CTS takes bits 12 to 31 and N bits 0 to 19. They overlap in bits 12 to 19, so one register
// cannot hold both. At 148.5 MHz and 48 kHz, for example, N is 6144 and CTS 148500, which both fit
// in 20 bits.
inline constexpr field ACR_CTS{12, 20};
inline constexpr field ACR_N{0, 20};
inline constexpr reg32 AUDIO_INFO0{0x74CC};
inline constexpr reg32 AUDIO_INFO1{0x74D0};
inline constexpr reg32 IEC60958_CS_3{0x74D4};
inline constexpr reg32 IEC60958_CS_4{0x74D8};
inline constexpr field IEC_CHANNEL_NUMBER{20, 4};
inline constexpr field IEC_CLOCK_ACCURACY{28, 2};
inline constexpr reg32 DCE32_AUDIO_PACKET_CONTROL2{0x7604};
inline constexpr uint32_t DCE32_AUDIO_PACKET = 0x30010;
inline constexpr uint32_t DCE32_AUDIO_PACKET2 = 0x4000001;
inline constexpr uint32_t DCE32_AUDIO_INFO_LINE_2 = 0x200;

// Device-wide.
inline constexpr reg32 AUDIO_ENABLE{0x7300};
inline constexpr field AUDIO_ON{31, 1};
// Pin 2 is bit 26, and the mask for all four pins is 0xF << 24 = 0x0F000000.
inline constexpr uint32_t AUDIO_PIN_ENABLE_SHIFT = 24;   // pins 0-3 in bits 24-27
inline constexpr uint32_t AUDIO_PIN_MASK = 0xF;
inline constexpr reg32 AUDIO_STATUS_FORMAT{0x73C0};
// Six channels read as 5, so add one before use.
inline constexpr field STATUS_CHANNELS{0, 3};           // count - 1
inline constexpr field STATUS_BITS{4, 4};
inline constexpr field STATUS_DIVISOR{8, 3};
inline constexpr field STATUS_MULTIPLIER{11, 3};
inline constexpr field STATUS_RATE_44100{14, 1};
inline constexpr reg32 AUDIO_STATUS_BITS{0x73D8};
inline constexpr field STATUS_CHANNEL_STATUS{0, 8};
inline constexpr field STATUS_CATEGORY{8, 8};
// The registers of one audio clock generator, whose output follows the ratio of phase to module.
struct audio_dto {
    reg32 phase, module, control;
};
// Device-wide addresses, so no block offset is added; the second generator lies 0x10 above the
// first.
inline constexpr audio_dto DTO[2] = {{{0x514}, {0x518}, {0x520}}, {{0x524}, {0x528}, {0x530}}};
inline constexpr field DTO_WALLCLOCK_RATIO{0, 3};
inline constexpr reg32 DTO_SELECT{0x534};
inline constexpr uint32_t R600_DTO_PHASE = 2400000;

// Encoder routing to the HDMI block (families 30 and below), bit 2.
inline constexpr field HDMI_ROUTING{2, 1};
inline constexpr reg32 LVTMA_HDMI_ROUTING{0x7A80};   // encoder 0x0F
inline constexpr reg32 TMDSA_HDMI_ROUTING{0x7880};   // encoder 0x13
inline constexpr reg32 DDIA_HDMI_ROUTING{0x7200};    // encoder 0x19

// Audio endpoint registers (the endpoint's index/data pair).
inline constexpr uint32_t SPEAKER_ALLOCATION = 0x71BC;
inline constexpr field SPEAKER_ALLOCATION_BITS{0, 7};
inline constexpr field SPEAKER_HDMI_CONNECTION{16, 1};
inline constexpr field SPEAKER_DP_CONNECTION{17, 1};
// Here reg is an endpoint index, a plain number rather than a reg32, because it is not a direct
// register address.
struct sad_register {
    uint32_t reg;
    uint8_t coding_type;
};
// Each index is 0x71C8 + 4 * (type - 1): type 10 gives 0x71C8 + 0x24 = 0x71EC. Types 9 and 13 have
// no entry, so look entries up by coding_type and not by position.
inline constexpr sad_register SAD_REGISTERS[] = {
    {0x71C8, 1}, {0x71CC, 2}, {0x71D0, 3}, {0x71D4, 4}, {0x71D8, 5},  {0x71DC, 6},
    {0x71E0, 7}, {0x71E4, 8}, {0x71EC, 10}, {0x71F0, 11}, {0x71F4, 12}, {0x71FC, 14},
};
inline constexpr uint8_t CODING_TYPE_PCM = 1;
// The four fields fill separate bytes: channels 1, rates 0x07, byte 2 0x07 and stereo rates 0 pack
// to 0x00070701.
inline constexpr field SAD_CHANNELS{0, 3};
inline constexpr field SAD_RATES{8, 8};
inline constexpr field SAD_BYTE2{16, 8};
inline constexpr field SAD_STEREO_RATES{24, 8};

}  // namespace r600_hdmi
