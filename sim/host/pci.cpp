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

constexpr uint32_t BAR_MEM_FLAGS = PCI_BASE_ADDRESS_MEM_FLAGS.mask();
constexpr uint32_t BAR_IO_FLAGS = PCI_BASE_ADDRESS_IO_FLAGS.mask();
constexpr uint32_t ROM_ADDRESS_MASK = PCI_ROM_ADDRESS_BASE.mask();
constexpr uint32_t MIN_ROM_SIZE = 2048;

// Indexes 0 to 5 are the BARs and 6 is the option ROM. Bridges keep the ROM register at another
// offset, so a function's header type must be set before its ROM is added.
uint32_t bar_reg(const pci_function& f, int bar)
{
    if (bar == 6)
        return PCI_HEADER_TYPE_LAYOUT.get(f.get(PCI_HEADER_TYPE)) == PCI_HEADER_TYPE_BRIDGE ? PCI_ROM_ADDRESS1.offset
                                                                                          : PCI_ROM_ADDRESS.offset;
    return PCI_BASE_ADDRESS[static_cast<uint32_t>(bar)].offset;
}

// BAR sizing only works with powers of two: with a minimum of 4096, a size of 5000 becomes 8192
// and a size of 1 becomes 4096.
uint32_t round_size(uint64_t size, uint32_t min)
{
    return static_cast<uint32_t>(std::bit_ceil(std::max<uint64_t>(size, min)));
}

uint8_t* map_shared(int fd, uint32_t size, int prot)
{
    // Shared, so that several mappings of one memfd show the same bytes; fill_rom() depends on
    // this to change a ROM that is mapped read-only elsewhere.
    void* p = map_memory(nullptr, size, prot, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
        std::perror("sim::machine: device memory");
        std::abort();
    }
    return static_cast<uint8_t*>(p);
}

int new_memfd(const char* name, uint32_t size)
{
    // The file starts empty, and ftruncate() extends it with zero bytes, so new device memory
    // reads as zero.
    int fd = memfd_create(name, MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, size) != 0) {
        std::perror("sim::machine: device memory");
        std::abort();
    }
    return fd;
}

// The ROM's bytes: the image, then 0xFF (erased flash) to the end. Written
// through a mapping of its own: the machine's mapping is read-only.
void fill_rom(const bar_region& r, std::span<const uint8_t> image)
{
    uint8_t* w = map_shared(r.memfd, r.size, PROT_READ | PROT_WRITE);
    // An image longer than the region is cut off. That can happen when a ROM is rewritten, since
    // the region keeps the size it was created with.
    const size_t n = std::min<size_t>(image.size(), r.size);
    if (n)
        std::memcpy(w, image.data(), n);
    std::memset(w + n, 0xFF, r.size - n);
    unmap_memory(w, r.size);
}

}  // namespace

// ---- configuration space ----

pci_function::pci_function(uint8_t bus, uint8_t devfn) : bus_(bus), devfn_(devfn)
{
    // Bits 0 to 10 of the command register, up to and including INTx disable, can be changed by
    // software.
    set_write_mask(PCI_COMMAND, 0x07FF);
    set_write_mask(PCI_CACHE_LINE_SIZE, 0xFF);
    set_write_mask(PCI_LATENCY_TIMER, 0xFF);
    set_write_mask(PCI_INTERRUPT_LINE, 0xFF);
}

// Puts the value together in little-endian order: bytes 0x34, 0x12 read as 0x1234. Bytes beyond
// the 256 of the space count as zero.
uint32_t pci_function::get(uint32_t reg, unsigned size) const
{
    uint32_t v = 0;
    for (unsigned i = 0; i < size && reg + i < 256; ++i)
        v |= uint32_t(config_[reg + i]) << (8 * i);
    return v;
}

// The device's side of the space: it ignores the write masks and does not call the owner. Accesses
// by software go through config_write().
void pci_function::set(uint32_t reg, uint32_t value, unsigned size)
{
    for (unsigned i = 0; i < size && reg + i < 256; ++i)
        config_[reg + i] = static_cast<uint8_t>(value >> (8 * i));
}

