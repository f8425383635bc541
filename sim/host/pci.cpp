// The PCI bus: configuration spaces with BARs that size correctly,
// capabilities and the option ROM; device memory, trapped register apertures
// and port ranges behind the BARs; the PCI exports and port I/O.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sim/host/machine_impl.h"

namespace sim {

namespace {

// Register bits of a BAR.
constexpr uint32_t BAR_IO = 0x1;
constexpr uint32_t BAR_MEM_64 = 0x4;
constexpr uint32_t BAR_PREFETCH = 0x8;
constexpr uint32_t BAR_MEM_FLAGS = 0xF;
constexpr uint32_t BAR_IO_FLAGS = 0x3;
constexpr uint32_t ROM_ADDRESS_MASK = ~0x7FFu;
constexpr uint32_t MIN_ROM_SIZE = 2048;

uint32_t bar_reg(const pci_function& f, int bar)
{
    if (bar == 6)
        return (f.get(pci::HEADER_TYPE, 1) & 0x7F) == 1 ? pci::BRIDGE_ROM_ADDRESS : pci::ROM_ADDRESS;
    return pci::BAR0 + 4 * bar;
}

uint32_t round_size(uint64_t size, uint32_t min)
{
    return static_cast<uint32_t>(std::bit_ceil(std::max<uint64_t>(size, min)));
}

uint8_t* map_shared(int fd, uint32_t size, int prot)
{
    void* p = map_memory(nullptr, size, prot, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
        std::perror("sim::machine: device memory");
        std::abort();
    }
    return static_cast<uint8_t*>(p);
}

int new_memfd(const char* name, uint32_t size)
{
    int fd = memfd_create(name, MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, size) != 0) {
        std::perror("sim::machine: device memory");
        std::abort();
    }
    return fd;
}

void put16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }
void put32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

}  // namespace

// ---- configuration space ----

pci_function::pci_function(uint8_t bus, uint8_t devfn) : bus_(bus), devfn_(devfn)
{
    set_write_mask(pci::COMMAND, 0x07FF, 2);
    set_write_mask(0x0C, 0xFFFF, 2);   // cache line size, latency timer
    set_write_mask(pci::INTERRUPT_LINE, 0xFF, 1);
}

uint32_t pci_function::get(uint32_t reg, unsigned size) const
{
    uint32_t v = 0;
    for (unsigned i = 0; i < size && reg + i < 256; ++i)
        v |= uint32_t(config_[reg + i]) << (8 * i);
    return v;
}

void pci_function::set(uint32_t reg, uint32_t value, unsigned size)
{
    for (unsigned i = 0; i < size && reg + i < 256; ++i)
        config_[reg + i] = static_cast<uint8_t>(value >> (8 * i));
}

void pci_function::set_write_mask(uint32_t reg, uint32_t mask, unsigned size)
{
    for (unsigned i = 0; i < size && reg + i < 256; ++i)
        wmask_[reg + i] = static_cast<uint8_t>(mask >> (8 * i));
}

void pci_function::set_ids(uint16_t vendor, uint16_t device, uint32_t class_code, uint8_t revision)
{
    set(pci::VENDOR_ID, vendor, 2);
    set(pci::DEVICE_ID, device, 2);
    set(pci::REVISION, revision, 1);
    set(pci::CLASS_PROG, class_code & 0xFFFFFF, 3);
}

void pci_function::set_subsystem(uint16_t vendor, uint16_t device)
{
    set(pci::SUBSYSTEM_VENDOR, vendor, 2);
    set(pci::SUBSYSTEM_ID, device, 2);
}

void pci_function::set_interrupt(uint8_t line, uint8_t pin)
{
    set(pci::INTERRUPT_LINE, line, 1);
    set(pci::INTERRUPT_PIN, pin, 1);
}

uint8_t pci_function::add_capability(uint8_t id, std::span<const uint8_t> body)
{
    const uint8_t at = next_cap_;
    if (at + 2 + body.size() > 256)
        return 0;
    config_[at] = id;
    config_[at + 1] = 0;
    std::copy(body.begin(), body.end(), config_ + at + 2);
    if (last_cap_)
        config_[last_cap_ + 1] = at;
    else
        config_[pci::CAPABILITIES] = at;
    last_cap_ = at;
    set(pci::STATUS, get(pci::STATUS, 2) | pci::STATUS_CAP_LIST, 2);
    next_cap_ = static_cast<uint8_t>((at + 2 + body.size() + 3) & ~3u);
    return at;
}

