/*
 * Finds one vendor's display functions on the PCI bus, records them on pci_device_list, and serves
 * later lookups, BAR mappings and bus-master changes from those records. pci_enumerate walks buses
 * and slots, pci_scan_slot filters and allocates, and pci_setup_device reads class, interrupt, BAR
 * and ROM data according to the header type. The pci_get_device_by_* lookups and
 * pci_find_listed_device find nothing until that scan has run. The list holds display functions
 * only, so pci_upstream_bridge searches configuration space itself and builds a temporary record
 * for the link-speed query.
 */
#include "host/pci.h"

#include "host/lib/errno.h"
#include "host/lib/heap.h"
#include "host/lib/list.h"
#include "host/lib/string.h"
#include "host/log.h"
#include "host/memory.h"
#include "host/time.h"
#include "platform/core.h"

// An empty circular list: the head points at itself, and walks stop when they come back to it.
constinit list_links pci_device_list = {&pci_device_list, &pci_device_list};

namespace {

constexpr uint32_t PCI_API_LAST_BUS = 1;
constexpr uint32_t PCI_API_FAILED = 0xFFFFFFFFu;
constexpr uint32_t SLOT_FUNCTIONS = 8;
constexpr uint32_t DEVFN_LIMIT = 256;

// Vendor/device words that mean "no function here", and the retry answer of a
// function that is not ready yet.
constexpr uint32_t absent_ids[] = {0x0000FFFFu, 0xFFFF0000u, 0x00000000u, 0xFFFFFFFFu};
constexpr uint32_t CONFIG_RETRY = 0xFFFF0001u;
constexpr uint32_t RETRY_FIRST_MS = 10;
constexpr uint32_t RETRY_LAST_MS = 5120;

constexpr uint32_t BAR_IO_MASK = 0xFFFC;   // 16-bit ports
constexpr uint32_t BAR_IO_FLAG_BITS = PCI_BASE_ADDRESS_IO_FLAGS.mask();
constexpr uint32_t BAR_MEM_FLAG_BITS = PCI_BASE_ADDRESS_MEM_FLAGS.mask();
constexpr uint32_t BAR_MEM_MASK = ~BAR_MEM_FLAG_BITS;
constexpr uint32_t ROM_ADDRESS_MASK = PCI_ROM_ADDRESS_BASE.mask();
// The enable bit stays 0 in the pattern, so sizing the ROM does not switch on its address
// decoding.
constexpr uint32_t ROM_SIZING_PATTERN = ~PCI_ROM_ADDRESS_ENABLE.mask();

// Bounds the walk so that a looped chain still ends: 0x40 to 0xFF has room for 192 / 4 = 48
// dword-aligned entries.
constexpr int CAPABILITY_TTL = 48;
constexpr uint8_t CAPABILITY_LIST_START = 0x40;
constexpr uint8_t CAPABILITY_END = 0xFF;

uint32_t vendor_of(uint32_t id)
{
    return id & 0xFFFF;
}

uint32_t device_of(uint32_t id)
{
    return id >> 16;
}

bool id_is_absent(uint32_t id)
{
    for (uint32_t a : absent_ids)
        if (id == a)
            return true;
    return false;
}

// Reads the vendor/device word, waiting out a function that asks for a retry
// with doubling sleeps; one that never answers counts as absent.
uint32_t read_function_id(uint32_t bus, uint32_t devfn)
{
    // The vendor and device words in one read.
    const reg32 ids{PCI_VENDOR_ID.offset};
    uint32_t id = pci_config_read(bus, devfn, ids);
    // Sleeps 10, 20, 40 ms and so on up to 5120 ms, ten waits or about 10.2 seconds in all, before
    // giving up.
    for (uint32_t wait = RETRY_FIRST_MS; id == CONFIG_RETRY; wait *= 2) {
        sleep_ms(wait);
        id = pci_config_read(bus, devfn, ids);
        if (id == CONFIG_RETRY && wait == RETRY_LAST_MS) {
            // The one PCI domain is 0.
            print_log("<4>Device %04x:%02x:%02x.%d not responding\n", 0u, bus, devfn >> 3, devfn & 7);
            return 0xFFFFFFFFu;
        }
    }
    return id;
}

// The size of an address range from the bits a sizing write left writable:
// the lowest of them. A BAR whose saved value is its own mask and does not
// decode all the writable bits is no BAR (0).
uint64_t bar_size(uint64_t base, uint64_t maxbase, uint64_t mask)
{
    // Example: a read-back of 0xF000000C under mask 0xFFFFFFF0 leaves 0xF0000000, whose lowest set
    // bit is 0x10000000, a 256 MiB range. No writable bit at all means the BAR is not implemented.
    uint64_t size = maxbase & mask;
    if (!size)
        return 0;
    size &= ~(size - 1);
    // An unchanged value is accepted only if its ones reach the top of the mask. 0xF0000000
    // passes, since a range may really sit there; 0x0000F000 under a 32-bit mask does not.
    if (base == maxbase && ((base | (size - 1)) & mask) != mask)
        return 0;
    return size;
}

struct sized_register {
    uint32_t saved;
    uint32_t mask;
};

// Writes the pattern, reads back which bits stuck, then restores the old value. Between the two
// writes the register holds a false address, so nothing may use the device's range until this
// returns.
sized_register size_register(const pci_device* dev, reg32 reg, uint32_t pattern)
{
    sized_register r;
    r.saved = pci_config_read(dev, reg);
    pci_config_write(dev, reg, pattern);
    r.mask = pci_config_read(dev, reg);
    pci_config_write(dev, reg, r.saved);
    return r;
}

void set_range(pci_resource& res, uint64_t start, uint64_t size, uint32_t flags)
{
    // The end is inclusive, so callers pass a nonzero size; with size 0 the end would fall below
    // the start.
    res.start = static_cast<uint32_t>(start);
    res.end = static_cast<uint32_t>(start + size - 1);
    res.flags = flags;
}

// Sizes BAR i; returns how many BAR registers it used (2 for a 64-bit BAR).
int size_one_bar(pci_device* dev, int i)
{
    const reg32 reg = PCI_BASE_ADDRESS[static_cast<uint32_t>(i)];
    sized_register r = size_register(dev, reg, 0xFFFFFFFFu);
    // All zeros is an unimplemented register and all ones is no usable answer. The resource entry
    // stays as it was and the walk moves on by one register.
    if (r.mask == 0 || r.mask == 0xFFFFFFFFu)
        return 1;
    // All ones is not a real address. Taking it as 0 also keeps its set low bits from being read
    // as I/O and type flags below.
    if (r.saved == 0xFFFFFFFFu)
        r.saved = 0;
    pci_resource& res = dev->resource[i];

    // The type bits come from the saved value. For I/O, a mask of 0xFFFFFF01 leaves 0xFF00 under
    // BAR_IO_MASK, which gives 0x100 ports.
    if (PCI_BASE_ADDRESS_SPACE_IO.get(r.saved)) {
        const uint64_t size = bar_size(r.saved, r.mask, BAR_IO_MASK);
        if (size)
            set_range(res, r.saved & ~BAR_IO_FLAG_BITS, size, IORESOURCE_IO | (r.saved & BAR_IO_FLAG_BITS));
        return 1;
    }

    const uint32_t flags = IORESOURCE_MEM
                           | (PCI_BASE_ADDRESS_MEM_PREFETCH.get(r.saved) ? uint32_t(IORESOURCE_PREFETCH) : 0u)
                           | (r.saved & BAR_MEM_FLAG_BITS);
    if (PCI_BASE_ADDRESS_MEM_TYPE.get(r.saved) != PCI_BASE_ADDRESS_MEM_TYPE_64) {
        const uint64_t size = bar_size(r.saved, r.mask, BAR_MEM_MASK);
        if (size)
            set_range(res, r.saved & ~BAR_MEM_FLAG_BITS, size, flags);
        return 1;
    }

    // 64-bit BAR: the next register holds the upper half.
    const sized_register hi = size_register(dev, PCI_BASE_ADDRESS[static_cast<uint32_t>(i) + 1], 0xFFFFFFFFu);
    // Both halves are joined before sizing because a range of 4 GiB or more has its lowest
    // writable bit in the upper register. Masks of 1 over 0x0000000C, for instance, give a size of
    // 0x100000000.
    const uint64_t base = (uint64_t(hi.saved) << 32) | r.saved;
    const uint64_t maxbase = (uint64_t(hi.mask) << 32) | r.mask;
    const uint64_t size = bar_size(base, maxbase, ~uint64_t(BAR_MEM_FLAG_BITS));
    // pci_resource has 32-bit bounds, so a range too large for them, or one based above 4 GiB, is
    // cleared instead of being stored truncated.
    if (size > 0xFFFFFFFFull) {
        print_log("<3>PCI: Unable to handle 64-bit BAR for device %s\n", pci_name(dev));
        res = {};
    } else if (hi.saved) {
        print_log("<3>PCI: BAR %d of %s lies above 4G, ignored\n", i, pci_name(dev));
        res = {};
    } else if (size) {
        set_range(res, r.saved & ~BAR_MEM_FLAG_BITS, size, flags);
    }
    // Two registers are used up even when the range was rejected; otherwise the upper half would
    // be sized as a BAR of its own.
    return 2;
}

void size_rom(pci_device* dev, uint32_t rom_reg)
{
    dev->rom_base_reg = static_cast<uint8_t>(rom_reg);
    const sized_register r = size_register(dev, reg32{rom_reg}, ROM_SIZING_PATTERN);
    const uint64_t size = bar_size(r.saved, r.mask, ROM_ADDRESS_MASK);
    // Bit 0 of the register is the ROM enable and has the same value as IORESOURCE_ROM_ENABLE, so
    // it is copied straight into the flags.
    if (size)
        set_range(dev->resource[PCI_ROM_RESOURCE], r.saved & ROM_ADDRESS_MASK, size,
                  IORESOURCE_ROM | (r.saved & IORESOURCE_ROM_ENABLE));
}

// The legacy ranges of an IDE controller in compatibility mode.
void set_ide_legacy_ranges(pci_device* dev)
{
    const uint32_t prog_if = dev->class_code & 0xFF;
    constexpr uint32_t fixed_io = IORESOURCE_IO | IORESOURCE_PCI_FIXED;
    if (!(prog_if & 0x1)) {
        dev->resource[0] = {0x1F0, 0x1F7, fixed_io};
        dev->resource[1] = {0x3F6, 0x3F6, fixed_io};
    }
    if (!(prog_if & 0x4)) {
        dev->resource[2] = {0x170, 0x177, fixed_io};
        dev->resource[3] = {0x376, 0x376, fixed_io};
    }
}

// Returns the first match after from, or from the list's start when from is null, so passing the
// previous result steps through all matches. A non-null from must be the dev of a node linked on
// pci_device_list: container_of relies on it, and the walk ends only at the list head.
template <typename Match>
pci_device* find_device(pci_device* from, Match match)
{
    list_links* pos = from ? container_of(from, pci_device_node, dev)->links.next : pci_device_list.next;
    for (; pos != &pci_device_list; pos = pos->next) {
        pci_device* dev = &container_of(pos, pci_device_node, links)->dev;
        if (match(*dev))
            return dev;
    }
    return nullptr;
}

bool id_matches(const pci_device_id& id, const pci_device& dev)
{
    return (id.vendor == PCI_ANY_ID || id.vendor == dev.vendor) && (id.device == PCI_ANY_ID || id.device == dev.device)
           && (id.subvendor == PCI_ANY_ID || id.subvendor == dev.subsystem_vendor)
           && (id.subdevice == PCI_ANY_ID || id.subdevice == dev.subsystem_device)
           && ((id.class_code ^ dev.class_code) & id.class_mask) == 0;
}

}  // namespace

