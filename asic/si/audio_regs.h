// The DCE6 and DCE8 audio endpoints (pins): one index/data window per pin,
// pin i at i * ENDPOINT_PIN_STRIDE, and the endpoint registers behind it;
// the AFMT block's choice of pin.
#pragma once

#include "host/lib/reg.h"

namespace dce6_audio {

inline constexpr uint32_t ENDPOINT_PIN_STRIDE = 0x18;
inline constexpr reg32 ENDPOINT_INDEX{0x5E00};
inline constexpr reg32 ENDPOINT_DATA{0x5E04};
// Before DCE8 the index names a register in its low byte, and a data write
// lands only with the write-enable bit set in the index.
inline constexpr field ENDPOINT_INDEX_REG{0, 8};
inline constexpr field ENDPOINT_INDEX_WRITE_EN{8, 1};
inline constexpr uint32_t ENDPOINT_REGISTERS = 0x100;

// ---- endpoint registers ----
inline constexpr uint32_t SPEAKER_ALLOCATION = 0x25;
inline constexpr field SPEAKER_ALLOCATION_BITS{0, 7};
inline constexpr field HDMI_CONNECTION{16, 1};
inline constexpr field DP_CONNECTION{17, 1};
inline constexpr uint32_t AUDIO_DESCRIPTOR0 = 0x28;   // 0x27 + the CEA-861 format code
inline constexpr uint32_t AUDIO_DESCRIPTORS = 14;
inline constexpr uint32_t LIPSYNC = 0x37;
inline constexpr field VIDEO_LIPSYNC{0, 8};
inline constexpr field AUDIO_LIPSYNC{8, 8};
inline constexpr uint32_t HOT_PLUG_CONTROL = 0x54;
inline constexpr field AUDIO_ENABLED{31, 1};
inline constexpr uint32_t PIN_CONFIGURATION = 0x56;
inline constexpr field PORT_CONNECTIVITY{30, 2};
inline constexpr uint32_t PORT_NOT_CONNECTED = 1;

// The pin an AFMT block plays (add the block's offset).
inline constexpr reg32 AFMT_AUDIO_SRC_CONTROL{0x713C};
inline constexpr field AFMT_AUDIO_SRC_SELECT{0, 3};

// ---- the audio clocks (DTO 0 for HDMI, DTO 1 for DP) ----
inline constexpr reg32 DCCG_AUDIO_DTO_SOURCE{0x5AC};
inline constexpr field DTO0_SOURCE_SEL{0, 3};   // the CRTC
inline constexpr field DTO_SEL{4, 1};           // 1: DTO 1 (DP)
inline constexpr reg32 DCCG_AUDIO_DTO0_PHASE{0x5B0};
inline constexpr reg32 DCCG_AUDIO_DTO0_MODULE{0x5B4};
inline constexpr reg32 DCE6_AUDIO_DTO1_PHASE{0x5C0};
inline constexpr reg32 DCE6_AUDIO_DTO1_MODULE{0x5C4};
inline constexpr reg32 DCE8_AUDIO_DTO1_PHASE{0x5B8};
inline constexpr reg32 DCE8_AUDIO_DTO1_MODULE{0x5BC};
inline constexpr uint32_t DTO_PHASE = 24000;    // kHz
// DCE8: DTO 1 runs from the display clock behind this DFS divider.
inline constexpr reg32 DCE8_DCCG_DISP_CLK_SRCSEL{0x490};
inline constexpr field DP_DTO_DFS_DIVIDER{24, 7};

}  // namespace dce6_audio
