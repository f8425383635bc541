/*
 * Makes VRAM and the power-up status follow one flag, powered_. Installation sets the flag from
 * the unposted knob, then hooks the strobe control, the mode register and MM_DATA. A mode-register
 * write raises the flag, and the strobe read and VRAM accesses consult it each time.
 */
#include "sim/gpu/legacy_memory.h"

#include "device/mmio_regs.h"
#include "display/combios/combios_regs.h"
#include "host/lib/byte_reader.h"

namespace sim::gpu {

namespace {

using namespace combios_regs;

constexpr uint32_t NOTHING = 0xFFFFFFFF;
constexpr uint32_t FIRST_FOUR_CHANNEL_FAMILY = 9;

}  // namespace

// Clearing the knob only marks the memory up again; the memory size and CRTC enables cleared
// earlier are not restored here.
void legacy_memory::power_on(device& d)
{
    register_file& r = d.regs();
    powered_ = !unposted_;
    if (unposted_) {
        r.set(CONFIG_MEMSIZE, 0);
        for (const reg32 crtc : {vazodu_regs::CRTC_GEN_CNTL, vazodu_regs::CRTC2_GEN_CNTL})
            r.write(crtc, vazodu_regs::CRTC_EN.set(r.read(crtc), 0));
    }
}

void legacy_memory::install(device& d)
{
    register_file& r = d.regs();
    power_on(d);

    const uint32_t ready = d.family() >= FIRST_FOUR_CHANNEL_FAMILY ? MEM_STR_READY_R300 : MEM_STR_READY;
    r.on_read(MEM_STR_CNTL, [this, &r, ready]() {
        // The status bits are computed on each read, so whatever software wrote into them is
        // masked out first.
        const uint32_t v = r.get(MEM_STR_CNTL) & ~(ready | MEM_STR_PWRUP_COMPLETE.mask());
        return powered_ ? v | ready | MEM_STR_PWRUP_COMPLETE.mask() : v;
    });
    // Any value brings the memory up; its content is stored but not examined.
    r.on_write(MEM_SDRAM_MODE_REG, [this, &r](uint32_t value) {
        r.set(MEM_SDRAM_MODE_REG, value);
        powered_ = true;
    });

    // The memory aperture beside the register pair.
    auto pair_read = r.read_handler(vazodu_regs::MM_DATA);
    // Both earlier handlers must be fetched before the hooks below replace them, as accesses
    // without the aperture bit are forwarded to them.
    auto pair_write = r.write_handler(vazodu_regs::MM_DATA);
    r.on_read(vazodu_regs::MM_DATA, [this, &d, &r, pair_read]() {
        const uint32_t index = r.get(vazodu_regs::MM_INDEX);
        if (index & MM_INDEX_APERTURE)
            return vram_read(d, index & ~MM_INDEX_APERTURE);
        return pair_read ? pair_read() : r.get(vazodu_regs::MM_DATA);
    });
    r.on_write(vazodu_regs::MM_DATA, [this, &d, &r, pair_write](uint32_t value) {
        const uint32_t index = r.get(vazodu_regs::MM_INDEX);
        if (index & MM_INDEX_APERTURE)
            vram_write(d, index & ~MM_INDEX_APERTURE, value);
        else if (pair_write)
            pair_write(value);
        else
            r.set(vazodu_regs::MM_DATA, value);
    });
}

void legacy_memory::set_unposted(device& d, bool unposted)
{
    const auto lock = d.model_lock();
    unposted_ = unposted;
    power_on(d);
}

uint32_t legacy_memory::vram_read(device& d, uint32_t address) const
{
    // All four bytes must fit: with 0x4000000 bytes, 0x3FFFFFC is the last address accepted, and
    // 0x3FFFFFD reads all ones.
    if (!powered_ || uint64_t(address) + 4 > d.vram_bytes())
        return NOTHING;
    return load_le32(d.vram() + address);
}

void legacy_memory::vram_write(device& d, uint32_t address, uint32_t value) const
{
    if (powered_ && uint64_t(address) + 4 <= d.vram_bytes())
        store_le32(d.vram() + address, value);
}

}  // namespace sim::gpu
