// Where VRAM and the GTT aperture sit in the GPU's address space, and the
// memory-bandwidth figures the display code derives from the clocks.
#include "device/fixed20_12.h"
#include "device/vazodu.h"
#include "host/log.h"

namespace {

// Places two inclusive address ranges in vazodu_mc, shrinking one that does not fit, and turns the
// default clocks into fixed-point MHz. vazodu_vram_location has to run before vazodu_gtt_location,
// which measures the room on both sides of VRAM from vram_start and vram_end. On AGP boards the
// VRAM step also reads gtt_start and gtt_end, so those must be set beforehand.
constexpr uint64_t MiB = 1ull << 20;

unsigned long long mib(uint64_t bytes)
{
    return bytes / MiB;
}

// 10 kHz units to MHz in 20.12 fixed point, rounded: ((v << 25) / 409600 + 1) / 2.
uint32_t clock_to_mhz_fixed(uint32_t clock_10khz)
{
    constexpr uint64_t FIXED_ONE_HALF_DIV = 409600;   // 100 x 2^12, doubled for rounding
    // Widened to 64 bits before the shift. 40000 (400 MHz) gives 3276800 here and 1638400 after
    // halving, which is 400 x 4096.
    const uint64_t twice = (uint64_t(clock_10khz) << 25) / FIXED_ONE_HALF_DIV;
    return static_cast<uint32_t>(((twice + 1) >> 1) & 0x3FFFFFF);
}

}  // namespace

void vazodu_vram_location(vazodu_device* rdev, vazodu_mc* mc, uint64_t base)
{
    const char* const fn = "vazodu_vram_location";
    mc->vram_start = base;
    // The right side is the room from base to the top of the address mask.
    if (mc->mc_vram_size > mc->mc_mask - base + 1) {
        print_log("Warning %s limiting VRAM to PCI aperture size\n", fn);
        mc->real_vram_size = mc->aper_size;
        mc->mc_vram_size = mc->aper_size;
    }
    mc->vram_end = mc->vram_start + mc->mc_vram_size - 1;
    if ((rdev->flags & VAZODU_IS_AGP) && mc->vram_end > mc->gtt_start && mc->vram_start <= mc->gtt_end) {
        print_log("Warning %s limiting VRAM to PCI aperture size\n", fn);
        mc->real_vram_size = mc->aper_size;
        mc->mc_vram_size = mc->aper_size;
        mc->vram_end = mc->vram_start + mc->mc_vram_size - 1;
    }
    // The limit is in MiB, and 0 means none. It lowers only real_vram_size; the range up to
    // vram_end keeps its length.
    if (vazodu_vram_limit && uint64_t(vazodu_vram_limit) * MiB < mc->real_vram_size)
        mc->real_vram_size = uint64_t(vazodu_vram_limit) * MiB;
    print_log("Info %s VRAM: %lluM 0x%016llX - 0x%016llX (%lluM used)\n", fn, mib(mc->mc_vram_size),
              static_cast<unsigned long long>(mc->vram_start), static_cast<unsigned long long>(mc->vram_end),
              mib(mc->real_vram_size));
}

void vazodu_gtt_location(vazodu_device* rdev, vazodu_mc* mc)
{
    const char* const fn = "vazodu_gtt_location";
    const uint64_t align = mc->gtt_base_align;
    // gtt_base_align is a mask of low bits, not a size. With mc_mask 0xFFFFFFFF, VRAM at 0 to
    // 0x0FFFFFFF and align 0, size_af is 0xF0000000 and size_bf is 0, so the GTT starts at
    // 0x10000000. A tie also goes after VRAM.
    const uint64_t size_af = (mc->mc_mask - mc->vram_end + align) & ~align;
    const uint64_t size_bf = mc->vram_start & ~align;
    if (size_bf > size_af) {
        if (mc->gtt_size > size_bf) {
            print_log("Warning %s limiting GTT\n", fn);
            mc->gtt_size = size_bf;
        }
        mc->gtt_start = (mc->vram_start & ~align) - mc->gtt_size;
    } else {
        if (mc->gtt_size > size_af) {
            print_log("Warning %s limiting GTT\n", fn);
            mc->gtt_size = size_af;
        }
        mc->gtt_start = (mc->vram_end + 1 + align) & ~align;
    }
    mc->gtt_end = mc->gtt_start + mc->gtt_size - 1;
    print_log("Info %s GTT: %lluM 0x%016llX - 0x%016llX\n", fn, mib(mc->gtt_size),
              static_cast<unsigned long long>(mc->gtt_start), static_cast<unsigned long long>(mc->gtt_end));
}

void vazodu_update_bandwidth_info(vazodu_device* rdev)
{
    rdev->pm.sclk = clock_to_mhz_fixed(rdev->clock.default_sclk);
    rdev->pm.mclk = clock_to_mhz_fixed(rdev->clock.default_mclk);
    if (rdev->flags & VAZODU_IS_IGP) {
        rdev->pm.core_bandwidth = fixed20_12::div(rdev->pm.sclk, fixed20_12::make(16));
    }
}
