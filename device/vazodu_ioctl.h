// The device core's requests of the "DISPLAY" service: buffer objects,
// command submission and device information, with their request blocks.
#pragma once

#include <cstddef>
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

// Request blocks as the caller lays them out: 64-bit fields on 4-byte
// boundaries, the same for every compiler of this 32-bit host.
#pragma pack(push, 4)

struct vazodu_gem_info {
    uint64_t gart_size;      // out
    uint64_t vram_size;      // out
    uint64_t vram_visible;   // out
};
static_assert(sizeof(vazodu_gem_info) == 24);

struct vazodu_gem_create {
    uint64_t size;           // in, out: rounded up to whole pages
    uint64_t alignment;
    uint32_t handle;         // out
    uint32_t initial_domain;
    uint32_t flags;
};
static_assert(sizeof(vazodu_gem_create) == 28 && offsetof(vazodu_gem_create, handle) == 16);

struct vazodu_gem_mmap {
    uint32_t handle;
    uint32_t pad;
    uint64_t offset;         // must be 0
    uint64_t size;           // 0 or at most the buffer's size
    uint64_t addr_ptr;       // out: the mapping in the caller
};
static_assert(sizeof(vazodu_gem_mmap) == 32 && offsetof(vazodu_gem_mmap, addr_ptr) == 24);

struct vazodu_gem_set_domain {
    uint32_t handle;
    uint32_t read_domains;
    uint32_t write_domain;
};
static_assert(sizeof(vazodu_gem_set_domain) == 12);

struct vazodu_gem_wait_idle {
    uint32_t handle;
};
static_assert(sizeof(vazodu_gem_wait_idle) == 4);

struct vazodu_cs_request {
    uint32_t num_chunks;
    uint32_t cs_id;
    uint64_t chunks;         // user address of the array of chunk-header addresses
};
static_assert(sizeof(vazodu_cs_request) == 16);

struct vazodu_info {
    uint32_t request;
    uint32_t pad;
    uint64_t value;          // user address of the answer
};
static_assert(sizeof(vazodu_info) == 16 && offsetof(vazodu_info, value) == 8);

struct vazodu_gem_tiling {   // set and get
    uint32_t handle;
    uint32_t tiling_flags;
    uint32_t pitch;
};
static_assert(sizeof(vazodu_gem_tiling) == 12);

struct vazodu_gem_busy {
    uint32_t handle;
    uint32_t domain;         // out
};
static_assert(sizeof(vazodu_gem_busy) == 8);

struct vazodu_gem_va {
    uint32_t handle;
    uint32_t operation;      // in; out: the result
    uint32_t vm_id;
    uint32_t flags;
    uint64_t offset;         // in; out when the buffer already has an address
};
static_assert(sizeof(vazodu_gem_va) == 24 && offsetof(vazodu_gem_va, offset) == 16);

struct vazodu_gem_op {
    uint32_t handle;
    uint32_t op;
    uint64_t value;
};
static_assert(sizeof(vazodu_gem_op) == 16);

#pragma pack(pop)

enum : uint32_t {
    VAZODU_GEM_OP_GET_INITIAL_DOMAIN = 0,
    VAZODU_GEM_OP_SET_INITIAL_DOMAIN = 1,
};

enum : uint32_t {
    VAZODU_VA_MAP = 1,
    VAZODU_VA_UNMAP = 2,
    VAZODU_VA_RESULT_OK = 0,
    VAZODU_VA_RESULT_ERROR = 1,
    VAZODU_VA_RESULT_VA_EXIST = 2,
    VAZODU_VA_RESERVED_SIZE = 0x800000,
};

// ---- the requests (device, the caller's block, the client) ----
int vazodu_gem_info_ioctl(drm_device* dev, void* data, drm_file* file);
int vazodu_gem_create_ioctl(drm_device* dev, void* data, drm_file* file);
int vazodu_gem_map_ioctl(drm_device* dev, void* data, drm_file* file);
int vazodu_gem_pread_ioctl(drm_device* dev, void* data, drm_file* file);
int vazodu_gem_pwrite_ioctl(drm_device* dev, void* data, drm_file* file);
int vazodu_gem_set_domain_ioctl(drm_device* dev, void* data, drm_file* file);
int vazodu_gem_wait_idle_ioctl(drm_device* dev, void* data, drm_file* file);
int vazodu_cs_ioctl(drm_device* dev, void* data, drm_file* file);
int vazodu_info_ioctl(drm_device* dev, void* data, drm_file* file);
int vazodu_gem_set_tiling_ioctl(drm_device* dev, void* data, drm_file* file);
int vazodu_gem_get_tiling_ioctl(drm_device* dev, void* data, drm_file* file);
int vazodu_gem_busy_ioctl(drm_device* dev, void* data, drm_file* file);
int vazodu_gem_va_ioctl(drm_device* dev, void* data, drm_file* file);
int vazodu_gem_op_ioctl(drm_device* dev, void* data, drm_file* file);
int vazodu_gem_userptr_ioctl(drm_device* dev, void* data, drm_file* file);

// A request whose block is not read checks no size.
constexpr drm_ioctl_desc vazodu_unread_block_entry(uint32_t code, drm_ioctl_handler handler)
{
    return {code, 0, handler};
}

inline constexpr drm_ioctl_desc vazodu_ioctl_table[] = {
    drm_ioctl_entry<vazodu_gem_info>(VAZODU_REQ_GEM_INFO, vazodu_gem_info_ioctl),
    drm_ioctl_entry<vazodu_gem_create>(VAZODU_REQ_GEM_CREATE, vazodu_gem_create_ioctl),
    drm_ioctl_entry<vazodu_gem_mmap>(VAZODU_REQ_GEM_MMAP, vazodu_gem_map_ioctl),
    vazodu_unread_block_entry(VAZODU_REQ_GEM_PREAD, vazodu_gem_pread_ioctl),
    vazodu_unread_block_entry(VAZODU_REQ_GEM_PWRITE, vazodu_gem_pwrite_ioctl),
    drm_ioctl_entry<vazodu_gem_set_domain>(VAZODU_REQ_GEM_SET_DOMAIN, vazodu_gem_set_domain_ioctl),
    drm_ioctl_entry<vazodu_gem_wait_idle>(VAZODU_REQ_GEM_WAIT_IDLE, vazodu_gem_wait_idle_ioctl),
    drm_ioctl_entry<vazodu_cs_request>(VAZODU_REQ_CS, vazodu_cs_ioctl),
    drm_ioctl_entry<vazodu_info>(VAZODU_REQ_INFO, vazodu_info_ioctl),
    drm_ioctl_entry<vazodu_gem_tiling>(VAZODU_REQ_GEM_SET_TILING, vazodu_gem_set_tiling_ioctl),
    drm_ioctl_entry<vazodu_gem_tiling>(VAZODU_REQ_GEM_GET_TILING, vazodu_gem_get_tiling_ioctl),
    drm_ioctl_entry<vazodu_gem_busy>(VAZODU_REQ_GEM_BUSY, vazodu_gem_busy_ioctl),
    drm_ioctl_entry<vazodu_gem_va>(VAZODU_REQ_GEM_VA, vazodu_gem_va_ioctl),
    drm_ioctl_entry<vazodu_gem_op>(VAZODU_REQ_GEM_OP, vazodu_gem_op_ioctl),
    vazodu_unread_block_entry(VAZODU_REQ_GEM_USERPTR, vazodu_gem_userptr_ioctl),
};

// Served requests; the dispatcher answers -1 for the others.
inline constexpr std::span<const drm_ioctl_desc> vazodu_ioctls{vazodu_ioctl_table};
