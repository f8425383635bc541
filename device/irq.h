// Interrupt glue between the framework's interrupt install and the family's
// interrupt routines: which sources are wanted, the driver hooks, and the
// reference-counted ring and hot-plug requests. Every change that must reach
// the hardware goes through the family's irq.set with interrupts disabled.
#pragma once

#include <cstdint>
#include <new>
#include <type_traits>

#include "device/ring.h"
#include "platform/core.h"

struct vazodu_device;
struct drm_device;

inline constexpr uint32_t VAZODU_MAX_CRTCS = 6;
inline constexpr uint32_t VAZODU_MAX_HPD_PINS = 7;
inline constexpr uint32_t VAZODU_MAX_AFMT_BLOCKS = 7;
// Room for the interrupt status words of the largest family.
inline constexpr uint32_t VAZODU_IRQ_STAT_WORDS = 32;

struct vazodu_irq {
    bool installed;
    volatile uint32_t ring_int[VAZODU_NUM_RINGS];   // waiters wanting each ring's fence interrupts
    bool crtc_vblank_int[VAZODU_MAX_CRTCS];
    volatile uint32_t pflip[VAZODU_MAX_CRTCS];
    list_links vblank_queue;                         // the families' vblank waiters
    bool hpd[VAZODU_MAX_HPD_PINS];
    bool afmt[VAZODU_MAX_AFMT_BLOCKS];
    // The family's status words, read by irq.process; each family overlays
    // its own record (vazodu_irq_stat below).
    alignas(8) uint32_t stat_regs[VAZODU_IRQ_STAT_WORDS];
    bool dpm_thermal;
};

// The family's view of the status words.
template <typename T>
T& vazodu_irq_stat(vazodu_irq& irq)
{
    static_assert(sizeof(T) <= sizeof(irq.stat_regs) && alignof(T) <= 8);
    static_assert(std::is_trivially_copyable_v<T>);
    return *std::launder(reinterpret_cast<T*>(irq.stat_regs));
}

// ---- DRM driver hooks ----
uint32_t vazodu_irq_handler(int irq, drm_device* dev);
void vazodu_irq_preinstall(drm_device* dev);
int vazodu_irq_postinstall(drm_device* dev);
void vazodu_irq_uninstall(drm_device* dev);

// ---- device core ----
int vazodu_irq_kms_init(vazodu_device* rdev);
void vazodu_irq_kms_fini(vazodu_device* rdev);
// Ignored while the device runs without interrupts.
void vazodu_irq_kms_sw_irq_get(vazodu_device* rdev, uint32_t ring);
void vazodu_irq_kms_sw_irq_put(vazodu_device* rdev, uint32_t ring);
// Takes a reference and says whether it was the first; the caller applies it.
bool vazodu_irq_kms_sw_irq_get_delayed(vazodu_device* rdev, uint32_t ring);
// Bit i of the mask stands for hot-plug pin i.
void vazodu_irq_kms_enable_hpd(vazodu_device* rdev, uint32_t hpd_mask);
void vazodu_irq_kms_disable_hpd(vazodu_device* rdev, uint32_t hpd_mask);
