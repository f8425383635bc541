// The device's ATOM BIOS set-up and posting through the BIOS.
#include "display/atom/atombios_init.h"

#include "device/atom_card.h"
#include "device/vazodu.h"
#include "display/atom/atom.h"
#include "display/atom/bios_scratch.h"
#include "host/lib/errno.h"
#include "host/lib/heap.h"
#include "host/log.h"

// Each failure after the callback record is stored unwinds through vazodu_atombios_fini, so the
// caller is left with either a complete set-up or null pointers in mode_info.
int vazodu_atombios_init(vazodu_device* rdev)
{
    auto* info = kzalloc_record<atom_card_callbacks>();
    if (!info)
        return -ENOMEM;
    rdev->mode_info.atom_card_info = info;
    info->dev = rdev->ddev;
    info->reg_read = vazodu_atom_card_reg_read;
    info->reg_write = vazodu_atom_card_reg_write;
    // Without a mapped I/O BAR the I/O callbacks fall back to the MMIO accessors, so both slots
    // are filled before atom_parse receives the record.
    if (rdev->rio_mem) {
        info->ioreg_read = vazodu_atom_card_io_read;
        info->ioreg_write = vazodu_atom_card_io_write;
    } else {
        print_log("DRM Error Unable to find PCI I/O BAR; using MMIO for ATOM IIO\n");
        info->ioreg_read = vazodu_atom_card_reg_read;
        info->ioreg_write = vazodu_atom_card_reg_write;
    }
    info->mc_read = vazodu_atom_card_mc_read;
    info->mc_write = vazodu_atom_card_mc_write;
    info->pll_read = vazodu_atom_card_pll_read;
    info->pll_write = vazodu_atom_card_pll_write;

    atom_interp_context* ctx = atom_parse(info, rdev->bios, rdev->bios_size);
    if (!ctx) {
        vazodu_atombios_fini(rdev);
        return -ENOMEM;
    }
    // Stored before the scratch allocation because vazodu_atombios_fini finds the context through
    // mode_info; held only in ctx, it would leak when that allocation fails.
    rdev->mode_info.atom_context = ctx;
    ctx->family = rdev->family;
    MutexInit(&ctx->mutex);
    MutexInit(&ctx->scratch_mutex);
    vazodu_atom_init_bios_scratch(rdev);
    if (atom_allocate_fb_scratch(ctx)) {
        vazodu_atombios_fini(rdev);
        return -ENOMEM;
    }
    return 0;
}

// The scratch buffer goes first, since its pointer lives in the context handed to atom_destroy.
// With both pointers cleared, vazodu_boot_test_post_card no longer tries to post an ATOM board.
void vazodu_atombios_fini(vazodu_device* rdev)
{
    atom_interp_context* ctx = rdev->mode_info.atom_context;
    if (ctx)
        kfree(ctx->scratch);
    atom_destroy(ctx);
    kfree(rdev->mode_info.atom_card_info);
    rdev->mode_info.atom_card_info = nullptr;
    rdev->mode_info.atom_context = nullptr;
}

bool vazodu_boot_test_post_card(vazodu_device* rdev)
{
    if (vazodu_card_posted(rdev))
        return true;
    if (!rdev->bios) {
        print_log("Error %s Card not posted and no BIOS - ignoring\n", "vazodu_boot_test_post_card");
        return false;
    }
    // Needs the context made by vazodu_atombios_init. An ATOM board without one matches neither
    // this branch nor the legacy one and ends at the last error.
    if (rdev->is_atom_bios && rdev->mode_info.atom_context) {
        atom_asic_init(rdev->mode_info.atom_context);
        return true;
    }
    if (!rdev->is_atom_bios) {
        vazodu_combios_asic_init(rdev);
        return true;
    }
    print_log("Error %s Card not posted and this build cannot run its BIOS\n", "vazodu_boot_test_post_card");
    return false;
}
