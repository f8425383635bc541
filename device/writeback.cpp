// The writeback page: 4 KiB of GTT memory the GPU writes ring positions and
// fence values into, so the CPU reads them from memory instead of registers.
#include "device/vazodu.h"
#include "host/lib/string.h"
#include "host/log.h"

int vazodu_writeback_off = 0;

namespace {

constexpr uint32_t WB_SIZE = VAZODU_GPU_PAGE_SIZE;
const char* const WB_INIT = "vazodu_wb_init";

// Which families write back, and whether their fences use end-of-pipe events.
void choose_writeback(vazodu_device* rdev)
{
    vazodu_wb& wb = rdev->wb;
    if (vazodu_writeback_off == 1 || (rdev->flags & VAZODU_IS_AGP)) {
        wb.enabled = false;
    } else if (rdev->family < CHIP_R300) {
        wb.enabled = false;
    } else {
        wb.enabled = true;
        wb.use_event = rdev->family >= CHIP_R600;
    }
    // The integrated chips from PALM on cannot run their rings without it.
    if (rdev->family >= CHIP_PALM) {
        wb.enabled = true;
        wb.use_event = true;
    }
}

}  // namespace

int vazodu_wb_init(vazodu_device* rdev)
{
    vazodu_wb& wb = rdev->wb;
    if (!wb.wb_obj) {
        int r = vazodu_bo_create(rdev, WB_SIZE, WB_SIZE, true, VAZODU_GEM_DOMAIN_GTT, 0, nullptr, nullptr,
                                 &wb.wb_obj);
        if (r) {
            print_log("Warning %s (%d) create WB bo failed\n", WB_INIT, r);
            return r;
        }
        vazodu_bo_reserve(wb.wb_obj);
        r = vazodu_bo_pin(wb.wb_obj, VAZODU_GEM_DOMAIN_GTT, &wb.gpu_addr);
        if (r) {
            vazodu_bo_unreserve(wb.wb_obj);
            print_log("Warning %s (%d) pin WB bo failed\n", WB_INIT, r);
            vazodu_wb_fini(rdev);
            return r;
        }
        void* cpu = nullptr;
        r = vazodu_bo_kmap(wb.wb_obj, &cpu);
        vazodu_bo_unreserve(wb.wb_obj);
        if (r) {
            print_log("Warning %s (%d) map WB bo failed\n", WB_INIT, r);
            vazodu_wb_fini(rdev);
            return r;
        }
        wb.wb = static_cast<volatile uint32_t*>(cpu);
    }

    memset(const_cast<uint32_t*>(wb.wb), 0, WB_SIZE);
    wb.use_event = false;
    choose_writeback(rdev);
    print_log("Info %s WB %sabled\n", WB_INIT, wb.enabled ? "en" : "dis");
    return 0;
}

void vazodu_wb_fini(vazodu_device* rdev)
{
    vazodu_wb& wb = rdev->wb;
    wb.enabled = false;
    if (!wb.wb_obj)
        return;
    vazodu_bo_reserve(wb.wb_obj);
    vazodu_bo_kunmap(wb.wb_obj);
    vazodu_bo_unpin(wb.wb_obj);
    vazodu_bo_unreserve(wb.wb_obj);
    vazodu_bo_unref(&wb.wb_obj);
    wb.wb = nullptr;
    wb.wb_obj = nullptr;
}

void vazodu_wb_disable(vazodu_device* rdev)
{
    rdev->wb.enabled = false;
}
