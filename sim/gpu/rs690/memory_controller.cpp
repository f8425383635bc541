/*
 * Sets up the memory controller's registers and keeps the device's VRAM range in step with the
 * framebuffer location. install posts a location sized from the device's VRAM, and later writes go
 * through the same place_vram. The K8 location is computed from BAR 0 at each read, so it follows
 * the bar.
 */
#include "asic/r100/rs690_regs.h"
#include "sim/gpu/device.h"
#include "sim/gpu/igp_gart.h"
#include "sim/gpu/rs690/rs690_model.h"

namespace sim::gpu {

namespace {

// The carve-out's place in the GPU's address space: 896 MiB, in the 64 KiB
// units of the framebuffer location.
constexpr uint32_t CARVE_OUT_UNIT = 0x3800;
constexpr uint32_t UNIT_SHIFT = 16;

void place_vram(device& d, uint32_t location)
{
    const uint64_t start = uint64_t(rs690::MC_FB_START.get(location)) << UNIT_SHIFT;
    // The top field names the last unit, inclusive, so the low 16 bits are filled with ones: start
    // 0x3800 and top 0x3FFF cover 0x38000000 to 0x3FFFFFFF.
    const uint64_t end = uint64_t(rs690::MC_FB_TOP.get(location)) << UNIT_SHIFT | ((1u << UNIT_SHIFT) - 1);
    d.memory().set_vram_location(start, end);
}

}  // namespace

void rs690_memory::install(device& d)
{
    register_file& r = d.regs();
    const uint32_t units = d.vram_bytes() >> UNIT_SHIFT;
    const uint32_t posted =
        rs690::MC_FB_START.make(CARVE_OUT_UNIT) | rs690::MC_FB_TOP.make(CARVE_OUT_UNIT + (units ? units - 1 : 0));
    r.set(space::mc, rs690::MC_FB_LOCATION, posted);
    place_vram(d, posted);
    r.on_write(space::mc, rs690::MC_FB_LOCATION, [&d, &r](uint32_t v) {
        r.set(space::mc, rs690::MC_FB_LOCATION, v);
        place_vram(d, v);
    });
    r.on_read(space::mc, rs690::MC_STATUS, [] { return rs690::MC_STATUS_IDLE.mask(); });
    // Read-only: the system's memory controller decides where the carve-out is.
    r.on_read(space::mc, rs690::MC_K8_FB_LOCATION, [&d] { return static_cast<uint32_t>(d.bar_address(0)); });
    r.on_read(space::mc, rs690::MC_MISC_UMA_CNTL, [&d, &r] {
        const uint32_t kept = r.get(space::mc, rs690::MC_MISC_UMA_CNTL) & ~rs690::MC_K8_FB_LOCATION_HI.mask();
        // Carries bits 32 to 39 of the bus address; the register's other bits keep their stored
        // value.
        return kept | rs690::MC_K8_FB_LOCATION_HI.make(static_cast<uint32_t>(d.bar_address(0) >> 32) & 0xFF);
    });
    r.on_write(space::mc, rs690::MC_K8_FB_LOCATION, [](uint32_t) {});
    install_igp_gart(d, rs690_igp_gart_wiring());
}

}  // namespace sim::gpu