// A 1 bit in the mask is one that config_write() may change. The mask has no effect on set().
void pci_function::set_write_mask(uint32_t reg, uint32_t mask, unsigned size)
{
    for (unsigned i = 0; i < size && reg + i < 256; ++i)
        wmask_[reg + i] = static_cast<uint8_t>(mask >> (8 * i));
}

void pci_function::set_ids(uint16_t vendor, uint16_t device, uint32_t class_code, uint8_t revision)
{
    set(PCI_VENDOR_ID, vendor);
    set(PCI_DEVICE_ID, device);
    set(PCI_CLASS_REVISION, PCI_CLASS_REVISION_CLASS.make(class_code) | revision);
}

void pci_function::set_subsystem(uint16_t vendor, uint16_t device)
{
    set(PCI_SUBSYSTEM_VENDOR_ID, vendor);
    set(PCI_SUBSYSTEM_ID, device);
}

void pci_function::set_interrupt(uint8_t line, uint8_t pin)
{
    set(PCI_INTERRUPT_LINE, line);
    set(PCI_INTERRUPT_PIN, pin);
}

// Appends to the capability chain and returns the new offset, or 0 when the space is too small, in
// which case nothing has changed. The body leaves out the id and the next pointer.
uint8_t pci_function::add_capability(uint8_t id, std::span<const uint8_t> body)
{
    const uint8_t at = next_cap_;
    if (at + 2 + body.size() > 256)
        return 0;
    config_[PCI_CAP_LIST_ID.at(at).offset] = id;
    config_[PCI_CAP_LIST_NEXT.at(at).offset] = 0;
    std::copy(body.begin(), body.end(), config_ + at + 2);
    // The previous capability is linked to the new one; the first is linked from the header
    // instead.
    if (last_cap_)
        config_[PCI_CAP_LIST_NEXT.at(last_cap_).offset] = at;
    else
        set(PCI_CAPABILITY_LIST, at);
    last_cap_ = at;
    set(PCI_STATUS, get(PCI_STATUS) | PCI_STATUS_CAP_LIST.mask());
    // Capabilities start on four-byte boundaries because the low two bits of a pointer are
    // ignored. A 5-byte body at 0x40 ends at 0x47, and the next capability goes to 0x48.
    next_cap_ = static_cast<uint8_t>((at + 2 + body.size() + 3) & ~3u);
    return at;
}

namespace {
// Capability bytes after the id and next pointer.
constexpr uint32_t CAP_HEADER = 2;
// These sizes include the two header bytes, which the callers take off again to size the body.
constexpr uint32_t PM_CAP_SIZE = 8;
// The 64-bit layout without mask bits: 2 bytes of header, 2 of flags, 8 of address and 2 of data.
constexpr uint32_t MSI_CAP_SIZE = 14;
}  // namespace

uint8_t pci_function::add_pm_capability()
{
    uint8_t body[PM_CAP_SIZE - CAP_HEADER] = {};
    const uint8_t at = add_capability(PCI_CAP_ID_PM, body);
    if (at) {
        set(PCI_PM_PMC.at(at), PCI_PM_PMC_VERSION.make(3));   // no PME
        // Only the power state field can be written; the rest of the control register keeps its
        // value.
        set_write_mask(PCI_PM_CTRL.at(at), PCI_PM_CTRL_STATE.mask());
    }
    return at;
}

