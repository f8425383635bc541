// HDMI and DisplayPort audio across the display generations: the operation
// tables each generation's audio registers sit behind, the endpoints (pins)
// handed to outputs as sinks come and go, and the audio mode-set sequences.
#pragma once

#include <cstddef>
#include <cstdint>

struct drm_connector;
struct drm_display_mode;
struct drm_encoder;
struct cea_sad;
struct vazodu_device;
struct vazodu_audio_pin;

// N and CTS of the audio clock regeneration at one pixel clock.
struct vazodu_hdmi_acr {
    uint32_t clock;   // kHz
    int n_32khz, cts_32khz;
    int n_44_1khz, cts_44_1khz;
    int n_48khz, cts_48khz;
};

// The register side of an output's audio. An empty slot is a step the
// generation does not take.
struct vazodu_audio_ops {
    void (*select_pin)(drm_encoder* encoder);
    vazodu_audio_pin* (*get_pin)(vazodu_device* rdev);
    void (*write_latency_fields)(drm_encoder* encoder, drm_connector* connector, const drm_display_mode* mode);
    void (*write_sad_regs)(drm_encoder* encoder, const cea_sad* sads, int sad_count);
    void (*write_speaker_allocation)(drm_encoder* encoder, const uint8_t* sadb, int sad_count);
    void (*set_dto)(vazodu_device* rdev, int crtc, unsigned int clock);
    void (*update_acr)(drm_encoder* encoder, long offset, const vazodu_hdmi_acr* acr);
    void (*set_vbi_packet)(drm_encoder* encoder, uint32_t offset);
    void (*set_color_depth)(drm_encoder* encoder, uint32_t offset, int bpc);
    void (*set_avi_packet)(vazodu_device* rdev, uint32_t offset, const uint8_t* buffer, size_t size);
    void (*set_audio_packet)(drm_encoder* encoder, uint32_t offset);
    void (*set_mute)(drm_encoder* encoder, uint32_t offset, bool mute);
    void (*mode_set)(drm_encoder* encoder, drm_display_mode* mode);
    void (*dpms)(drm_encoder* encoder, bool enable);
};

struct vazodu_audio_basic_ops {
    uint32_t (*endpoint_rreg)(vazodu_device* rdev, uint32_t offset, uint32_t reg);
    void (*endpoint_wreg)(vazodu_device* rdev, uint32_t offset, uint32_t reg, uint32_t value);
    void (*enable)(vazodu_device* rdev, vazodu_audio_pin* pin, uint8_t enable_mask);
};

// The tables of each generation. The generation-independent slots are
// filled here; the register slots are the families' and are patched in by
// their start-up code. The DCE4 tables are the Evergreen family's and the
// DCE6 tables ARUBA's and SI's, filled where those families define them.
extern vazodu_audio_ops vazodu_audio_dce6_dp_ops, vazodu_audio_dce6_hdmi_ops;
extern vazodu_audio_ops vazodu_audio_dce4_dp_ops, vazodu_audio_dce4_hdmi_ops;
extern vazodu_audio_ops vazodu_audio_dce32_dp_ops, vazodu_audio_dce32_hdmi_ops;
extern vazodu_audio_ops vazodu_audio_r600_hdmi_ops;
extern vazodu_audio_basic_ops vazodu_audio_dce6_basic_ops, vazodu_audio_dce4_basic_ops;
extern vazodu_audio_basic_ops vazodu_audio_dce32_basic_ops, vazodu_audio_r600_basic_ops;

void vazodu_audio_init(vazodu_device* rdev);
void vazodu_audio_fini(vazodu_device* rdev);
void vazodu_audio_mode_set(drm_encoder* encoder, drm_display_mode* mode);
void vazodu_audio_dpms(drm_encoder* encoder, int mode);
uint32_t vazodu_audio_endpoint_read(vazodu_device* rdev, uint32_t offset, uint32_t reg);
void vazodu_audio_endpoint_write(vazodu_device* rdev, uint32_t offset, uint32_t reg, uint32_t value);
vazodu_audio_pin* vazodu_audio_get_pin(drm_encoder* encoder);
void vazodu_audio_enable_pin(vazodu_device* rdev, vazodu_audio_pin* pin, uint8_t enable_mask);
// A DFS divider code as the divider x 100; 0 for codes outside the table.
uint32_t vazodu_audio_decode_dfs_div(uint32_t div);
// The ACR row of a pixel clock: the built-in one, else computed.
vazodu_hdmi_acr vazodu_audio_calc_acr(uint32_t clock);
void vazodu_audio_hdmi_mode_set(drm_encoder* encoder, drm_display_mode* mode);
void vazodu_audio_dp_mode_set(drm_encoder* encoder, drm_display_mode* mode);
int vazodu_audio_set_avi_packet(drm_encoder* encoder, drm_display_mode* mode);
void vazodu_audio_set_color_depth(drm_encoder* encoder);
void vazodu_audio_set_audio_packet(drm_encoder* encoder);
void vazodu_audio_set_mute(drm_encoder* encoder, bool mute);
void vazodu_audio_write_latency_fields(drm_encoder* encoder, drm_display_mode* mode);
