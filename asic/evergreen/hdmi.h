// The register slots of the DCE4 and DCE5 audio tables
// (vazodu_audio_dce4_hdmi_ops, _dp_ops and _basic_ops of display/audio.h,
// defined with them here). DCE6 and DCE8 reuse the AFMT-block slots.
#pragma once

#include <cstddef>
#include <cstdint>

// Declares the register-level steps of display audio, with HDMI and DisplayPort kept apart where
// their programming differs: speaker allocation, DTO and enable. The DTO, pin and AVI calls take
// the device, while the others find it through a drm_encoder. Where a register offset is passed,
// the caller picks the audio-format block, so it must match the encoder in use.
struct cea_sad;
struct drm_connector;
struct drm_display_mode;
struct drm_encoder;
struct vazodu_audio_pin;
struct vazodu_device;
struct vazodu_hdmi_acr;

void evergreen_audio_enable(vazodu_device* rdev, vazodu_audio_pin* pin, uint8_t enable_mask);
void evergreen_write_latency_fields(drm_encoder* encoder, drm_connector* connector, const drm_display_mode* mode);
void evergreen_hdmi_write_speaker_allocation(drm_encoder* encoder, const uint8_t* sadb, int count);
void evergreen_dp_write_speaker_allocation(drm_encoder* encoder, const uint8_t* sadb, int count);
void evergreen_write_sad_regs(drm_encoder* encoder, const cea_sad* sads, int count);
void evergreen_hdmi_set_dto(vazodu_device* rdev, int crtc, unsigned int clock);
void evergreen_dp_set_dto(vazodu_device* rdev, int crtc, unsigned int clock);
// Takes the offset as long where the packet functions below take uint32_t; a function pointer to
// it needs exactly that type.
void evergreen_hdmi_update_acr(drm_encoder* encoder, long offset, const vazodu_hdmi_acr* acr);
void evergreen_set_vbi_packet(drm_encoder* encoder, uint32_t offset);
void evergreen_set_color_depth(drm_encoder* encoder, uint32_t offset, int bpc);
void evergreen_set_avi_packet(vazodu_device* rdev, uint32_t offset, const uint8_t* buffer, size_t size);
void evergreen_set_audio_packet(drm_encoder* encoder, uint32_t offset);
void evergreen_set_mute(drm_encoder* encoder, uint32_t offset, bool mute);
void evergreen_hdmi_enable(drm_encoder* encoder, bool enable);
void evergreen_dp_enable(drm_encoder* encoder, bool enable);
