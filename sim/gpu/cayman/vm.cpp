// The VM client contexts of Cayman and of the generations that grew from it
// (SI): contexts 1 to n - 1 with their two-level page tables behind the
// per-context directory registers, the invalidation request, and the first
// fault of a client context latched until the driver clears it (on SI a
// fault while one is latched raises an interrupt of its own); on Cayman a
// faulting access goes to the default page.
#include "asic/si/regs.h"
#include "sim/gpu/device.h"
#include "sim/gpu/generations.h"

namespace sim::gpu {

namespace {

constexpr uint32_t FAULT_RANGE = 0x1, FAULT_INVALID = 0x2, FAULT_READ = 0x4, FAULT_WRITE = 0x8;

// What the status's protection bits say about a fault; 0 for an access the
// tables allowed but the bus did not take (not a VM fault).
uint32_t protections(fault_reason reason)
{
    switch (reason) {
    case fault_reason::unmapped: return FAULT_RANGE;
    case fault_reason::invalid_entry: return FAULT_INVALID;
    case fault_reason::not_readable: return FAULT_READ;
    case fault_reason::not_writeable: return FAULT_WRITE;
    default: return 0;
    }
}

reg32 range_register(reg32 context0, uint32_t id, bool per_context)
{
    return reg32{context0.offset + 4 * (per_context ? id : 1)};
}

}  // namespace

void install_vm_clients(device& d, const vm_client_plan& plan)
{
    register_file& r = d.regs();
    d.memory().cache_client_entries(plan.cached);

    // The contexts share their control word; each has its directory, and on
    // Cayman its own range.
    auto clients = [&d, &r, plan](uint32_t) {
        const uint32_t cntl = r.get(si::VM_CONTEXT1_CNTL);
        for (uint32_t id = 1; id < plan.contexts; ++id) {
            vm_client_context c;
            c.enabled = si::VM_CONTEXT_ENABLE.get(cntl);
            c.block_size = si::VM_CONTEXT_BLOCK_SIZE.get(cntl) + si::VM_BLOCK_SIZE_BASE;
            c.first_page = r.get(range_register(si::VM_CONTEXT0_PAGE_TABLE_START_ADDR, id, plan.per_context_range));
            c.last_page = r.get(range_register(si::VM_CONTEXT0_PAGE_TABLE_END_ADDR, id, plan.per_context_range));
            c.directory = uint64_t(r.get(si::vm_page_table_base(id))) << si::GPU_PAGE_SHIFT;
            d.memory().set_client_context(id, c);
        }
    };
    acting(r, si::VM_CONTEXT1_CNTL, clients);
    for (uint32_t id = 1; id < plan.contexts; ++id) {
        acting(r, si::vm_page_table_base(id), clients);
        if (plan.per_context_range || id == 1) {
            acting(r, range_register(si::VM_CONTEXT0_PAGE_TABLE_START_ADDR, id, plan.per_context_range), clients);
            acting(r, range_register(si::VM_CONTEXT0_PAGE_TABLE_END_ADDR, id, plan.per_context_range), clients);
        }
    }

    // The invalidation is done as soon as asked: the named contexts' cached
    // entries go and the request reads back clear.
    r.on_write(si::VM_INVALIDATE_REQUEST, [&d, &r, plan](uint32_t v) {
        for (uint32_t id = 0; id < plan.contexts; ++id)
            if (v & (1u << id))
                d.memory().invalidate_client(id);
        r.set(si::VM_INVALIDATE_REQUEST, 0);
    });

    // The first fault of a client context is latched, with its cause, the
    // client and the VM id, until the driver clears it; latching it raises
    // the fault interrupt.
    d.memory().on_vm_fault([&d, &r, plan](const fault& f) {
        const uint32_t cause = protections(f.reason);
        if (!cause)
            return;
        if (r.get(si::VM_CONTEXT1_PROTECTION_FAULT_STATUS)) {
            if (plan.repeat_fault_source)
                d.ih().push(plan.repeat_fault_source, 0);
            return;
        }
        const uint32_t client = plan.client_id ? plan.client_id(f.engine) : 0;
        // The client id from bit 12, beside the VM id and the write bit.
        const uint32_t client_field = (client & ((1u << plan.client_bits) - 1)) << 12;
        if (plan.client_text.offset && plan.client_text_of)
            r.set(plan.client_text, plan.client_text_of(f.engine));
        r.set(si::VM_CONTEXT1_PROTECTION_FAULT_ADDR, static_cast<uint32_t>(f.address >> si::GPU_PAGE_SHIFT));
        r.set(si::VM_CONTEXT1_PROTECTION_FAULT_STATUS,
              si::VM_FAULT_VMID.make(f.vmid) | si::VM_FAULT_WRITE.make(f.kind == access::write)
                  | client_field | si::VM_FAULT_PROTECTIONS.make(cause));
        if (plan.fault_source)
            d.ih().push(plan.fault_source, 0);
    });
    // The default page is a system page by its bus address (the driver's
    // dummy page), in 4 KiB units; until the driver names one, a faulting
    // access goes nowhere rather than to bus address 0.
    if (plan.default_page)
        d.memory().set_client_default_page([&r](uint32_t) -> std::optional<uint64_t> {
            const uint32_t page = r.get(si::VM_CONTEXT1_PROTECTION_FAULT_DEFAULT_ADDR);
            if (!page)
                return std::nullopt;
            return uint64_t(page) << si::GPU_PAGE_SHIFT;
        });
    acting(r, si::VM_CONTEXT1_CNTL2, [&r](uint32_t v) {
        if (si::VM_CLEAR_PROTECTION_FAULT.get(v)) {
            r.set(si::VM_CONTEXT1_PROTECTION_FAULT_ADDR, 0);
            r.set(si::VM_CONTEXT1_PROTECTION_FAULT_STATUS, 0);
            r.set(si::VM_CONTEXT1_CNTL2, si::VM_CLEAR_PROTECTION_FAULT.set(v, 0));
        }
    });
}

}  // namespace sim::gpu
