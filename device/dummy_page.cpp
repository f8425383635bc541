// The page every unbound GART entry points at, so a stray GPU access lands in
// harmless memory.
#include "device/vazodu.h"
#include "host/lib/errno.h"

int vazodu_dummy_page_init(vazodu_device* rdev)
{
    vazodu_dummy_page& dp = rdev->dummy_page;
    if (dp.page)
        return 0;
    dp.page = AllocPage();
    if (!dp.page)
        return -ENOMEM;
    dp.addr = dp.page;
    dp.entry = rdev->asic->gart.get_page_entry(dp.addr, 0);
    return 0;
}

void vazodu_dummy_page_fini(vazodu_device* rdev)
{
    vazodu_dummy_page& dp = rdev->dummy_page;
    if (!dp.page)
        return;
    FreePage(dp.page);
    dp.page = 0;
}