uint8_t pci_function::add_pm_capability()
{
    uint8_t body[6] = {};
    put16(body, 0x0003);   // version 3, no PME
    const uint8_t at = add_capability(pci::CAP_PM, body);
    if (at)
        set_write_mask(at + 4, 0x0003, 2);   // power state
    return at;
}

uint8_t pci_function::add_pcie_capability(uint8_t port_type, uint8_t max_link_speed, uint8_t max_width)
{
    // Version 2 structure, 0x3C bytes with the header.
    uint8_t body[0x3A] = {};
    put16(body + 0x00, static_cast<uint16_t>(0x2 | (port_type & 0xF) << 4));   // capabilities
    put32(body + 0x02, 0x0000'8000 | 0x1);                                     // device caps: role-based errors, 256 B payload
    put32(body + 0x0A, uint32_t(max_link_speed & 0xF) | uint32_t(max_width & 0x3F) << 4);   // link caps
    put16(body + 0x10, static_cast<uint16_t>((max_link_speed & 0xF) | (max_width & 0x3F) << 4));   // link status
    uint32_t speeds = 0;
    for (unsigned s = 1; s <= max_link_speed && s < 8; ++s)
        speeds |= 1u << s;
    put32(body + 0x2A, speeds);   // link caps 2: supported speeds vector
    put16(body + 0x2E, max_link_speed & 0xF);   // link control 2: target speed
    const uint8_t at = add_capability(pci::CAP_EXP, body);
    if (at) {
        set_write_mask(at + 0x08, 0xFFFF, 2);   // device control
        set_write_mask(at + 0x10, 0xFFFF, 2);   // link control
        set_write_mask(at + 0x28, 0xFFFF, 2);   // device control 2
        set_write_mask(at + 0x30, 0xFFFF, 2);   // link control 2
    }
    return at;
}

uint8_t pci_function::add_msi_capability()
{
    uint8_t body[12] = {};
    put16(body, 0x0080);   // 64-bit addresses, one vector
    const uint8_t at = add_capability(pci::CAP_MSI, body);
    if (at) {
        set_write_mask(at + 2, 0x0071, 2);   // enable, vectors enabled
        set_write_mask(at + 4, 0xFFFFFFFC, 4);
        set_write_mask(at + 8, 0xFFFFFFFF, 4);
        set_write_mask(at + 12, 0xFFFF, 2);
    }
    return at;
}

uint32_t pci_function::config_read(uint32_t reg, unsigned size)
{
    uint32_t v = get(reg, size);
    if (on_read)
        v = on_read(reg, size, v);
    return v;
}

void pci_function::config_write(uint32_t reg, uint32_t value, unsigned size)
{
    for (unsigned i = 0; i < size && reg + i < 256; ++i) {
        const uint8_t b = static_cast<uint8_t>(value >> (8 * i));
        config_[reg + i] = static_cast<uint8_t>((config_[reg + i] & ~wmask_[reg + i]) | (b & wmask_[reg + i]));
    }
    if (on_write)
        on_write(reg, value, size);
}

// ---- regions behind BARs ----

uint64_t machine::impl::region_base(const bar_region& r) const
{
    if (!r.fn)
        return r.fixed_base;
    const uint32_t reg = bar_reg(*r.fn, r.bar);
    const uint32_t lo = r.fn->get(reg, 4);
    switch (r.kind) {
    case bar_region::IO:
        return lo & ~BAR_IO_FLAGS;
    case bar_region::ROM:
        return lo & ROM_ADDRESS_MASK;
    default: {
        uint64_t base = lo & ~BAR_MEM_FLAGS;
        if (lo & BAR_MEM_64)
            base |= uint64_t(r.fn->get(reg + 4, 4)) << 32;
        return base;
    }
    }
}

bar_region* machine::impl::region_at(uint64_t phys, uint64_t len, uint64_t* offset) const
{
    for (auto& r : regions) {
        if (r->kind == bar_region::IO || r->kind == bar_region::FIXED_IO)
            continue;
        if (r->kind == bar_region::ROM && !(r->fn->get(bar_reg(*r->fn, 6), 4) & pci::ROM_ENABLE))
            continue;
        const uint64_t base = region_base(*r);
        if (base == 0)
            continue;   // unassigned
        if (phys >= base && phys - base <= r->size && len <= r->size - (phys - base)) {
            *offset = phys - base;
            return r.get();
        }
    }
    return nullptr;
}

bar_region* machine::impl::io_region_at(uint16_t port, uint16_t* offset) const
{
    for (auto& r : regions) {
        if (r->kind != bar_region::IO && r->kind != bar_region::FIXED_IO)
            continue;
        const uint64_t base = region_base(*r);
        if (port >= base && port - base < r->size) {
            *offset = static_cast<uint16_t>(port - base);
            return r.get();
        }
    }
    return nullptr;
}

namespace {

// Picks a naturally aligned free address in the device window.
uint32_t place(uint32_t& next, uint32_t size)
{
    const uint32_t at = (next + size - 1) & ~(size - 1);
    next = at + size;
    return at;
}

void set_memory_bar(pci_function& f, int bar, uint32_t phys, uint32_t size, bool is64, bool prefetch)
{
    const uint32_t reg = bar_reg(f, bar);
    f.set(reg, phys | (is64 ? BAR_MEM_64 : 0) | (prefetch ? BAR_PREFETCH : 0), 4);
    f.set_write_mask(reg, ~(size - 1) & ~BAR_MEM_FLAGS, 4);
    if (is64 && bar < 5) {
        f.set(reg + 4, 0, 4);
        f.set_write_mask(reg + 4, 0xFFFFFFFF, 4);
    }
}

}  // namespace

pci_function& machine::add_pci_function(uint8_t bus, uint8_t devfn)
{
    std::lock_guard<std::mutex> l(impl_->lock);
    for (auto& f : impl_->functions)
        if (f.bus() == bus && f.devfn() == devfn)
            return f;
    return impl_->functions.emplace_back(bus, devfn);
}

pci_function* machine::find_pci(uint8_t bus, uint8_t devfn)
{
    std::lock_guard<std::mutex> l(impl_->lock);
    for (auto& f : impl_->functions)
        if (f.bus() == bus && f.devfn() == devfn)
            return &f;
    return nullptr;
}

pci_function& machine::add_host_bridge(uint16_t vendor, uint16_t device)
{
    pci_function& f = add_pci_function(0, 0);
    f.set_ids(vendor, device, 0x060000, 0);
    return f;
}

pci_function& machine::add_pci_bridge(uint8_t bus, uint8_t devfn, uint8_t secondary, uint8_t subordinate,
                                      uint8_t port_type)
{
    pci_function& f = add_pci_function(bus, devfn);
    f.set_ids(0x1002, 0x5A1F, 0x060400, 0);
    f.set(pci::HEADER_TYPE, 0x01, 1);
    f.set(pci::PRIMARY_BUS, bus, 1);
    f.set(pci::PRIMARY_BUS + 1, secondary, 1);
    f.set(pci::PRIMARY_BUS + 2, subordinate, 1);
    f.set_write_mask(pci::PRIMARY_BUS, 0xFFFFFF, 3);
    f.add_pm_capability();
    f.add_pcie_capability(port_type);
    return f;
}

namespace {
// A region of the machine's address or port space, described once.
std::unique_ptr<bar_region> new_region(bar_region::kind_t kind, pci_function* fn, int bar, uint32_t size)
{
    auto r = std::make_unique<bar_region>();
    r->kind = kind;
    r->fn = fn;
    r->bar = bar;
    r->size = size;
    return r;
}
}  // namespace

uint32_t machine::add_memory_bar(pci_function& f, int bar, uint32_t size, bool is64, bool prefetch, uint32_t phys)
{
    size = round_size(size, PAGE);
    auto r = new_region(bar_region::MEMORY, &f, bar, size);
    r->memfd = new_memfd("velmor-bar", size);
    r->host = map_shared(r->memfd, size, PROT_READ | PROT_WRITE);
    std::lock_guard<std::mutex> l(impl_->lock);
    if (!phys)
        phys = place(impl_->next_device_phys, size);
    set_memory_bar(f, bar, phys, size, is64, prefetch);
    impl_->regions.push_back(std::move(r));
    return phys;
}

namespace {
uint8_t* reserve_trap(uint32_t size, mmio_ops* ops)
{
    // No access rights: a plain load or store on a register crashes; only
    // readb/w/l and writeb/w/l reach it, through the trap table.
    void* p = map_memory(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) {
        std::perror("sim::machine: register aperture");
        std::abort();
    }
    const int n = trap_count.load();
    if (n >= MAX_TRAPS) {
        std::fputs("sim::machine: too many trapped ranges\n", stderr);
        std::abort();
    }
    traps[n] = trap_range{reinterpret_cast<uintptr_t>(p), size, ops};
    trap_count.store(n + 1, std::memory_order_release);
    return static_cast<uint8_t*>(p);
}
}  // namespace

uint32_t machine::add_mmio_bar(pci_function& f, int bar, uint32_t size, mmio_ops ops, bool is64, uint32_t phys)
{
    size = round_size(size, PAGE);
    auto r = new_region(bar_region::MMIO, &f, bar, size);
    r->ops = std::make_unique<mmio_ops>(std::move(ops));
    std::lock_guard<std::mutex> l(impl_->lock);
    r->host = reserve_trap(size, r->ops.get());
    if (!phys)
        phys = place(impl_->next_device_phys, size);
    set_memory_bar(f, bar, phys, size, is64, false);
    impl_->regions.push_back(std::move(r));
    return phys;
}

void machine::add_mmio_range(uint32_t phys, uint32_t size, mmio_ops ops)
{
    size = round_size(size, PAGE);
    auto r = new_region(bar_region::FIXED_MMIO, nullptr, 0, size);
    r->fixed_base = phys;
    r->ops = std::make_unique<mmio_ops>(std::move(ops));
    std::lock_guard<std::mutex> l(impl_->lock);
    r->host = reserve_trap(size, r->ops.get());
    impl_->regions.push_back(std::move(r));
}

uint16_t machine::add_io_bar(pci_function& f, int bar, uint16_t size, io_ops ops, uint16_t port)
{
    size = static_cast<uint16_t>(round_size(size, 4));
    auto r = new_region(bar_region::IO, &f, bar, size);
    r->ops = std::make_unique<mmio_ops>(std::move(ops));
    std::lock_guard<std::mutex> l(impl_->lock);
    if (!port) {
        uint32_t next = impl_->next_port;
        port = static_cast<uint16_t>(place(next, size));
        impl_->next_port = static_cast<uint16_t>(next);
    }
    const uint32_t reg = bar_reg(f, bar);
    f.set(reg, port | BAR_IO, 4);
    f.set_write_mask(reg, ~uint32_t(size - 1) & ~BAR_IO_FLAGS, 4);
    impl_->regions.push_back(std::move(r));
    return port;
}

void machine::add_io_ports(uint16_t first, uint16_t count, io_ops ops)
{
    auto r = new_region(bar_region::FIXED_IO, nullptr, 0, count);
    r->fixed_base = first;
    r->ops = std::make_unique<mmio_ops>(std::move(ops));
    std::lock_guard<std::mutex> l(impl_->lock);
    impl_->regions.push_back(std::move(r));
}

uint32_t machine::set_option_rom(pci_function& f, std::span<const uint8_t> image, uint32_t phys)
{
    const uint32_t size = round_size(std::max<size_t>(image.size(), 1), std::max(MIN_ROM_SIZE, PAGE));
    auto r = new_region(bar_region::ROM, &f, 6, size);
    r->memfd = new_memfd("velmor-rom", size);
    uint8_t* w = map_shared(r->memfd, size, PROT_READ | PROT_WRITE);
    std::memcpy(w, image.data(), image.size());
    munmap(w, size);
    r->host = map_shared(r->memfd, size, PROT_READ);   // a ROM: stores crash
    std::lock_guard<std::mutex> l(impl_->lock);
    if (!phys)
        phys = place(impl_->next_device_phys, size);
    const uint32_t reg = bar_reg(f, 6);
    f.set(reg, phys, 4);
    f.set_write_mask(reg, (~(size - 1) & ROM_ADDRESS_MASK) | pci::ROM_ENABLE, 4);
    impl_->regions.push_back(std::move(r));
    return phys;
}

uint8_t* machine::bar_memory(pci_function& f, int bar) const
{
    std::lock_guard<std::mutex> l(impl_->lock);
    for (auto& r : impl_->regions)
        if (r->fn == &f && r->bar == bar && (r->kind == bar_region::MEMORY || r->kind == bar_region::ROM))
            return r->host;
    return nullptr;
}

void machine::fail_pci_reads(bool fail)
{
    std::lock_guard<std::mutex> l(impl_->lock);
    impl_->fail_pci = fail;
}

void machine::fail_pci_read(uint32_t nth, uint32_t count)
{
    std::lock_guard<std::mutex> l(impl_->lock);
    impl_->pci_read_faults.arm(nth, count);
}

uint32_t machine::pci_read_calls() const
{
    std::lock_guard<std::mutex> l(impl_->lock);
    return impl_->pci_read_faults.calls;
}

void machine::set_pci_unavailable(bool unavailable)
{
    std::lock_guard<std::mutex> l(impl_->lock);
    impl_->pci_unavailable = unavailable;
}

}  // namespace sim

