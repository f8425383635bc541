// The VCE video-encode engine: an ECPU running a firmware image from a pinned
// VRAM buffer, fed through rings 6 and 7. The family-independent side
// (firmware and its version, sessions, the driver-built IBs, the checker of
// user submissions, the rings' operations, clocks while the engine is in use)
// and the block in its two generations (firmware placement with the first
// generation's signature, cache windows, ECPU start, clock gating).
#pragma once

#include <cstdint>

#include "host/workqueue.h"
#include "platform/core.h"

struct vazodu_device;
struct vazodu_ring;
struct vazodu_ring_ops;
struct vazodu_bo;
struct vazodu_ib;
struct vazodu_fence;
struct vazodu_semaphore;
struct vazodu_cs_parser;
struct drm_file;
struct firmware_blob;

inline constexpr uint32_t VAZODU_VCE_MAX_HANDLES = 16;
inline constexpr uint32_t VAZODU_VCE_IDLE_TICKS = 100;
inline constexpr uint32_t VAZODU_VCE_RING_BYTES = 4096;
// The VCE clocks of a busy engine (10 kHz units).
inline constexpr uint32_t VAZODU_VCE_BUSY_EVCLK = 53300;
inline constexpr uint32_t VAZODU_VCE_BUSY_ECCLK = 40000;

struct vazodu_vce {
    vazodu_bo* vcpu_bo;               // NULL until vazodu_vce_init succeeds
    uint64_t gpu_addr;
    const firmware_blob* fw;
    uint32_t fw_version;              // major << 24 | minor << 16 | sub-minor << 8
    uint32_t fb_version;
    uint32_t keyselect;               // from the first generation's signature table
    volatile uint32_t handles[VAZODU_VCE_MAX_HANDLES];
    drm_file* filp[VAZODU_VCE_MAX_HANDLES];
    uint32_t img_size[VAZODU_VCE_MAX_HANDLES];
    delayed_work_item idle_work;
    // As for UVD: one busy period raises the clocks once.
    host_mutex busy_lock;
    bool busy;
};

// ---- core ----
int vazodu_vce_init(vazodu_device* rdev);
void vazodu_vce_fini(vazodu_device* rdev);
int vazodu_vce_suspend(vazodu_device* rdev);
int vazodu_vce_resume(vazodu_device* rdev);
void vazodu_vce_free_handles(vazodu_device* rdev, drm_file* filp);
int vazodu_vce_get_create_msg(vazodu_device* rdev, uint32_t ring, uint32_t handle, vazodu_fence** fence);
int vazodu_vce_get_destroy_msg(vazodu_device* rdev, uint32_t ring, uint32_t handle, vazodu_fence** fence);
int vazodu_vce_cs_reloc(vazodu_cs_parser* p, uint32_t lo, uint32_t hi, uint64_t size);
int vazodu_vce_cs_parse(vazodu_cs_parser* p);
void vazodu_vce_note_usage(vazodu_device* rdev);
bool vazodu_vce_semaphore_emit(vazodu_device* rdev, vazodu_ring* ring, vazodu_semaphore* semaphore, bool wait);
void vazodu_vce_ib_execute(vazodu_device* rdev, vazodu_ib* ib);
void vazodu_vce_fence_emit(vazodu_device* rdev, vazodu_fence* fence);
int vazodu_vce_ring_test(vazodu_device* rdev, vazodu_ring* ring);
int vazodu_vce_ib_test(vazodu_device* rdev, vazodu_ring* ring);

// ---- the block ----
uint32_t vce_get_rptr(vazodu_device* rdev, vazodu_ring* ring);
uint32_t vce_get_wptr(vazodu_device* rdev, vazodu_ring* ring);
void vce_set_wptr(vazodu_device* rdev, vazodu_ring* ring);
// Places the first generation's image with its signature data in the zeroed
// VCPU buffer at `data` (si_vce_bo_size() bytes): 0 or -22.
int si_vce_load_fw(vazodu_device* rdev, void* data);
uint32_t si_vce_bo_size();
uint32_t cik_vce_bo_size();
int si_vce_resume(vazodu_device* rdev);
int cik_vce_resume(vazodu_device* rdev);
int vce_hw_start(vazodu_device* rdev);
int vce_hw_init(vazodu_device* rdev);
void vce_set_clock_gating(vazodu_device* rdev, bool gate);
void cik_vce_enable_clock_gating(vazodu_device* rdev, bool enable);
void cik_vce_set_dyn_clock_gating(vazodu_device* rdev, bool gated);

// Rings 6 and 7: families 51-55 and 57-61.
extern const vazodu_ring_ops si_vce_ring_ops;
extern const vazodu_ring_ops cik_vce_ring_ops;
