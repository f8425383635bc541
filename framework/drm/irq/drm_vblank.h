// The GPU interrupt's installation and, per CRTC, a software vertical-blank
// counter with timestamps, kept from the vblank interrupt and resynchronised
// from the hardware frame counter whenever the interrupt goes on or off, so
// it never runs backwards and never counts a frame twice. Interrupts off
// stand in for every lock here (one CPU).
#pragma once

#include <cstdint>

#include "framework/drm/core/drm_device.h"
#include "host/deferred_free.h"
#include "host/lib/heap.h"
#include "host/time.h"
#include "host/workqueue.h"
#include "platform/core.h"

struct drm_crtc;
struct drm_display_mode;

inline constexpr int VBLANK_TIMESTAMP_TRIES = 3;
inline constexpr int DRM_VBLANK_MAX_ERROR_NS = 20000;
inline constexpr uint32_t DRM_VBLANK_WAIT_TICKS = 10;
inline constexpr uint32_t VBLANK_FROM_IRQ = 1;
// An event is due when the count has reached its sequence (modulo wrap).
inline constexpr uint32_t DRM_VBLANK_EVENT_WINDOW = 0x800000;

enum : int {
    VBLANK_TIME_FROM_SCANOUT = 1,
    VBLANK_TIME_IN_BLANK = 2,
};

enum : uint32_t {
    DRM_VBLANK_INMODESET = 0x1,
    DRM_VBLANK_INMODESET_REF = 0x2,
};

struct drm_vblank {
    drm_device* dev;
    list_links queue;             // waiters of drm_vblank_wait_one, newest first
    kernel_timer disable_timer;
    uint32_t count;
    sec_usec time[2];             // timestamp of count n in element n & 1; {0, 0} invalid
    uint32_t refcount;
    uint32_t last;                // hardware frame counter at the last update
    uint32_t inmodeset;
    uint32_t pipe;
    int32_t framedur_ns;
    int32_t linedur_ns;
    bool enabled;
};

// A completion waited for at a vblank count. The owner allocates it with
// kmalloc/kzalloc and gives it up when arming it: once completed, deliver
// (when set) sees it stamped, possibly from the interrupt, and the event is
// then freed by the driver thread.
struct drm_pending_vblank_event {
    list_links link;
    uint32_t pipe;
    sec_usec timestamp;
    uint32_t sequence;
    void (*deliver)(drm_pending_vblank_event* event);
    void* owner;
    deferred_free_node free_node;
};

int drm_irq_install(drm_device* dev, int irq);
// Stops the device's interrupt handling: the driver's uninstall hook runs and
// the handler, which the host keeps attached, ignores the line until the next
// install. -EINVAL when interrupts are not installed.
int drm_irq_uninstall(drm_device* dev);
uint32_t CORE_API drm_irq_entry(void* dev);

int drm_vblank_init(drm_device* dev, uint32_t num_crtcs);
void drm_vblank_cleanup(drm_device* dev);
int drm_vblank_get(drm_device* dev, uint32_t pipe);
void drm_vblank_put(drm_device* dev, uint32_t pipe);
uint32_t drm_vblank_count(drm_device* dev, uint32_t pipe);
uint32_t drm_vblank_count_and_time(drm_device* dev, uint32_t pipe, sec_usec* time);
void drm_vblank_wait_one(drm_device* dev, uint32_t pipe);
bool drm_handle_vblank(drm_device* dev, uint32_t pipe);
void drm_vblank_off(drm_device* dev, uint32_t pipe);
void drm_vblank_on(drm_device* dev, uint32_t pipe);
void drm_vblank_pre_modeset(drm_device* dev, uint32_t pipe);
void drm_vblank_post_modeset(drm_device* dev, uint32_t pipe);
void drm_vblank_arm_event(drm_device* dev, uint32_t pipe, drm_pending_vblank_event* event);
void drm_vblank_send_event(drm_device* dev, uint32_t pipe, drm_pending_vblank_event* event);
void drm_vblank_disable_timer(uintptr_t data);
void drm_calc_timestamping_constants(drm_crtc* crtc, const drm_display_mode* mode);
int drm_vblank_timestamp_from_scanoutpos(drm_device* dev, uint32_t pipe, int* max_error, sec_usec* time,
                                         uint32_t flags, const drm_display_mode* mode);
uint32_t drm_vblank_no_hw_counter(drm_device* dev, int pipe);

void drm_crtc_vblank_reset(drm_crtc* crtc);
int drm_crtc_vblank_get(drm_crtc* crtc);
void drm_crtc_vblank_put(drm_crtc* crtc);
uint32_t drm_crtc_vblank_count(drm_crtc* crtc);
uint32_t drm_crtc_vblank_count_and_time(drm_crtc* crtc, sec_usec* time);
void drm_crtc_vblank_wait_one(drm_crtc* crtc);
bool drm_crtc_handle_vblank(drm_crtc* crtc);
void drm_crtc_vblank_off(drm_crtc* crtc);
void drm_crtc_vblank_on(drm_crtc* crtc);
void drm_crtc_vblank_arm_event(drm_crtc* crtc, drm_pending_vblank_event* event);
void drm_crtc_vblank_send_event(drm_crtc* crtc, drm_pending_vblank_event* event);