namespace {

using sim::live;

// The function at bus/devfn; NULL when absent or (for reads) when reads fail.
sim::pci_function* config_target(uint32_t bus, uint32_t devfn, bool read)
{
    auto* m = live();
    if (!m || bus > 255 || devfn > 255)
        return nullptr;
    std::lock_guard<std::mutex> l(m->lock);
    if (read && (m->pci_read_faults.next_fails() || m->fail_pci))
        return nullptr;
    for (auto& f : m->functions)
        if (f.bus() == bus && f.devfn() == devfn)
            return &f;
    return nullptr;
}

uint32_t config_read(uint32_t bus, uint32_t devfn, uint32_t reg, unsigned size)
{
    const uint32_t ones = size == 4 ? 0xFFFFFFFFu : (1u << (8 * size)) - 1;
    sim::pci_function* f = config_target(bus, devfn, true);
    if (!f || reg > 256 - size)
        return ones;
    return f->config_read(reg, size) & ones;
}

uint32_t config_write(uint32_t bus, uint32_t devfn, uint32_t reg, uint32_t value, unsigned size)
{
    sim::pci_function* f = config_target(bus, devfn, false);
    if (!f || reg > 256 - size)
        return 0xFFFFFFFFu;
    f->config_write(reg, value, size);
    return 0;
}

uint32_t port_read(uint16_t port, unsigned size)
{
    const uint32_t ones = size == 4 ? 0xFFFFFFFFu : (1u << (8 * size)) - 1;
    auto* m = live();
    if (!m)
        return ones;
    sim::mmio_ops* ops = nullptr;
    uint16_t off = 0;
    {
        std::lock_guard<std::mutex> l(m->lock);
        sim::bar_region* r = m->io_region_at(port, &off);
        if (r)
            ops = r->ops.get();
    }
    return ops && ops->read ? ops->read(off, size) & ones : ones;
}

void port_write(uint16_t port, uint32_t value, unsigned size)
{
    auto* m = live();
    if (!m)
        return;
    sim::mmio_ops* ops = nullptr;
    uint16_t off = 0;
    {
        std::lock_guard<std::mutex> l(m->lock);
        sim::bar_region* r = m->io_region_at(port, &off);
        if (r)
            ops = r->ops.get();
    }
    if (ops && ops->write)
        ops->write(off, value, size);
}

}  // namespace

