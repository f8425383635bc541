// Connector probing (status, modes from EDID or the driver, validation,
// sorting) and output polling for connectors that cannot signal hot-plug.
#pragma once

#include <cstdint>

struct drm_device;
struct drm_connector;
struct work_item;

// Ticks between two poll passes (10 s).
inline constexpr uint32_t DRM_OUTPUT_POLL_PERIOD = 1000;
// Size of the fallback modes of a connected connector that gives none.
inline constexpr int DRM_FALLBACK_MODE_WIDTH = 1024;
inline constexpr int DRM_FALLBACK_MODE_HEIGHT = 768;

// The caller holds the mode-configuration mutex.
int drm_helper_probe_connector_modes(drm_connector* connector, uint32_t max_width, uint32_t max_height);
void drm_kms_helper_poll_init(drm_device* dev);
void drm_kms_helper_poll_enable(drm_device* dev);
void drm_kms_helper_poll_enable_locked(drm_device* dev);
void drm_kms_helper_poll_disable(drm_device* dev);
void drm_kms_helper_poll_fini(drm_device* dev);
void drm_helper_hotplug_event(drm_device* dev);
void drm_output_poll_work(work_item* work);
bool drm_helper_hpd_irq_event(drm_device* dev);
