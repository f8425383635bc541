// The UVD video-decode engine: a VCPU running a firmware image from a pinned
// VRAM buffer, fed through ring 5. The family-independent side (firmware,
// the VCPU buffer, decode sessions, the driver-built messages, the checker of
// user submissions, clocks while the engine is in use, the UPLL divider
// search and control handshake) and the block itself in its generations
// (cache windows, VCPU start and stop, the ring's operations).
#pragma once

#include <cstdint>

#include "host/lib/reg.h"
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

inline constexpr uint32_t VAZODU_UVD_MAX_HANDLES = 10;
inline constexpr uint32_t VAZODU_UVD_IDLE_TICKS = 100;
// VCPU stack, heap and working space behind the firmware page; its last page
// carries the driver-built messages.
inline constexpr uint32_t VAZODU_UVD_STACK_HEAP_BYTES = 0x201000;
inline constexpr uint32_t VAZODU_UVD_RING_BYTES = 4096;
// The UVD clocks of a busy engine and of an idle one (10 kHz units).
inline constexpr uint32_t VAZODU_UVD_BUSY_VCLK = 53300;
inline constexpr uint32_t VAZODU_UVD_BUSY_DCLK = 40000;

struct vazodu_uvd {
    vazodu_bo* vcpu_bo;               // NULL until vazodu_uvd_init succeeds
    void* cpu_addr;
    uint64_t gpu_addr;
    const firmware_blob* fw;
    // Session handles (0 = free), changed by compare-exchange; their owner
    // and picture size (width x height of the create message).
    volatile uint32_t handles[VAZODU_UVD_MAX_HANDLES];
    drm_file* filp[VAZODU_UVD_MAX_HANDLES];
    uint32_t img_size[VAZODU_UVD_MAX_HANDLES];
    delayed_work_item idle_work;
    // Serialises the busy mark between submitters and the idle work: one
    // busy period raises the clocks once and the idle work cannot lower them
    // under a submission that has just marked the engine busy.
    host_mutex busy_lock;
    bool busy;
};

// ---- core ----
int vazodu_uvd_init(vazodu_device* rdev);
void vazodu_uvd_fini(vazodu_device* rdev);
int vazodu_uvd_suspend(vazodu_device* rdev);
int vazodu_uvd_resume(vazodu_device* rdev);
void vazodu_uvd_free_handles(vazodu_device* rdev, drm_file* filp);
int vazodu_uvd_get_create_msg(vazodu_device* rdev, uint32_t ring, uint32_t handle, vazodu_fence** fence);
int vazodu_uvd_get_destroy_msg(vazodu_device* rdev, uint32_t ring, uint32_t handle, vazodu_fence** fence);
int vazodu_uvd_send_msg(vazodu_device* rdev, uint32_t ring, uint64_t addr, vazodu_fence** fence);
int vazodu_uvd_cs_parse(vazodu_cs_parser* p);
void vazodu_uvd_note_usage(vazodu_device* rdev);
void vazodu_uvd_force_into_uvd_segment(vazodu_bo* bo, uint32_t allowed_domains);
// The VCPU buffer's size for a firmware image of `fw_bytes`.
uint64_t vazodu_uvd_vcpu_bo_size(uint32_t fw_bytes);
// Byte offset of the ring's fence word in the VCPU buffer.
uint32_t vazodu_uvd_fence_offset(const vazodu_device* rdev);

// ---- UPLL ----
// Searches feedback and post dividers for the two UVD clocks (10 kHz units)
// over the VCO range: 0 with the best match, or -22.
int vazodu_uvd_calc_upll_dividers(vazodu_device* rdev, uint32_t vclk, uint32_t dclk, uint32_t vco_min,
                                  uint32_t vco_max, uint32_t fb_factor, uint32_t fb_mask, uint32_t pd_min,
                                  uint32_t pd_max, uint32_t pd_even, uint32_t* optimal_fb_div,
                                  uint32_t* optimal_vclk_div, uint32_t* optimal_dclk_div);
// The control-request handshake on a UPLL control register: 0, or -110 when
// the PLL does not acknowledge.
int vazodu_uvd_send_upll_ctlreq(vazodu_device* rdev, reg32 cg_upll_func_cntl);
// The same handshake on a PLL control register reached through `io` (the
// VCE PLL's sit in the SMC's space).
struct vazodu_pll_access {
    uint32_t (*read)(vazodu_device* rdev, uint32_t reg);
    void (*write)(vazodu_device* rdev, uint32_t reg, uint32_t value);
};
int vazodu_pll_send_ctlreq(vazodu_device* rdev, const vazodu_pll_access& io, uint32_t cntl);

// ---- the block ----
uint32_t uvd_get_rptr(vazodu_device* rdev, vazodu_ring* ring);
uint32_t uvd_get_wptr(vazodu_device* rdev, vazodu_ring* ring);
void uvd_set_wptr(vazodu_device* rdev, vazodu_ring* ring);
int rv6xx_uvd_resume(vazodu_device* rdev);
int rv770_uvd_resume(vazodu_device* rdev);
int cik_uvd_resume(vazodu_device* rdev);
int uvd_hw_start(vazodu_device* rdev);
int uvd_hw_init(vazodu_device* rdev);
void uvd_hw_stop(vazodu_device* rdev);
void uvd_hw_fini(vazodu_device* rdev);
void uvd_ib_execute(vazodu_device* rdev, vazodu_ib* ib);
void rv6xx_uvd_fence_emit(vazodu_device* rdev, vazodu_fence* fence);
void rv770_uvd_fence_emit(vazodu_device* rdev, vazodu_fence* fence);
bool rv6xx_uvd_semaphore_emit(vazodu_device* rdev, vazodu_ring* ring, vazodu_semaphore* semaphore, bool wait);
bool rv770_uvd_semaphore_emit(vazodu_device* rdev, vazodu_ring* ring, vazodu_semaphore* semaphore, bool wait);
bool cayman_uvd_semaphore_emit(vazodu_device* rdev, vazodu_ring* ring, vazodu_semaphore* semaphore, bool wait);
int uvd_ring_test(vazodu_device* rdev, vazodu_ring* ring);
int uvd_ib_test(vazodu_device* rdev, vazodu_ring* ring);

// The video engines' IB test: a session created and destroyed by the
// driver's own messages on the ring, the destroy's fence waited for.
using video_msg_fn = int (*)(vazodu_device* rdev, uint32_t ring, uint32_t handle, vazodu_fence** fence);
int vazodu_video_ib_test(vazodu_device* rdev, uint32_t ring, video_msg_fn create, video_msg_fn destroy);

// Ring 5's operations: families 28-34, 35-49, 50-61.
extern const vazodu_ring_ops rv6xx_uvd_ring_ops;
extern const vazodu_ring_ops rv770_uvd_ring_ops;
extern const vazodu_ring_ops cayman_uvd_ring_ops;
