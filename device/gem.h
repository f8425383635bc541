// The buffer side of the "DISPLAY" service: buffer creation for GEM, the GEM
// hooks of the driver record, the mapping of a buffer into the calling
// process, and the buffer requests (their handlers are declared with the
// request blocks in device/vazodu_ioctl.h).
#pragma once

#include <cstdint>

struct vazodu_device;
struct vazodu_bo;
struct drm_device;
struct drm_file;
struct drm_gem_object;

int vazodu_gem_init(vazodu_device* rdev);
void vazodu_gem_fini(vazodu_device* rdev);

// A buffer for GEM, on the device's GEM list: 0 or a negative code. Sizes
// beyond the free GTT (or beyond what a buffer object can hold) are -12.
int vazodu_gem_object_create(vazodu_device* rdev, uint64_t size, uint64_t alignment, uint32_t initial_domain,
                             uint32_t flags, bool kernel, drm_gem_object** obj);

// ---- hooks of the driver record ----
void vazodu_gem_object_free(drm_gem_object* obj);
int vazodu_gem_object_open(drm_gem_object* obj, drm_file* file);
void vazodu_gem_object_close(drm_gem_object* obj, drm_file* file);

// Undoes the buffer's user mapping. From the process that made it the block
// is freed and the buffer unpinned; from any other the host cannot free it,
// so the buffer stays pinned and referenced until that process calls again.
void vazodu_qyn_gem_unmap(vazodu_bo* bo);
// Frees what vazodu_qyn_gem_unmap had to leave to the calling process (the
// requests that create, map and close buffers call it first).
void vazodu_gem_reap_orphaned_maps(vazodu_device* rdev);

// The buffer's mmap offset: -2 for an unknown handle.
int vazodu_mode_dumb_mmap(drm_file* file, drm_device* dev, uint32_t handle, uint64_t* offset);
