/*
 * Turns GPU addresses inside the AGP window into bus addresses for the device's memory, one 4 KiB
 * page at a time. install_igp_gart sets two callbacks that share one page cache: a write to the
 * cache control register empties it, and the translation fills it on a miss. Each translation
 * reads the enable bit, window and bus-master bit afresh, so changes to those take effect at once,
 * while a changed table entry that is already cached shows up after an invalidate.
 */
#include "sim/gpu/igp_gart.h"

#include <memory>
#include <unordered_map>

#include "asic/r100/regs.h"
#include "asic/r100/rs400_regs.h"
#include "sim/gpu/device.h"

namespace sim::gpu {

namespace {

constexpr uint64_t PAGE = 4096;
constexpr uint64_t MiB = 1u << 20;

constexpr igp_gart_wiring RS400_WIRING{false, rs400::MC_AGP_LOCATION, 0, rs400::BUS_CNTL, rs400::BUS_MASTER_DIS};
constexpr igp_gart_wiring RS690_WIRING{true, rs400::MC_AGP_LOCATION, rs400::RS690_MC_AGP_LOCATION, rs400::BUS_CNTL,
                                       rs400::RS690_BUS_MASTER_DIS};

translation refused(fault_reason reason)
{
    return {translation::none, 0, reason};
}

uint32_t mc(register_file& r, uint32_t reg)
{
    return r.get(space::mc, reg);
}

// The pages the GART holds entries for: the AGP window, cut to the size the
// aperture-size code gives the table.
bool in_window(register_file& r, const igp_gart_wiring& w, uint64_t address, uint64_t& page)
{
    const uint32_t window = w.window_in_mc ? mc(r, w.mc_window) : r.get(w.window);
    // Both bounds count 64 KiB units and the top is inclusive: start 0x1000 and top 0x1FFF span
    // 0x10000000 to 0x1FFFFFFF.
    const uint64_t start = uint64_t(r100::MC_LOCATION_START.get(window)) << 16;
    const uint64_t end = uint64_t(r100::MC_LOCATION_TOP.get(window)) << 16 | 0xFFFF;
    const uint32_t size_code = mc(r, rs400::AGP_ADDRESS_SPACE_SIZE);
    const uint64_t bytes = (uint64_t(rs400::GART_MIN_MIB) << rs400::GART_SIZE_STEP.get(size_code)) * MiB;
    if (address < start || address > end || address - start >= bytes)
        return false;
    page = (address - start) / PAGE;
    return true;
}

}  // namespace

const igp_gart_wiring& rs400_igp_gart_wiring()
{
    return RS400_WIRING;
}

const igp_gart_wiring& rs690_igp_gart_wiring()
{
    return RS690_WIRING;
}

void install_igp_gart(device& d, const igp_gart_wiring& w)
{
    register_file& r = d.regs();
    // page -> entry, until the driver invalidates the cache.
    auto cache = std::make_shared<std::unordered_map<uint64_t, uint32_t>>();

    r.on_write(space::mc, rs400::GART_CACHE_CNTL, [&r, cache](uint32_t v) {
        if (rs400::GART_CACHE_INVALIDATE.get(v)) {
            cache->clear();
            v &= ~rs400::GART_CACHE_INVALIDATE.mask();
        }
        // The invalidate bit is dropped before the value is stored, so a driver polling it sees
        // the flush finished.
        r.set(space::mc, rs400::GART_CACHE_CNTL, v);
    });

    d.memory().set_gart([&d, &r, w, cache](uint64_t address, access kind) -> translation {
        if (!rs400::GART_EN.get(mc(r, rs400::AGP_ADDRESS_SPACE_SIZE)))
            return refused(fault_reason::unmapped);
        uint64_t page = 0;
        if (!in_window(r, w, address, page))
            return refused(fault_reason::unmapped);
        if (w.bus_master_dis.get(r.get(w.bus_cntl)))
            return refused(fault_reason::bus_refused);
        uint32_t entry = 0;
        if (auto kept = cache->find(page); kept != cache->end()) {
            entry = kept->second;
        } else {
            // Entries take four bytes, so page 3 is read at base + 12.
            const uint64_t at = uint64_t(mc(r, rs400::GART_BASE) & rs400::GART_BASE_MASK) + page * 4;
            // A failed fetch returns before the entry is cached, so the next access tries the bus
            // again.
            if (!d.bus_read(at, &entry, sizeof entry))
                return refused(fault_reason::bus_refused);
            (*cache)[page] = entry;
        }
        if (kind == access::read && !rs400::ENTRY_READ.get(entry))
            return refused(fault_reason::not_readable);
        if (kind == access::write && !rs400::ENTRY_WRITE.get(entry))
            return refused(fault_reason::not_writeable);
        const uint64_t bus = uint64_t(rs400::ENTRY_ADDR_LO.get(entry)) << 12
                             | uint64_t(rs400::ENTRY_ADDR_HI.get(entry)) << 32;
        // The window starts on a 64 KiB boundary, so the low 12 bits of the address are also the
        // offset in the page: 0x10002345 in a window at 0x10000000 is page 2, offset 0x345.
        return {translation::system, bus + address % PAGE, fault_reason::unmapped};
    });
}

}  // namespace sim::gpu