const char* pci_name(const pci_device* dev)
{
    return dev->name ? dev->name : dev->alt_name;
}

// A negative result from a slot ends the scan at once, and functions recorded before it stay
// listed. The list is not emptied first, so a second call would record the same functions again.
int pci_enumerate()
{
    const uint32_t api = PciApi(PCI_API_LAST_BUS);
    if (api == PCI_API_FAILED)
        return -ENODEV;
    // The low byte of the answer is the number of the last bus, which is itself scanned.
    const uint32_t last_bus = api & 0xFF;
    for (uint32_t bus = 0; bus <= last_bus; ++bus) {
        for (uint32_t devfn = 0; devfn < DEVFN_LIMIT; devfn += SLOT_FUNCTIONS) {
            const int kept = pci_scan_slot(bus, devfn);
            if (kept < 0)
                return kept;
        }
    }

    for (list_links* pos = pci_device_list.next; pos != &pci_device_list; pos = pos->next) {
        const pci_device& dev = container_of(pos, pci_device_node, links)->dev;
        print_log("PCI device %x:%x bus:%x devfn:%x\n", dev.vendor, dev.device, dev.busnr, dev.devfn);
    }
    return 0;
}

bool pci_is_vazodu_display(uint32_t id, uint32_t bus, uint32_t devfn)
{
    // The vendor is checked first, so the class register is read only for functions of the right
    // vendor.
    return vendor_of(id) == VAZODU_PCI_VENDOR_ID && pci_config_read(bus, devfn, PCI_CLASS_DEVICE) == PCI_BASE_CLASS_DISPLAY;
}

