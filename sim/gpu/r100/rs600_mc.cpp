// The RS600 memory controller behind the 0x70/0x74 pair: the framebuffer
// location (which moves the model's VRAM), an idle status, and the GART. The
// GART walks a flat table of 64-bit entries in VRAM for the addresses of its
// range, through a TLB that keeps what it loaded until the driver
// invalidates it; it is on while both its enable and the memory
// controller's page-table enable are set. System pages are reached only with
// bus mastering on.
#include <cstring>
#include <memory>
#include <unordered_map>

#include "asic/r100/rs600_regs.h"
#include "asic/r600/regs.h"
#include "sim/gpu/generations.h"
#include "sim/gpu/r100/r100_model.h"

namespace sim::gpu {

namespace {

constexpr uint64_t PAGE = 4096;

translation refused(fault_reason reason)
{
    return {translation::none, 0, reason};
}

uint32_t mc(register_file& r, uint32_t index)
{
    return r.get(space::mc, index);
}

void place_vram(device& d, uint32_t location)
{
    const uint64_t start = uint64_t(rs600::MC_FB_START.get(location)) << 16;
    const uint64_t end = uint64_t(rs600::MC_FB_TOP.get(location)) << 16 | 0xFFFF;
    d.memory().set_vram_location(start, end);
}

struct gart_state {
    std::unordered_map<uint64_t, uint64_t> tlb;   // page -> entry
};

translation through_entry(uint64_t entry, uint64_t address, access kind)
{
    const auto flags = static_cast<uint32_t>(entry);
    if (!r600::GART_ENTRY_VALID.get(flags))
        return refused(fault_reason::invalid_entry);
    if (kind == access::read && !r600::GART_ENTRY_READABLE.get(flags))
        return refused(fault_reason::not_readable);
    if (kind == access::write && !r600::GART_ENTRY_WRITEABLE.get(flags))
        return refused(fault_reason::not_writeable);
    const uint64_t target = (entry & r600::GART_ENTRY_ADDRESS_MASK) + address % PAGE;
    if (!r600::GART_ENTRY_SYSTEM.get(flags))
        return {translation::vram, target, fault_reason::unmapped};
    return {translation::system, target, fault_reason::unmapped};
}

void install_gart(device& d)
{
    register_file& r = d.regs();
    auto state = std::make_shared<gart_state>();
    r.on_write(space::mc, rs600::MC_PT0_CNTL, [&r, state](uint32_t v) {
        if ((v & rs600::PT0_INVALIDATE) == rs600::PT0_INVALIDATE)
            state->tlb.clear();
        r.set(space::mc, rs600::MC_PT0_CNTL, v);
    });

    d.memory().set_gart([&d, &r, state](uint64_t address, access kind) -> translation {
        if (!rs600::PT0_ENABLE.get(mc(r, rs600::MC_PT0_CNTL))
            || !rs600::MC_CNTL1_ENABLE_PAGE_TABLES.get(mc(r, rs600::MC_CNTL1)))
            return refused(fault_reason::unmapped);
        const uint64_t start = mc(r, rs600::MC_PT0_CONTEXT0_FLAT_START_ADDR);
        const uint64_t end = mc(r, rs600::MC_PT0_CONTEXT0_FLAT_END_ADDR) | (PAGE - 1);
        if (address < start || address > end)
            return refused(fault_reason::unmapped);
        const uint64_t page = (address - start) / PAGE;
        uint64_t entry = 0;
        auto cached = state->tlb.find(page);
        if (cached != state->tlb.end()) {
            entry = cached->second;
        } else {
            const uint64_t at = mc(r, rs600::MC_PT0_CONTEXT0_FLAT_BASE_ADDR) + page * r600::GART_ENTRY_BYTES;
            const translation t = d.memory().translate(at, access::read);
            if (t.kind != translation::vram || t.address + sizeof entry > d.vram_bytes())
                return refused(fault_reason::invalid_entry);
            std::memcpy(&entry, d.vram() + t.address, sizeof entry);
            state->tlb[page] = entry;
        }
        translation t = through_entry(entry, address, kind);
        if (t.kind == translation::system && rs600::BUS_MASTER_DIS.get(r.get(rs600::BUS_CNTL)))
            return refused(fault_reason::bus_refused);
        if (t.kind == translation::vram) {
            const translation v = d.memory().translate(t.address, kind);
            if (v.kind != translation::vram)
                return refused(fault_reason::outside_vram);
            t.address = v.address;
        }
        return t;
    });
}

}  // namespace

void install_rs600_mc(device& d)
{
    register_file& r = d.regs();
    // Posted: idle, VRAM at GPU address 0, bus mastering off.
    r.set(space::mc, rs600::MC_STATUS, rs600::MC_STATUS_IDLE.mask());
    const uint32_t posted = rs600::MC_FB_TOP.make((d.vram_bytes() - 1) >> 16);
    r.set(space::mc, rs600::MC_FB_LOCATION, posted);
    place_vram(d, posted);
    r.on_write(space::mc, rs600::MC_FB_LOCATION, [&d, &r](uint32_t v) {
        r.set(space::mc, rs600::MC_FB_LOCATION, v);
        place_vram(d, v);
    });
    r.set(rs600::BUS_CNTL, r.get(rs600::BUS_CNTL) | rs600::BUS_MASTER_DIS.mask());
    install_gart(d);
}

}  // namespace sim::gpu
