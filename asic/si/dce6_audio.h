// The register slots of the DCE6 and DCE8 audio tables
// (vazodu_audio_dce6_hdmi_ops, _dp_ops and _basic_ops of display/audio.h,
// defined with them in dce6_audio.cpp).
#pragma once

#include <cstdint>

// Declares the functions behind those tables. The endpoint accessors take a pin's register offset,
// while the encoder functions find the pin through the encoder and quietly do nothing unless it is
// digital and has both an AFMT block and a pin.
struct cea_sad;
struct drm_connector;
struct drm_display_mode;
struct drm_encoder;
struct vazodu_audio_pin;
struct vazodu_device;

uint32_t dce6_endpoint_rreg(vazodu_device* rdev, uint32_t offset, uint32_t reg);
void dce6_endpoint_wreg(vazodu_device* rdev, uint32_t offset, uint32_t reg, uint32_t value);
void dce6_audio_enable(vazodu_device* rdev, vazodu_audio_pin* pin, uint8_t enable_mask);
// Refreshes the connected flag of each pin before choosing. Null means no pin is wired.
vazodu_audio_pin* dce6_audio_get_pin(vazodu_device* rdev);
void dce6_select_pin(drm_encoder* encoder);
void dce6_write_latency_fields(drm_encoder* encoder, drm_connector* connector, const drm_display_mode* mode);
void dce6_hdmi_write_speaker_allocation(drm_encoder* encoder, const uint8_t* sadb, int count);
void dce6_dp_write_speaker_allocation(drm_encoder* encoder, const uint8_t* sadb, int count);
void dce6_write_sad_regs(drm_encoder* encoder, const cea_sad* sads, int count);
void dce6_hdmi_set_dto(vazodu_device* rdev, int crtc, unsigned int clock);
void dce6_dp_set_dto(vazodu_device* rdev, int crtc, unsigned int clock);