// Expects devfn to be that of function 0, a multiple of 8. Returning -ENOMEM leaves the functions
// already kept in this slot on the list.
int pci_scan_slot(uint32_t bus, uint32_t devfn)
{
    int kept = 0;
    for (uint32_t fn = 0; fn < SLOT_FUNCTIONS; ++fn) {
        const uint32_t f_devfn = devfn + fn;
        const uint32_t id = read_function_id(bus, f_devfn);
        if (id_is_absent(id) || !pci_is_vazodu_display(id, bus, f_devfn)) {
            // Without function 0 the slot has no other functions to trust.
            if (fn == 0)
                break;
            continue;
        }
        const uint8_t header = pci_config_read(bus, f_devfn, PCI_HEADER_TYPE);
        // Bit 7 of the header type tells whether functions 1 to 7 need probing; it is stripped
        // from hdr_type, which is compared with plain layout values later.
        const bool multifunction = PCI_HEADER_TYPE_MULTIFUNCTION.get(header);
        // The function is one this driver drives: losing it to a short heap
        // must stop the start-up as such, not later as "no device".
        auto* node = kzalloc_record<pci_device_node>();
        if (!node)
            return -ENOMEM;
        {
            pci_device& dev = node->dev;
            // The list runs through node->links; this inner link is separate and only points to
            // itself.
            list_init(&dev.links);
            // Bus, devfn and hdr_type must be set before pci_setup_device, which addresses the
            // device with the first two and switches on the third.
            dev.busnr = bus;
            dev.devfn = f_devfn;
            dev.hdr_type = static_cast<uint8_t>(PCI_HEADER_TYPE_LAYOUT.get(header));
            dev.vendor = static_cast<uint16_t>(vendor_of(id));
            dev.device = static_cast<uint16_t>(device_of(id));
            if (multifunction || fn > 0)
                dev.flags |= PCI_DEV_MULTIFUNCTION;
            // The node joins the list only once it is filled in. An unknown header type frees it
            // and the scan goes on with the next function.
            if (pci_setup_device(&dev) == 0) {
                list_add(&node->links, &pci_device_list);
                ++kept;
            } else {
                kfree(node);
            }
        }
        // A single-function device may answer to all eight function numbers, so probing on could
        // record it several times.
        if (fn == 0 && !multifunction)
            break;
    }
    return kept;
}