// The link status repeats the maximum speed and width, so the link looks fully trained from the
// start.
uint8_t pci_function::add_pcie_capability(uint8_t port_type, uint8_t max_link_speed, uint8_t max_width)
{
    uint8_t body[PCI_EXP_CAP_SIZE - CAP_HEADER] = {};
    const uint8_t at = add_capability(PCI_CAP_ID_EXP, body);
    // Offset 0 would send the writes below into the standard header.
    if (!at)
        return 0;
    set(PCI_EXP_FLAGS.at(at), PCI_EXP_FLAGS_VERS.make(2) | PCI_EXP_FLAGS_TYPE.make(port_type));
    // Role-based error reporting, 256-byte payloads.
    set(PCI_EXP_DEVCAP.at(at), PCI_EXP_DEVCAP_RBER.mask() | PCI_EXP_DEVCAP_PAYLOAD.make(1));
    set(PCI_EXP_LNKCAP.at(at), PCI_EXP_LNKCAP_SLS.make(max_link_speed) | PCI_EXP_LNKCAP_MLW.make(max_width));
    set(PCI_EXP_LNKSTA.at(at), PCI_EXP_LNKSTA_CLS.make(max_link_speed) | PCI_EXP_LNKSTA_NLW.make(max_width));
    // One bit for each supported speed: a maximum of 3 gives binary 111. The loop stops at 7
    // because the field has seven bits.
    uint32_t speeds = 0;
    for (unsigned s = 1; s <= max_link_speed && s < 8; ++s)
        speeds |= 1u << (s - 1);
    set(PCI_EXP_LNKCAP2.at(at), PCI_EXP_LNKCAP2_SLS.make(speeds));
    set(PCI_EXP_LNKCTL2.at(at), PCI_EXP_LNKCTL2_TLS.make(max_link_speed));
    for (reg16 control : {PCI_EXP_DEVCTL, PCI_EXP_LNKCTL, PCI_EXP_DEVCTL2, PCI_EXP_LNKCTL2})
        set_write_mask(control.at(at), 0xFFFF);
    return at;
}

uint8_t pci_function::add_msi_capability()
{
    uint8_t body[MSI_CAP_SIZE - CAP_HEADER] = {};
    const uint8_t at = add_capability(PCI_CAP_ID_MSI, body);
    if (!at)
        return 0;
    set(PCI_MSI_FLAGS.at(at), PCI_MSI_FLAGS_64BIT.mask());   // one vector
    // Software may turn MSI on and choose a message count. The 64-bit flag stays fixed, and
    // send_msi() relies on it to find the data register.
    set_write_mask(PCI_MSI_FLAGS.at(at), PCI_MSI_FLAGS_ENABLE.mask() | PCI_MSI_FLAGS_QSIZE.mask());
    // The low two bits stay zero, which keeps the message address aligned to four bytes.
    set_write_mask(PCI_MSI_ADDRESS_LO.at(at), 0xFFFFFFFC);
    set_write_mask(PCI_MSI_ADDRESS_HI.at(at), 0xFFFFFFFF);
    set_write_mask(PCI_MSI_DATA_64.at(at), 0xFFFF);
    return at;
}

uint8_t pci_function::capability(uint8_t id) const
{
    if (!PCI_STATUS_CAP_LIST.get(get(PCI_STATUS)))
        return 0;
    // A list may loop: no space holds more than 48 capabilities.
    uint8_t at = get(PCI_CAPABILITY_LIST) & ~3u;
    // The 192 bytes after the standard header, at four bytes each, give the 48. A pointer below
    // 0x40 ends the walk, and that includes the usual 0.
    for (int i = 0; i < 48 && at >= 0x40; ++i) {
        if (get(PCI_CAP_LIST_ID.at(at)) == id)
            return at;
        at = get(PCI_CAP_LIST_NEXT.at(at)) & ~3u;
    }
    return 0;
}

// The stored bytes are the answer unless a model owns the function; then the model gets them and
// decides what the software sees.
uint32_t pci_function::config_read(uint32_t reg, unsigned size)
{
    const uint32_t v = get(reg, size);
    return owner_ ? owner_->config_read(number_, reg, size, v) : v;
}

void pci_function::config_write(uint32_t reg, uint32_t value, unsigned size)
{
    for (unsigned i = 0; i < size && reg + i < 256; ++i) {
        const uint8_t b = static_cast<uint8_t>(value >> (8 * i));
        // Bits outside the mask keep their old value: a byte of 0xA6 with mask 0x0F, written with
        // 0x31, becomes 0xA1.
        config_[reg + i] = static_cast<uint8_t>((config_[reg + i] & ~wmask_[reg + i]) | (b & wmask_[reg + i]));
    }
    // Called after the bytes are stored, so the owner sees the new state, and with the value as it
    // was written.
    if (owner_)
        owner_->config_write(number_, reg, value, size);
}

