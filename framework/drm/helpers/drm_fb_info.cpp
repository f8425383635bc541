// Framebuffer-information records with an optional private area behind them.
#include "framework/drm/helpers/drm_fb_helper.h"
#include "host/lib/heap.h"

namespace {

// The private area starts at the heap's alignment.
constexpr uint32_t RECORD_BYTES = (sizeof(fb_info) + 15) & ~15u;

}  // namespace

fb_info* alloc_fb_info(uint32_t private_size)
{
    const uint64_t total = uint64_t(RECORD_BYTES) + private_size;
    if (total > UINT32_MAX)
        return nullptr;
    auto* info = static_cast<fb_info*>(kzalloc(static_cast<size_t>(total)));
    if (info && private_size)
        info->par = reinterpret_cast<uint8_t*>(info) + RECORD_BYTES;
    return info;
}

void free_fb_info(fb_info* info) { kfree(info); }
