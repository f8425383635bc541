// The GARTs of the families 0 to 17, by the board's bus. A PCI board's bus
// interface walks a table of 32-bit bus addresses in system memory (read
// afresh on every access); a PCI Express board's PCIE block walks a table in
// VRAM through a TLB that keeps entries until the driver invalidates it. Both
// refuse accesses outside their range and, with bus mastering off, every
// access to system memory. The PCIE space also has the link-width register,
// which reads all ones while the link retrains.
#include <cstring>
#include <memory>
#include <unordered_map>

#include "asic/r100/regs.h"
#include "device/mmio_regs.h"
#include "sim/gpu/generations.h"
#include "sim/gpu/r100/r100_model.h"

namespace sim::gpu {

namespace {

constexpr uint64_t PAGE = 4096;
constexpr uint32_t PCIE_REGISTER_MASK = 0xFF;
constexpr uint32_t LINK_X16 = 6;
constexpr uint64_t LINK_RETRAIN_NS = 50'000;

translation refused(fault_reason reason)
{
    return {translation::none, 0, reason};
}

bool bus_master_off(register_file& r, reg32 bus_cntl)
{
    return r100::BUS_MASTER_DIS.get(r.get(bus_cntl));
}

void install_pci_gart(device& d)
{
    register_file& r = d.regs();
    d.memory().set_gart([&d, &r](uint64_t address, access) -> translation {
        if (!r100::AIC_TRANSLATE_EN.get(r.get(r100::AIC_CNTL)))
            return refused(fault_reason::unmapped);
        const uint64_t lo = r.get(r100::AIC_LO_ADDR);
        const uint64_t hi = r.get(r100::AIC_HI_ADDR);
        if (address < lo || address > hi)
            return refused(fault_reason::unmapped);
        if (bus_master_off(r, r100::BUS_CNTL))
            return refused(fault_reason::bus_refused);
        uint32_t entry = 0;
        const uint64_t at = uint64_t(r.get(r100::AIC_PT_BASE)) + (address - lo) / PAGE * 4;
        if (!d.bus_read(at, &entry, sizeof entry))
            return refused(fault_reason::bus_refused);
        return {translation::system, (entry & ~uint64_t(PAGE - 1)) + address % PAGE, fault_reason::unmapped};
    });
}

struct pcie_gart_state {
    std::unordered_map<uint64_t, uint32_t> tlb;   // page -> entry
    uint64_t link_back_at = 0;                     // the virtual time the retraining link returns
};

uint32_t pcie(register_file& r, uint32_t reg)
{
    return r.get(space::pcie, reg);
}

void install_pcie_gart(device& d)
{
    register_file& r = d.regs();
    r.add_pair({vazodu_regs::PCIE, space::pcie, PCIE_REGISTER_MASK, 0});
    auto state = std::make_shared<pcie_gart_state>();

    r.on_write(space::pcie, r100::PCIE_TX_GART_CNTL, [&r, state](uint32_t v) {
        if (r100::GART_INVALIDATE_TLB.get(v))
            state->tlb.clear();
        r.set(space::pcie, r100::PCIE_TX_GART_CNTL, v);
    });

    d.memory().set_gart([&d, &r, state](uint64_t address, access kind) -> translation {
        const uint32_t cntl = pcie(r, r100::PCIE_TX_GART_CNTL);
        if (!r100::GART_EN.get(cntl))
            return refused(fault_reason::unmapped);
        const uint64_t start = pcie(r, r100::PCIE_TX_GART_START_LO);
        const uint64_t end = pcie(r, r100::PCIE_TX_GART_END_LO) | (PAGE - 1);
        if (address < start || address > end)
            return refused(fault_reason::unmapped);
        const uint64_t page = (address - start) / PAGE;
        auto cached = state->tlb.find(page);
        uint32_t entry = 0;
        if (cached != state->tlb.end()) {
            entry = cached->second;
        } else {
            const uint64_t at = uint64_t(pcie(r, r100::PCIE_TX_GART_BASE)) + page * 4;
            const translation t = d.memory().translate(at, access::read);
            if (t.kind != translation::vram || t.address + sizeof entry > d.vram_bytes())
                return refused(fault_reason::invalid_entry);
            std::memcpy(&entry, d.vram() + t.address, sizeof entry);
            state->tlb[page] = entry;
        }
        if (kind == access::read && !r100::PCIE_GART_READABLE.get(entry))
            return refused(fault_reason::not_readable);
        if (kind == access::write && !r100::PCIE_GART_WRITEABLE.get(entry))
            return refused(fault_reason::not_writeable);
        if (bus_master_off(r, r100::PCIE_BUS_CNTL))
            return refused(fault_reason::bus_refused);
        const uint64_t bus = uint64_t(entry & ~0xFu) << r100::PCIE_GART_ENTRY_SHIFT;
        return {translation::system, bus + address % PAGE, fault_reason::unmapped};
    });

    // The link: x16 at power-on; a reconfiguration takes it down for a while
    // (or for good, with the knob), then it runs at the width asked for.
    r.set(space::pcie, r100::PCIE_LC_LINK_WIDTH_CNTL,
          r100::LC_LINK_WIDTH.make(LINK_X16) | r100::LC_LINK_WIDTH_RD.make(LINK_X16));
    r.on_write(space::pcie, r100::PCIE_LC_LINK_WIDTH_CNTL, [&d, &r, state](uint32_t v) {
        uint32_t kept = v & ~r100::LC_LINK_WIDTH_RD.mask();
        uint32_t current = r100::LC_LINK_WIDTH_RD.get(pcie(r, r100::PCIE_LC_LINK_WIDTH_CNTL));
        if (r100::LC_RECONFIG_NOW.get(v)) {
            current = r100::LC_LINK_WIDTH.get(v);
            state->link_back_at = d.now() + LINK_RETRAIN_NS;
            kept &= ~r100::LC_RECONFIG_NOW.mask();
        }
        r.set(space::pcie, r100::PCIE_LC_LINK_WIDTH_CNTL, kept | r100::LC_LINK_WIDTH_RD.make(current));
    });
    r.on_read(space::pcie, r100::PCIE_LC_LINK_WIDTH_CNTL, [&d, &r, state]() {
        if (knobs_of(d).link_stuck && state->link_back_at)
            return r100::LC_LINK_DOWN;
        if (d.now() < state->link_back_at)
            return r100::LC_LINK_DOWN;
        return pcie(r, r100::PCIE_LC_LINK_WIDTH_CNTL);
    });
}

}  // namespace

void install_r100_gart(device& d)
{
    if (d.pcie())
        install_pcie_gart(d);
    else
        install_pci_gart(d);
}

}  // namespace sim::gpu