// ---- regions behind BARs ----

uint64_t machine::impl::region_base(const bar_region& r) const
{
    // The address is decoded from the register on each call and not cached, so a region moves as
    // soon as software rewrites its BAR.
    const uint32_t reg = bar_reg(*r.fn, r.bar);
    const uint32_t lo = r.fn->get(reg, 4);
    switch (r.kind) {
    case bar_region::IO:
        return lo & ~BAR_IO_FLAGS;
    case bar_region::ROM:
        return lo & ROM_ADDRESS_MASK;
    default: {
        uint64_t base = lo & ~BAR_MEM_FLAGS;
        // A 64-bit BAR keeps the upper half of its address in the register after it.
        if (PCI_BASE_ADDRESS_MEM_TYPE.get(lo) == PCI_BASE_ADDRESS_MEM_TYPE_64)
            base |= uint64_t(r.fn->get(reg + 4, 4)) << 32;
        return base;
    }
    }
}

// Finds the memory, register or ROM region that holds the whole range; one that runs past the end
// of a region does not match. The offset is written only on a match.
bar_region* machine::impl::region_at(uint64_t phys, uint64_t len, uint64_t* offset) const
{
    for (auto& r : regions) {
        if (r->kind == bar_region::IO)
            continue;
        // A ROM answers only while its enable bit is set, whatever address the register holds.
        if (r->kind == bar_region::ROM && !PCI_ROM_ADDRESS_ENABLE.get(r->fn->get(bar_reg(*r->fn, 6), 4)))
            continue;
        const uint64_t base = region_base(*r);
        if (base == 0)
            continue;   // unassigned
        // Written with subtractions so that a large address or length cannot wrap. For a base of
        // 0x1000 and a size of 0x1000, address 0x1F00 leaves room for 0x100 bytes, and 0x101 is
        // refused.
        if (phys >= base && phys - base <= r->size && len <= r->size - (phys - base)) {
            *offset = phys - base;
            return r.get();
        }
    }
    return nullptr;
}

// Matches the first port of an access only; its width is not checked here. Callers hold the
// machine's lock.
bar_region* machine::impl::io_region_at(uint16_t port, uint16_t* offset) const
{
    for (auto& r : regions) {
        if (r->kind != bar_region::IO)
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
    // Works only for sizes that are powers of two, which round_size() provides. With next at
    // 0x5000 and a size of 0x4000, the result is 0x8000 and next moves to 0xC000.
    const uint32_t at = (next + size - 1) & ~(size - 1);
    next = at + size;
    return at;
}

void set_memory_bar(pci_function& f, int bar, uint32_t phys, uint32_t size, bool is64, bool prefetch)
{
    const uint32_t reg = bar_reg(f, bar);
    f.set(reg,
          phys | PCI_BASE_ADDRESS_MEM_TYPE.make(is64 ? PCI_BASE_ADDRESS_MEM_TYPE_64 : 0)
              | PCI_BASE_ADDRESS_MEM_PREFETCH.make(prefetch),
          4);
    // Makes sizing work: the address bits below the size cannot be written. After software writes
    // all ones, a 0x1000-byte BAR reads back 0xFFFFF000 plus its type flags, which gives away the
    // size.
    f.set_write_mask(reg, ~(size - 1) & ~BAR_MEM_FLAGS, 4);
    // The upper half takes the next BAR's register. It starts at 0 because addresses here are 32
    // bits wide, and is fully writable because the size is below 4 GB. BAR 5 has no register after
    // it.
    if (is64 && bar < 5) {
        f.set(reg + 4, 0, 4);
        f.set_write_mask(reg + 4, 0xFFFFFFFF, 4);
    }
}

}  // namespace

// Takes no lock; callers hold the machine's lock.
pci_function* machine::impl::function_at(uint32_t bus, uint32_t devfn)
{
    for (auto& f : functions)
        if (f.bus() == bus && f.devfn() == devfn)
            return &f;
    return nullptr;
}

