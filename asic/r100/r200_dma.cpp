// The GUI DMA page copy on the graphics ring, the DMA copy of every
// pre-R600 family after R100.
#include "asic/r100/cs.h"
#include "asic/r100/cs_regs.h"
#include "asic/r100/regs.h"
#include "device/asic.h"
#include "device/fence.h"
#include "device/gart.h"
#include "device/ring.h"
#include "device/vazodu.h"
#include "host/lib/errno.h"
#include "host/log.h"

using namespace r100cs;

namespace {

constexpr uint32_t LOOP_DWORDS = 4;     // PACKET0 of three registers + its values
constexpr uint32_t EXTRA_DWORDS = 64;   // the two waits and the fence

}  // namespace

vazodu_fence* r200_copy_dma(vazodu_device* rdev, uint64_t src, uint64_t dst, uint32_t num_gpu_pages,
                            reservation_object*)
{
    vazodu_ring* ring = &rdev->ring[VAZODU_RING_GFX];
    uint64_t size = uint64_t(num_gpu_pages) * VAZODU_GPU_PAGE_SIZE;
    const uint64_t loops = (size + DMA_GUI_MAX_BYTES - 1) / DMA_GUI_MAX_BYTES;
    const uint64_t dwords = loops * LOOP_DWORDS + EXTRA_DWORDS;
    // A copy larger than the ring could ever hold fails here rather than in
    // the ring's lock.
    int r = dwords > ring->ring_size / 4 ? -ENOMEM : vazodu_ring_lock(rdev, ring, static_cast<uint32_t>(dwords));
    if (r) {
        print_log("DRM Error vazodu: moving bo (%d).\n", r);
        return ERR_PTR<vazodu_fence>(r);
    }
    // The 2D engine must be idle and clean before the DMA reads what it drew.
    vazodu_ring_write(ring, r100::packet0(WAIT_UNTIL));
    vazodu_ring_write(ring, WAIT_2D_IDLECLEAN);
    while (size) {
        const uint32_t cur = size > DMA_GUI_MAX_BYTES ? DMA_GUI_MAX_BYTES : static_cast<uint32_t>(size);
        vazodu_ring_write(ring, r100::packet0(DMA_GUI_SRC_ADDR, 3));
        vazodu_ring_write(ring, static_cast<uint32_t>(src));
        vazodu_ring_write(ring, static_cast<uint32_t>(dst));
        vazodu_ring_write(ring, cur | DMA_GUI_SRC_DST_LINEAR);
        src += cur;
        dst += cur;
        size -= cur;
    }
    vazodu_ring_write(ring, r100::packet0(WAIT_UNTIL));
    vazodu_ring_write(ring, WAIT_DMA_GUI_IDLE);
    vazodu_fence* fence = nullptr;
    r = vazodu_fence_emit(rdev, &fence, VAZODU_RING_GFX);
    if (r) {
        vazodu_ring_unlock_undo(rdev, ring);
        return ERR_PTR<vazodu_fence>(r);
    }
    vazodu_ring_unlock_commit(rdev, ring, false);
    return fence;
}