// Returns -EINVAL only for an unknown header type. The record is expected to be zeroed, since
// fields a header layout lacks are left untouched.
int pci_setup_device(pci_device* dev)
{
    const uint32_t class_rev = pci_config_read(dev, PCI_CLASS_REVISION);
    dev->class_code = PCI_CLASS_REVISION_CLASS.get(class_rev);
    dev->revision = static_cast<uint8_t>(class_rev);
    // The register holds a 24-bit class above an 8-bit revision. 0x03000012 gives class_code
    // 0x030000, revision 0x12 and class_id 0x0300, the form the class constants are compared in.
    const uint32_t class_id = class_rev >> 16;

    bool mismatch = false;
    switch (dev->hdr_type) {
    case PCI_HEADER_TYPE_NORMAL:
        if (class_id == PCI_CLASS_BRIDGE_PCI) {
            mismatch = true;
            break;
        }
        pci_read_interrupt(dev);
        pci_size_bars(dev, 6, PCI_ROM_ADDRESS.offset);
        dev->subsystem_vendor = pci_config_read(dev, PCI_SUBSYSTEM_VENDOR_ID);
        dev->subsystem_device = pci_config_read(dev, PCI_SUBSYSTEM_ID);
        if (class_id == PCI_CLASS_STORAGE_IDE)
            set_ide_legacy_ranges(dev);
        break;
    case PCI_HEADER_TYPE_BRIDGE:
        if (class_id != PCI_CLASS_BRIDGE_PCI) {
            mismatch = true;
            break;
        }
        pci_read_interrupt(dev);
        // Programming interface 1 marks a bridge that also forwards addresses outside its own
        // windows.
        if ((dev->class_code & 0xFF) == 1)
            dev->flags |= PCI_DEV_TRANSPARENT;
        pci_size_bars(dev, 2, PCI_ROM_ADDRESS1.offset);
        break;
    case PCI_HEADER_TYPE_CARDBUS:
        if (class_id != PCI_CLASS_BRIDGE_CARDBUS) {
            mismatch = true;
            break;
        }
        pci_read_interrupt(dev);
        // This layout has one BAR; the 0 means that there is no ROM register to size.
        pci_size_bars(dev, 1, 0);
        dev->subsystem_vendor = pci_config_read(dev, PCI_CB_SUBSYSTEM_VENDOR_ID);
        dev->subsystem_device = pci_config_read(dev, PCI_CB_SUBSYSTEM_ID);
        break;
    default:
        print_log("<3>PCI: device %s has unknown header type %02x, ignoring.\n", pci_name(dev), dev->hdr_type);
        return -EINVAL;
    }
    // The function is still kept, but with class 0 and without interrupt, BAR or subsystem data,
    // because the switch left before reading them.
    if (mismatch) {
        print_log("<3>PCI: %s: class %x doesn't match header type %02x. Ignoring class.\n", pci_name(dev), class_id,
                  dev->hdr_type);
        dev->class_code = 0;
    }
    return 0;
}