pci_function& machine::impl::new_function(uint8_t bus, uint8_t devfn)
{
    std::lock_guard<std::mutex> l(lock);
    if (function_at(bus, devfn)) {
        std::fprintf(stderr, "sim::machine: PCI function %02x:%02x.%x is taken\n", bus, devfn >> 3, devfn & 7);
        std::abort();
    }
    // Regions and model records keep pointers to these objects, so the container must not move its
    // elements when it grows.
    return functions.emplace_back(bus, devfn);
}

pci_function& machine::add_pci_function(uint8_t bus, uint8_t devfn)
{
    std::lock_guard<std::mutex> l(impl_->lock);
    pci_function* f = impl_->function_at(bus, devfn);
    // An existing function without an owner is returned as it is, so asking twice is fine. One
    // that a model owns may not be changed from outside.
    if (f && f->owner_) {
        std::fprintf(stderr, "sim::machine: PCI function %02x:%02x.%x belongs to a model\n", bus, devfn >> 3,
                     devfn & 7);
        std::abort();
    }
    return f ? *f : impl_->functions.emplace_back(bus, devfn);
}

pci_function* machine::find_pci(uint8_t bus, uint8_t devfn)
{
    std::lock_guard<std::mutex> l(impl_->lock);
    return impl_->function_at(bus, devfn);
}

pci_function& machine::add_host_bridge(uint16_t vendor, uint16_t device)
{
    pci_function& f = add_pci_function(0, 0);
    // The constant holds class and subclass; the shift makes room for the programming interface
    // byte, so 0x0600 becomes 0x060000.
    f.set_ids(vendor, device, PCI_CLASS_BRIDGE_HOST << 8, 0);
    return f;
}

pci_function& machine::add_pci_bridge(uint8_t bus, uint8_t devfn, uint8_t secondary, uint8_t subordinate,
                                      uint8_t port_type)
{
    pci_function& f = add_pci_function(bus, devfn);
    f.set_ids(0x1002, 0x5A1F, PCI_CLASS_BRIDGE_PCI << 8, 0);
    // bar_reg() and PciApi() recognise a bridge by this header type.
    f.set(PCI_HEADER_TYPE, PCI_HEADER_TYPE_BRIDGE);
    f.set(PCI_PRIMARY_BUS, bus);
    f.set(PCI_SECONDARY_BUS, secondary);
    f.set(PCI_SUBORDINATE_BUS, subordinate);
    // Software that numbers the buses itself writes these registers, so they must accept its
    // values.
    for (reg8 r : {PCI_PRIMARY_BUS, PCI_SECONDARY_BUS, PCI_SUBORDINATE_BUS})
        f.set_write_mask(r, 0xFF);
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

uint32_t machine::impl::add_memory_bar(pci_function& f, int bar, uint32_t size, bool is64, bool prefetch,
                                      uint32_t phys)
{
    // At least a page, since the region is backed by a mapping of its own.
    size = round_size(size, PAGE);
    auto r = new_region(bar_region::MEMORY, &f, bar, size);
    r->memfd = new_memfd("velmor-bar", size);
    r->host = map_shared(r->memfd, size, PROT_READ | PROT_WRITE);
    std::lock_guard<std::mutex> l(lock);
    // An address of 0 asks for the next free place; a given one is used as it stands.
    if (!phys)
        phys = place(next_device_phys, size);
    set_memory_bar(f, bar, phys, size, is64, prefetch);
    regions.push_back(std::move(r));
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
    // The entry is filled in before the count is published with release order, so a reader that
    // loads the count with acquire order never sees a half-written entry.
    traps[n] = trap_range{reinterpret_cast<uintptr_t>(p), size, ops};
    trap_count.store(n + 1, std::memory_order_release);
    return static_cast<uint8_t*>(p);
}
}  // namespace

uint32_t machine::impl::add_mmio_bar(pci_function& f, int bar, uint32_t size, mmio_ops ops, bool is64,
                                    uint32_t phys)
{
    size = round_size(size, PAGE);
    auto r = new_region(bar_region::MMIO, &f, bar, size);
    // On the heap because the trap table keeps the bare pointer: it must stay the same when the
    // region moves into the list, and stay valid as long as the range is trapped.
    r->ops = std::make_unique<mmio_ops>(std::move(ops));
    std::lock_guard<std::mutex> l(lock);
    // Called under the machine's lock, since reserve_trap() reads the count and stores it again as
    // two separate steps.
    r->host = reserve_trap(size, r->ops.get());
    if (!phys)
        phys = place(next_device_phys, size);
    // Never marked prefetchable: reading a device register can have side effects.
    set_memory_bar(f, bar, phys, size, is64, false);
    regions.push_back(std::move(r));
    return phys;
}

