// The device core's requests of the "DISPLAY" service: buffer objects,
// command submission and device information.
#pragma once

#include <cstdint>
#include <span>

#include "framework/drm/core/drm_ioctl.h"

enum : uint32_t {
    VAZODU_REQ_BASE = 0x40,
    VAZODU_REQ_GEM_INFO = VAZODU_REQ_BASE + 0x1C,
    VAZODU_REQ_GEM_CREATE = VAZODU_REQ_BASE + 0x1D,
    VAZODU_REQ_GEM_MMAP = VAZODU_REQ_BASE + 0x1E,
    VAZODU_REQ_GEM_PREAD = VAZODU_REQ_BASE + 0x21,
    VAZODU_REQ_GEM_PWRITE = VAZODU_REQ_BASE + 0x22,
    VAZODU_REQ_GEM_SET_DOMAIN = VAZODU_REQ_BASE + 0x23,
    VAZODU_REQ_GEM_WAIT_IDLE = VAZODU_REQ_BASE + 0x24,
    VAZODU_REQ_CS = VAZODU_REQ_BASE + 0x26,
    VAZODU_REQ_INFO = VAZODU_REQ_BASE + 0x27,
    VAZODU_REQ_GEM_SET_TILING = VAZODU_REQ_BASE + 0x28,
    VAZODU_REQ_GEM_GET_TILING = VAZODU_REQ_BASE + 0x29,
    VAZODU_REQ_GEM_BUSY = VAZODU_REQ_BASE + 0x2A,
    VAZODU_REQ_GEM_VA = VAZODU_REQ_BASE + 0x2B,
    VAZODU_REQ_GEM_OP = VAZODU_REQ_BASE + 0x2C,
    VAZODU_REQ_GEM_USERPTR = VAZODU_REQ_BASE + 0x2D,
};
static_assert(VAZODU_REQ_GEM_INFO == 92 && VAZODU_REQ_CS == 102 && VAZODU_REQ_GEM_USERPTR == 109);

// Served requests, as drm_ioctl_entry<block>(code, handler). None is yet, so
// every code above answers -1.
inline constexpr std::span<const drm_ioctl_desc> vazodu_ioctls{};