void pci_read_interrupt(pci_device* dev)
{
    dev->pin = pci_config_read(dev, PCI_INTERRUPT_PIN);
    // The line register means nothing for a function without an interrupt pin, so irq is then 0.
    dev->irq = dev->pin ? pci_config_read(dev, PCI_INTERRUPT_LINE) : 0;
}

void pci_size_bars(pci_device* dev, int count, uint32_t rom_reg)
{
    // A 64-bit BAR at index 0 takes registers 0 and 1, so the next one sized is 2 and resource[1]
    // stays empty.
    for (int i = 0; i < count;)
        i += size_one_bar(dev, i);
    if (rom_reg)
        size_rom(dev, rom_reg);
}

// Devices are the outer loop, so the first listed device that matches wins, and table order
// decides only between entries for that device. The caller gets the table entry, and dest a copy
// that does not follow later changes to the listed record.
const pci_device_id* pci_find_listed_device(pci_device_node* dest, const pci_device_id* table)
{
    for (list_links* pos = pci_device_list.next; pos != &pci_device_list; pos = pos->next) {
        const pci_device& dev = container_of(pos, pci_device_node, links)->dev;
        for (const pci_device_id* id = table; id->vendor; ++id) {
            if (!id_matches(*id, dev))
                continue;
            dest->dev = dev;
            // The copied links would still point into the other record's neighbours, so both are
            // reset to stand alone.
            list_init(&dest->links);
            list_init(&dest->dev.links);
            return id;
        }
    }
    return nullptr;
}