extern "C" {

uint32_t CORE_API PciApi(uint32_t function)
{
    auto* m = live();
    if (!m || function != 1)
        return 0xFFFFFFFFu;
    std::lock_guard<std::mutex> l(m->lock);
    if (m->pci_unavailable)
        return 0xFFFFFFFFu;
    uint32_t last = 0;
    for (auto& f : m->functions) {
        last = std::max<uint32_t>(last, f.bus());
        if ((f.get(sim::pci::HEADER_TYPE, 1) & 0x7F) == 1)
            last = std::max<uint32_t>(last, f.get(sim::pci::PRIMARY_BUS + 2, 1));
    }
    return last;
}

uint8_t CORE_API PciRead8(uint32_t bus, uint32_t devfn, uint32_t reg) { return static_cast<uint8_t>(config_read(bus, devfn, reg, 1)); }
uint16_t CORE_API PciRead16(uint32_t bus, uint32_t devfn, uint32_t reg) { return static_cast<uint16_t>(config_read(bus, devfn, reg, 2)); }
uint32_t CORE_API PciRead32(uint32_t bus, uint32_t devfn, uint32_t reg) { return config_read(bus, devfn, reg, 4); }

uint32_t CORE_API PciWrite16(uint32_t bus, uint32_t devfn, uint32_t reg, uint16_t value)
{
    return config_write(bus, devfn, reg, value, 2);
}

uint32_t CORE_API PciWrite32(uint32_t bus, uint32_t devfn, uint32_t reg, uint32_t value)
{
    return config_write(bus, devfn, reg, value, 4);
}

uint8_t inb(uint16_t port) { return static_cast<uint8_t>(port_read(port, 1)); }
uint16_t inw(uint16_t port) { return static_cast<uint16_t>(port_read(port, 2)); }
uint32_t inl(uint16_t port) { return port_read(port, 4); }
void outb(uint8_t value, uint16_t port) { port_write(port, value, 1); }
void outw(uint16_t value, uint16_t port) { port_write(port, value, 2); }
void outl(uint32_t value, uint16_t port) { port_write(port, value, 4); }

}  // extern "C"