uint16_t machine::impl::add_io_bar(pci_function& f, int bar, uint16_t size, mmio_ops ops, uint16_t port)
{
    // At least 4 ports, because the low two bits of an I/O BAR are flags and cannot hold address
    // bits.
    size = static_cast<uint16_t>(round_size(size, 4));
    auto r = new_region(bar_region::IO, &f, bar, size);
    r->ops = std::make_unique<mmio_ops>(std::move(ops));
    std::lock_guard<std::mutex> l(lock);
    if (!port) {
        // place() works on a 32-bit cursor, so the 16-bit one is copied out and back.
        uint32_t next = next_port;
        port = static_cast<uint16_t>(place(next, size));
        next_port = static_cast<uint16_t>(next);
    }
    const uint32_t reg = bar_reg(f, bar);
    f.set(reg, port | PCI_BASE_ADDRESS_SPACE_IO.mask(), 4);
    f.set_write_mask(reg, ~uint32_t(size - 1) & ~BAR_IO_FLAGS, 4);
    regions.push_back(std::move(r));
    return port;
}

uint32_t machine::impl::set_option_rom(pci_function& f, std::span<const uint8_t> image, uint32_t phys)
{
    // An empty image still gets a ROM of the minimum size, filled with 0xFF.
    const uint32_t size = round_size(std::max<size_t>(image.size(), 1), std::max(MIN_ROM_SIZE, PAGE));
    auto r = new_region(bar_region::ROM, &f, 6, size);
    r->memfd = new_memfd("velmor-rom", size);
    fill_rom(*r, image);
    r->host = map_shared(r->memfd, size, PROT_READ);   // a ROM: stores crash
    std::lock_guard<std::mutex> l(lock);
    if (!phys)
        phys = place(next_device_phys, size);
    const uint32_t reg = bar_reg(f, 6);
    // The enable bit starts clear, so region_at() passes over the ROM until software sets it.
    f.set(reg, phys, 4);
    f.set_write_mask(reg, (~(size - 1) & ROM_ADDRESS_MASK) | PCI_ROM_ADDRESS_ENABLE.mask(), 4);
    regions.push_back(std::move(r));
    return phys;
}

bool machine::impl::rewrite_rom(const pci_function& f, std::span<const uint8_t> image)
{
    bar_region* rom = nullptr;
    {
        // The lock covers only the search; the bytes are written after it is released.
        std::lock_guard<std::mutex> l(lock);
        for (auto& r : regions)
            if (r->fn == &f && r->kind == bar_region::ROM)
                rom = r.get();
    }
    if (!rom)
        return false;
    // Writes to the same memfd, so mappings that already exist show the new image without being
    // replaced.
    fill_rom(*rom, image);
    return true;
}

// Only device memory and ROMs have bytes to hand out. Register and port BARs give an empty span,
// as does a BAR that was never added.
std::span<uint8_t> machine::impl::bar_bytes(const pci_function& f, int bar) const
{
    std::lock_guard<std::mutex> l(lock);
    for (auto& r : regions)
        if (r->fn == &f && r->bar == bar && (r->kind == bar_region::MEMORY || r->kind == bar_region::ROM))
            return {r->host, r->size};
    return {};
}

uint8_t* machine::bar_memory(pci_function& f, int bar) const
{
    // Null when the BAR has no memory behind it, since an empty span has no data pointer.
    return impl_->bar_bytes(f, bar).data();
}

void machine::fail_pci_reads(bool fail)
{
    std::lock_guard<std::mutex> l(impl_->lock);
    impl_->fail_pci = fail;
}

