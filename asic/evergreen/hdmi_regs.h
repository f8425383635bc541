// The audio-format (AFMT) blocks of the DCE4 and DCE5 displays, one per DIG
// encoder at the DIG block offsets, and the device-wide audio registers: the
// audio DTOs, the controller enable and the audio endpoint's sink
// description. Block registers are given at block offset 0; a block's copy
// is `reg.at(afmt->offset)`.
#pragma once

#include "host/lib/reg.h"

namespace evergreen_hdmi {

// ---- per AFMT block ----
inline constexpr reg32 HDMI_CONTROL{0x7030};
inline constexpr field HDMI_DEEP_COLOR_ENABLE{24, 1};
inline constexpr field HDMI_DEEP_COLOR_DEPTH{28, 2};   // 1: 30 bits, 2: 36 bits
inline constexpr uint32_t HDMI_DEEP_COLOR_30 = 0x11000000;
inline constexpr uint32_t HDMI_DEEP_COLOR_36 = 0x21000000;
inline constexpr reg32 HDMI_AUDIO_PACKET_CONTROL{0x7038};
inline constexpr uint32_t HDMI_AUDIO_DELAY_3_PACKETS = 0x00030010;   // delay on, three packets a line
inline constexpr reg32 HDMI_ACR_PACKET_CONTROL{0x703C};
inline constexpr field HDMI_ACR_SOURCE{8, 1};            // 1: ACR from the DTO, for depths up to 8 bits
inline constexpr field HDMI_ACR_AUTO_SEND{12, 1};
inline constexpr uint32_t HDMI_ACR_DEEP_COLOR = 0x1000;
inline constexpr uint32_t HDMI_ACR_8BPC = 0x1100;
inline constexpr reg32 HDMI_VBI_PACKET_CONTROL{0x7040};
inline constexpr uint32_t HDMI_VBI_NULL_GC_CONT = 0x31;
inline constexpr reg32 HDMI_INFOFRAME_CONTROL0{0x7044};
inline constexpr field HDMI_AVI_INFO_SEND{0, 1};
inline constexpr field HDMI_AVI_INFO_CONT{1, 1};
inline constexpr field HDMI_AUDIO_INFO_SEND{4, 1};
inline constexpr field HDMI_AUDIO_INFO_CONT{5, 1};
inline constexpr uint32_t HDMI_INFOFRAMES_WITH_AUDIO = 0x33;
inline constexpr uint32_t HDMI_INFOFRAMES_AVI = 0x03;
inline constexpr reg32 HDMI_INFOFRAME_CONTROL1{0x7048};
inline constexpr field HDMI_AVI_INFO_LINE{0, 6};
inline constexpr uint32_t AVI_INFO_LINE = 2;
inline constexpr reg32 HDMI_GC{0x7058};
inline constexpr field HDMI_GC_AVMUTE{0, 1};
inline constexpr reg32 AFMT_AUDIO_PACKET_CONTROL2{0x705C};
inline constexpr uint32_t AFMT_AUDIO_ALL_CHANNELS = 0xFF00;
inline constexpr reg32 AFMT_AVI_INFO[4] = {{0x7084}, {0x7088}, {0x708C}, {0x7090}};
inline constexpr field AVI_INFO_VERSION{24, 8};          // in AFMT_AVI_INFO[3]
struct acr_regs {
    reg32 cts, n;
};
inline constexpr acr_regs HDMI_ACR[3] = {{{0x70DC}, {0x70E0}}, {{0x70E4}, {0x70E8}}, {{0x70EC}, {0x70F0}}};
inline constexpr field ACR_CTS{12, 20};
inline constexpr field ACR_N{0, 20};
inline constexpr reg32 AFMT_60958_0{0x7104};
inline constexpr reg32 AFMT_60958_1{0x7108};
inline constexpr reg32 AFMT_60958_2{0x7120};
inline constexpr uint32_t AFMT_60958_LEFT = 0x00100000;   // channel number 1
inline constexpr uint32_t AFMT_60958_RIGHT = 0x00200000;  // channel number 2
inline constexpr uint32_t AFMT_60958_OTHERS = 0x00876543; // channels 3 to 8
inline constexpr reg32 AFMT_AUDIO_PACKET_CONTROL{0x712C};
inline constexpr field AFMT_AUDIO_SAMPLE_SEND{0, 1};
inline constexpr uint32_t AFMT_RESET_FIFO_AND_CS_UPDATE = 0x04000800;
inline constexpr reg32 AFMT_INFOFRAME_CONTROL0{0x7134};
inline constexpr uint32_t AFMT_AUDIO_INFO_UPDATE = 0x80;
inline constexpr reg32 DP_SEC_CNTL{0x7280};
inline constexpr field DP_SEC_STREAM_ENABLE{0, 1};
inline constexpr field DP_SEC_ASP_ENABLE{4, 1};          // audio sample packets
inline constexpr field DP_SEC_ATP_ENABLE{8, 1};          // audio timestamps
inline constexpr field DP_SEC_AIP_ENABLE{12, 1};         // audio infoframes
inline constexpr uint32_t DP_SEC_AUDIO = 0x1111;
inline constexpr reg32 DP_SEC_AUD_N{0x7294};
inline constexpr field DP_SEC_N_BASE_MULTIPLE{24, 4};
inline constexpr uint32_t DP_N_MULTIPLE_RBR = 3;         // 1.62 Gb/s links
inline constexpr uint32_t DP_N_MULTIPLE = 5;
inline constexpr reg32 DP_SEC_TIMESTAMP{0x72A4};
inline constexpr uint32_t DP_SEC_TIMESTAMP_MODE = 1;

// ---- device-wide ----
inline constexpr reg32 DCCG_AUDIO_DTO_SOURCE{0x5AC};
inline constexpr field DTO0_SOURCE_SEL{0, 3};            // the CRTC
inline constexpr field DTO_SEL{4, 1};                    // 0: DTO 0 (HDMI), 1: DTO 1 (DP)
inline constexpr reg32 DCCG_AUDIO_DTO0_PHASE{0x5B0};
inline constexpr reg32 DCCG_AUDIO_DTO0_MODULE{0x5B4};
inline constexpr reg32 DCCG_AUDIO_DTO0_CNTL{0x5BC};
inline constexpr reg32 DCCG_AUDIO_DTO1_PHASE{0x5C0};
inline constexpr reg32 DCCG_AUDIO_DTO1_MODULE{0x5C4};
inline constexpr reg32 DCCG_AUDIO_DTO1_CNTL{0x5CC};
inline constexpr field DTO_WALLCLOCK_RATIO{0, 3};
inline constexpr field DTO_DIVISOR_DISABLE{3, 1};        // bit 3: 1 on DTO 1 (DP)
inline constexpr uint32_t DTO_UNIT = 24000;              // kHz: the phase of wall-clock code 0
inline constexpr reg32 DCCG_DISP_CLK_SRCSEL{0x49C};
inline constexpr field DP_DTO_DFS_DIVIDER{24, 7};
inline constexpr reg32 AZ_HOT_PLUG_CONTROL{0x5E78};
inline constexpr field AUDIO_ENABLED{31, 1};
inline constexpr uint32_t AUDIO_PIN_ENABLE_SHIFT = 24;   // pins 0-3 in bits 24-27
inline constexpr uint32_t AUDIO_PIN_MASK = 0xF;

// Audio endpoint registers (plain MMIO on DCE4), laid out as DCE3.2's:
// the speaker allocation, one descriptor register per coding type from
// 0x5F84 (types 1-8, 10-12 and 14), and the lip-sync latencies.
inline constexpr uint32_t SPEAKER_ALLOCATION = 0x5F78;
inline constexpr uint32_t SAD_REGISTER_LPCM = 0x5F84;
inline constexpr uint32_t LIPSYNC_LATENCY = 0x5FE8;
inline constexpr field VIDEO_LIPSYNC{0, 8};
inline constexpr field AUDIO_LIPSYNC{8, 8};
inline constexpr uint32_t LIPSYNC_UNKNOWN = 0xFFFF;

}  // namespace evergreen_hdmi
