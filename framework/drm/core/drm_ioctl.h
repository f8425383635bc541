// Requests a layer serves through the "DISPLAY" service: each layer lists its
// own as typed entries, and the dispatcher collects the lists. An entry takes
// its block size from the block's type, so the size the dispatcher checks is
// the size the handler reads.
#pragma once

#include <cstdint>

struct drm_device;
struct drm_file;

// `data` is the caller's request block, already checked to lie in the user
// range for the entry's block size.
using drm_ioctl_handler = int (*)(drm_device* dev, void* data, drm_file* file);

struct drm_ioctl_desc {
    uint32_t code;
    uint32_t block_size;
    drm_ioctl_handler handler;
};

template <typename Block>
constexpr drm_ioctl_desc drm_ioctl_entry(uint32_t code, drm_ioctl_handler handler)
{
    return {code, static_cast<uint32_t>(sizeof(Block)), handler};
}