pci_device* pci_get_device_by_id(uint32_t vendor, uint32_t device, pci_device* from)
{
    return find_device(from, [&](const pci_device& d) {
        return (vendor == PCI_ANY_ID || d.vendor == vendor) && (device == PCI_ANY_ID || d.device == device);
    });
}

pci_device* pci_get_device_by_slot(uint32_t bus, uint32_t devfn)
{
    return find_device(nullptr, [&](const pci_device& d) { return d.busnr == bus && d.devfn == devfn; });
}

pci_device* pci_get_device_by_class(uint32_t class_code, pci_device* from)
{
    // Compares all 24 bits, programming interface included: 0x030000 does not find 0x030200.
    return find_device(from, [&](const pci_device& d) { return d.class_code == class_code; });
}

// Returns the capability's configuration offset, or 0 if there is none. It uses busnr, devfn and
// hdr_type, since the register holding the first pointer depends on the header layout.
int pci_lookup_capability(pci_device* dev, int cap)
{
    const uint16_t status = pci_config_read(dev, PCI_STATUS);
    if (!PCI_STATUS_CAP_LIST.get(status))
        return 0;
    reg8 list_reg;
    switch (dev->hdr_type) {
    case PCI_HEADER_TYPE_NORMAL:
    case PCI_HEADER_TYPE_BRIDGE:
        list_reg = PCI_CAPABILITY_LIST;
        break;
    case PCI_HEADER_TYPE_CARDBUS:
        list_reg = PCI_CB_CAPABILITY_LIST;
        break;
    default:
        return 0;
    }
    uint8_t pos = pci_config_read(dev, list_reg);
    for (int ttl = CAPABILITY_TTL; ttl > 0; --ttl) {
        // Pointers below 0x40 lead into the standard header; 0 is the normal end of the chain.
        if (pos < CAPABILITY_LIST_START)
            return 0;
        // The low two bits of a pointer are not part of the address. An entry word of 0x5005 then
        // means id 0x05 with the next entry at 0x50.
        pos &= ~3;
        const uint16_t entry = pci_config_read(dev, reg16{pos});   // the id, then the next pointer
        const uint8_t id = entry & 0xFF;
        if (id == CAPABILITY_END)
            return 0;
        if (id == cap)
            return pos;
        pos = static_cast<uint8_t>(entry >> 8);
    }
    return 0;
}

void pci_change_bus_master(pci_device* dev, bool enable)
{
    const uint16_t old = pci_config_read(dev, PCI_COMMAND);
    const auto cmd = static_cast<uint16_t>(PCI_COMMAND_MASTER.set(old, enable));
    if (cmd != old) {
        print_log("%s bus mastering\n", enable ? "enabling" : "disabling");
        pci_config_write(dev, PCI_COMMAND, cmd);
    }
    // The flag is updated even when the command register already had the wanted value, so it also
    // records a state set before this call.
    if (enable)
        dev->flags |= PCI_DEV_BUS_MASTER;
    else
        dev->flags &= ~PCI_DEV_BUS_MASTER;
}

void pci_enable_bus_master(pci_device* dev)
{
    pci_change_bus_master(dev, true);
}

void pci_disable_bus_master(pci_device* dev)
{
    pci_change_bus_master(dev, false);
}

// Shifts ports above the 16-bit range so that a cookie differs from a null pointer: port 0xE000
// becomes 0x1E000. Larger port numbers give 0.
uint32_t pci_io_cookie(uint32_t port)
{
    constexpr uint32_t IO_COOKIE_BASE = 0x10000;
    return port < IO_COOKIE_BASE ? port + IO_COOKIE_BASE : 0;
}

