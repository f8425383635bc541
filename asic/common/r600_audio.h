// The HDMI audio slots of the R600-class and DCE3.2 displays, as the audio
// core's tables (display/audio.h) hold them after r600_audio_init.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/lib/reg.h"

struct cea_sad;
struct drm_encoder;
struct vazodu_audio_pin;
struct vazodu_device;
struct vazodu_hdmi_acr;

// 0 or an error: sets up the audio pins and the audio operation tables.
int r600_audio_init(vazodu_device* rdev);
void r600_audio_fini(vazodu_device* rdev);

void r600_audio_enable(vazodu_device* rdev, vazodu_audio_pin* pin, uint8_t enable_mask);
// The controller's enable register as R600 lays it out (DCE4 has it elsewhere).
void r600_audio_enable_at(vazodu_device* rdev, reg32 reg, vazodu_audio_pin* pin, uint8_t enable_mask);
// The wall-clock ratio code of an audio DTO for a clock in kHz: the phase is
// 24000 << code.
uint32_t dce32_dto_wallclock_ratio(unsigned int clock);
// A packed AVI infoframe (17 bytes) into the four infoframe registers.
void r600_write_avi_infoframe(vazodu_device* rdev, const reg32 regs[4], const uint8_t* buffer);
vazodu_audio_pin* r600_audio_get_pin(vazodu_device* rdev);
// What the audio controller plays: channels, rate, bits, status and category.
vazodu_audio_pin r600_audio_status(vazodu_device* rdev);
void r600_hdmi_enable(drm_encoder* encoder, bool enable);
void r600_hdmi_set_dto(vazodu_device* rdev, int crtc, unsigned int clock);
void dce32_set_dto(vazodu_device* rdev, int crtc, unsigned int clock);
void r600_hdmi_update_acr(drm_encoder* encoder, long offset, const vazodu_hdmi_acr* acr);
void dce32_hdmi_update_acr(drm_encoder* encoder, long offset, const vazodu_hdmi_acr* acr);
void r600_set_vbi_packet(drm_encoder* encoder, uint32_t offset);
void r600_set_avi_packet(vazodu_device* rdev, uint32_t offset, const uint8_t* buffer, size_t size);
void r600_set_audio_packet(drm_encoder* encoder, uint32_t offset);
void dce32_set_audio_packet(drm_encoder* encoder, uint32_t offset);
void r600_set_mute(drm_encoder* encoder, uint32_t offset, bool mute);
void dce32_hdmi_write_speaker_allocation(drm_encoder* encoder, const uint8_t* sadb, int count);
void dce32_dp_write_speaker_allocation(drm_encoder* encoder, const uint8_t* sadb, int count);
void dce32_write_sad_regs(drm_encoder* encoder, const cea_sad* sads, int count);
// The endpoint's speaker allocation at `reg` and its descriptor registers
// from the LPCM one on, as DCE3.2 lays them out (DCE4 has the same layout
// elsewhere, DCE6 behind each pin's window at `pin_offset`, one register
// number per format where the direct registers step 4 bytes).
void r600_audio_write_speaker_allocation(drm_encoder* encoder, uint32_t pin_offset, uint32_t reg, const uint8_t* sadb,
                                         int count, bool dp);
void r600_audio_write_sads(drm_encoder* encoder, uint32_t pin_offset, uint32_t lpcm_register, uint32_t register_step,
                           const cea_sad* sads, int count);
// Whether the HDMI block's audio buffer status changed since the last look.
bool r600_hdmi_buffer_status_changed(drm_encoder* encoder);
// The audio infoframe of an enabled HDMI block, sent again from the audio
// controller's current format.
void r600_hdmi_update_audio_settings(drm_encoder* encoder);
// After an audio format change: pin 0 takes the controller's format, and
// each digital encoder whose format or buffer status changed gets its audio
// infoframe again.
void r600_audio_update_hdmi(vazodu_device* rdev);
void r600_hdmi_clear_audio_packet_bit12(drm_encoder* encoder);