void machine::fail_pci_read(uint32_t nth, uint32_t count)
{
    std::lock_guard<std::mutex> l(impl_->lock);
    // Armed here and used up in config_target(), which asks next_fails() once for each
    // configuration read.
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
    // Only PciApi() looks at this flag; configuration reads and writes go on working.
    impl_->pci_unavailable = unavailable;
}

}  // namespace sim

namespace {

using sim::live;

// The function at bus/devfn; NULL when absent or (for reads) when reads fail.
sim::pci_function* config_target(uint32_t bus, uint32_t devfn, bool read)
{
    // The lock covers only the lookup. It must be free again before a model is called, because a
    // model takes its own lock first and then the machine's; the other way round could deadlock.
    auto* m = live();
    if (!m || bus > 255 || devfn > 255)
        return nullptr;
    std::lock_guard<std::mutex> l(m->lock);
    // next_fails() comes first so that it is asked on each read, even while fail_pci makes them
    // all fail.
    if (read && (m->pci_read_faults.next_fails() || m->fail_pci))
        return nullptr;
    return m->function_at(bus, devfn);
}

uint32_t config_read(uint32_t bus, uint32_t devfn, uint32_t reg, unsigned size)
{
    const uint32_t ones = size == 4 ? 0xFFFFFFFFu : (1u << (8 * size)) - 1;
    sim::pci_function* f = config_target(bus, devfn, true);
    // The whole access must lie inside the 256 bytes: a four-byte read may start at 252 at the
    // latest. An absent function, a failed read and a bad register look the same to the caller.
    if (!f || reg > 256 - size)
        return ones;
    // Cuts a model's answer to the width of the access.
    const uint32_t value = f->config_read(reg, size) & ones;
    sim::after_device_access();
    return value;
}

// Returns 0 on success and all ones when the function is absent or the register is out of range.
uint32_t config_write(uint32_t bus, uint32_t devfn, uint32_t reg, uint32_t value, unsigned size)
{
    sim::pci_function* f = config_target(bus, devfn, false);
    if (!f || reg > 256 - size)
        return 0xFFFFFFFFu;
    f->config_write(reg, value, size);
    sim::after_device_access();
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
        // Only the ops pointer is fetched under the lock; the model is called after it is
        // released, in keeping with the lock order.
        std::lock_guard<std::mutex> l(m->lock);
        sim::bar_region* r = m->io_region_at(port, &off);
        if (r)
            ops = r->ops.get();
    }
    // Ports that no BAR claims read as all ones.
    if (!ops)
        return ones;
    const uint32_t value = ops->read(off, size) & ones;
    sim::after_device_access();
    return value;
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
    // A write to a port that no BAR claims is dropped.
    if (ops) {
        ops->write(off, value, size);
        sim::after_device_access();
    }
}

}  // namespace

extern "C" {

uint32_t CORE_API PciApi(uint32_t function)
{
    // Function 1 asks for the number of the last bus; other functions are answered with all ones.
    auto* m = live();
    if (!m || function != 1)
        return 0xFFFFFFFFu;
    std::lock_guard<std::mutex> l(m->lock);
    if (m->pci_unavailable)
        return 0xFFFFFFFFu;
    // A bridge counts with the highest bus behind it, even if no function sits there: functions on
    // buses 0 and 1 and a bridge with subordinate bus 3 give 3.
    uint32_t last = 0;
    for (auto& f : m->functions) {
        last = std::max<uint32_t>(last, f.bus());
        if (PCI_HEADER_TYPE_LAYOUT.get(f.get(PCI_HEADER_TYPE)) == PCI_HEADER_TYPE_BRIDGE)
            last = std::max<uint32_t>(last, f.get(PCI_SUBORDINATE_BUS));
    }
    return last;
}

// The cast keeps a failed read recognisable: all ones become 0xFF here and 0xFFFF in the 16-bit
// read.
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
// The value comes first and the port second, as in the Linux functions of these names;
// port_write() takes them the other way round.
void outb(uint8_t value, uint16_t port) { port_write(port, value, 1); }
void outw(uint16_t value, uint16_t port) { port_write(port, value, 2); }
void outl(uint32_t value, uint16_t port) { port_write(port, value, 4); }

}  // extern "C"