// Returns null for a bad index, an unassigned range (start 0) or one that is neither I/O nor
// memory. A max_length of 0 maps the whole range, and I/O ranges ignore it. The ROM entry maps as
// well, because IORESOURCE_ROM contains the IORESOURCE_MEM bit.
void* pci_map_bar(pci_device* dev, int index, uint32_t max_length)
{
    if (index < 0 || index >= PCI_NUM_RESOURCES)
        return nullptr;
    const pci_resource& res = dev->resource[index];
    if (!res.start)
        return nullptr;
    // Computed in 64 bits because end may be 0xFFFFFFFF, where adding 1 would wrap. 0xE0000000 to
    // 0xEFFFFFFF gives 0x10000000.
    uint64_t length = uint64_t(res.end) + 1 - res.start;
    if (length == 0 || res.end < res.start)
        return nullptr;
    if (max_length && max_length < length)
        length = max_length;
    if (res.flags & IORESOURCE_IO)
        return reinterpret_cast<void*>(static_cast<uintptr_t>(pci_io_cookie(res.start)));
    if ((res.flags & IORESOURCE_MEM) && length <= 0xFFFFFFFFull)
        return map_io_uncached(res.start, static_cast<uint32_t>(length));
    return nullptr;
}

void pci_unmap_bar(pci_device* dev, void* address)
{
    constexpr uintptr_t LAST_COOKIE = 0x3FFFF;
    // Cookies from pci_io_cookie end at 0x1FFFF and have no mapping behind them, so they and null
    // are skipped.
    if (reinterpret_cast<uintptr_t>(address) > LAST_COOKIE)
        unmap_io(address);
}

int pci_upstream_bridge(const pci_device* dev, pci_device* bridge)
{
    constexpr uint32_t NO_DEVICE = 0xFFFF;
    constexpr uint32_t DEVFNS = 256;
    const uint32_t api = PciApi(PCI_API_LAST_BUS);
    // Bus 0 is the root, with no bridge above it.
    if (dev->busnr == 0 || api == PCI_API_FAILED)
        return -ENODEV;
    const uint32_t last_bus = api & 0xFF;
    for (uint32_t bus = 0; bus <= last_bus; bus++) {
        for (uint32_t devfn = 0; devfn < DEVFNS; devfn++) {
            if (pci_config_read(bus, devfn, PCI_VENDOR_ID) == NO_DEVICE) {
                // With the loop's own increment this lands on the next slot: devfn 8 becomes 15,
                // then 16.
                if ((devfn & 7) == 0)
                    devfn += 7;   // no function 0: no slot
                continue;
            }
            if (PCI_HEADER_TYPE_LAYOUT.get(pci_config_read(bus, devfn, PCI_HEADER_TYPE)) != PCI_HEADER_TYPE_BRIDGE
                || pci_config_read(bus, devfn, PCI_SECONDARY_BUS) != dev->busnr)
                continue;
            *bridge = pci_device{};
            bridge->busnr = bus;
            bridge->devfn = devfn;
            // pci_lookup_capability needs this to pick the right list register. On failure *bridge
            // is left unwritten.
            bridge->hdr_type = PCI_HEADER_TYPE_BRIDGE;
            return 0;
        }
    }
    return -ENODEV;
}

uint8_t pcie_bus_max_link_speed(const pci_device* dev)
{
    constexpr uint8_t SPEED_CODES[] = {0, 0x14, 0x15, 0x16};   // by link-capability speed 1..3
    pci_device bridge;
    if (pci_upstream_bridge(dev, &bridge))
        return 0;
    const int cap = pci_lookup_capability(&bridge, PCI_CAP_ID_EXP);
    if (!cap)
        return 0;
    const uint32_t speed =
        PCI_EXP_LNKCAP_SLS.get(pci_config_read(bridge.busnr, bridge.devfn, PCI_EXP_LNKCAP.at(uint32_t(cap))));
    // Speed codes past the table are reported as its last entry, so a code of 4 gives 0x16.
    return speed < sizeof SPEED_CODES ? SPEED_CODES[speed] : SPEED_CODES[sizeof SPEED_CODES - 1];
}
