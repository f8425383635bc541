// DisplayPort multi-stream glue: the framework's topology manager started on
// a DP connector, each port it discovers turned into a connector with a fake
// MST encoder, and the MST encoder's streams (time slots, the DIG back end's
// MST mode, stream attributes and rates) switched on and off. Only families
// 47 and up, and only with the vazodu_mst option set. The probe, the set-up
// and the interrupt service are declared with the connector code
// (display/outputs.h): vazodu_mst_probe, vazodu_mst_init,
// vazodu_mst_check_status.
#pragma once

#include <cstdint>

struct drm_connector;
struct drm_crtc;
struct drm_display_mode;
struct drm_encoder;
struct drm_mst_manager;
struct drm_mst_port;
struct vazodu_connector;
struct vazodu_encoder;
struct vazodu_encoder_mst;

// Event rounds one call of vazodu_mst_check_status serves at most; a sink
// that keeps raising events is served again at its next interrupt.
inline constexpr int VAZODU_MST_MAX_ESI_ROUNDS = 16;

// From the ATOM CRTC mode fix-up when the CRTC's encoder is an MST encoder.
void vazodu_mst_prepare_pll(drm_crtc* crtc, drm_display_mode* mode);
int vazodu_mst_debugfs_init(vazodu_connector* connector);
// The MST connector whose current encoder is `encoder`, NULL when none.
vazodu_connector* vazodu_mst_find_connector(drm_encoder* encoder);

// The topology manager's callbacks.
drm_connector* vazodu_mst_add_connector(drm_mst_manager* mgr, drm_mst_port* port, const char* path);
void vazodu_mst_register_connector(drm_connector* connector);
void vazodu_mst_destroy_connector(drm_mst_manager* mgr, drm_connector* connector);
void vazodu_mst_hotplug(drm_mst_manager* mgr);

// The MST encoder's helpers (also reached through its helper table).
void vazodu_mst_encoder_dpms(drm_encoder* encoder, int mode);
bool vazodu_mst_mode_fixup(drm_encoder* encoder, const drm_display_mode* mode, drm_display_mode* adjusted_mode);
void vazodu_mst_encoder_prepare(drm_encoder* encoder);
void vazodu_mst_encoder_commit(drm_encoder* encoder);

// The DIG register steps of a stream.
int vazodu_mst_set_be_control(vazodu_encoder* primary, vazodu_encoder_mst* mst, int hpd, bool enable);
int vazodu_mst_set_stream_attrib(vazodu_encoder* primary, int stream, int fe, int slots);
void vazodu_mst_update_stream_attribs(vazodu_connector* mst_conn, vazodu_encoder* primary);
