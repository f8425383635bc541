#include "sim/gpu/device.h"

#include <algorithm>

#include "device/bios_regs.h"
#include "device/mmio_regs.h"
#include "sim/gpu/generations.h"

namespace sim::gpu {

namespace {

using namespace vazodu_regs;

// The register file keeps at least the first 64 KiB flat: everything the
// driver reaches directly, whatever the aperture size.
constexpr uint32_t MIN_DIRECT_BYTES = 64 << 10;
constexpr uint32_t MM_INDEX_REGISTER_MASK = 0x7FFFFFFF;
constexpr const char* PROBE = "probe";

constexpr index_pair MM_PAIR{MM, space::mmio, MM_INDEX_REGISTER_MASK, 0};
constexpr index_pair PLL_PAIR{PLL, space::pll, PLL_ADDR.mask(), PLL_WR_EN};
constexpr index_pair R420_MC_PAIR{R420_MC, space::mc, R420_MC_IND_ADDR.mask(), R420_MC_IND_WR_EN};
constexpr index_pair RS400_MC_PAIR{RS400_MC, space::mc, RS400_NB_MC_ADDR.mask(), RS400_NB_MC_IND_WR_EN};
constexpr index_pair RS600_MC_PAIR{RS600_MC, space::mc, RS600_MC_ADDR.mask(), RS600_MC_IND_WR_EN};
constexpr index_pair RS690_MC_PAIR{RS690_MC, space::mc, RS690_MC_ADDR.mask(), RS690_MC_IND_WR_EN};
constexpr index_pair RV515_MC_PAIR{RV515_MC, space::mc, RV515_MC_ADDR.mask(), RV515_MC_IND_WRITE & ~RV515_MC_IND_READ};
constexpr index_pair RS780_MC_PAIR{RS780_MC, space::mc, RS780_MC_ADDR.mask(), RS780_MC_IND_WR_EN};
constexpr index_pair R600_PCIE_PORT{PCIE_PORT, space::pcie_port, R600_PCIE_PORT_ADDR.mask(), 0};
constexpr index_pair CIK_PCIE_PORT{PCIE_PORT, space::pcie_port, 0xFFFFFFFF, 0};

// The indirect spaces each family's accessors reach, besides MM_INDEX/MM_DATA.
struct family_pairs {
    uint32_t first, last;
    const index_pair* pairs[2];
};
constexpr family_pairs PAIRS[] = {
    {0, 12, {&PLL_PAIR, nullptr}},
    {13, 15, {&PLL_PAIR, &R420_MC_PAIR}},
    {16, 17, {&PLL_PAIR, &RS400_MC_PAIR}},
    {18, 18, {&PLL_PAIR, &RS600_MC_PAIR}},
    {19, 20, {&PLL_PAIR, &RS690_MC_PAIR}},
    {21, 26, {&PLL_PAIR, &RV515_MC_PAIR}},
    {27, 32, {&RV515_MC_PAIR, &R600_PCIE_PORT}},
    {33, 34, {&RS780_MC_PAIR, &R600_PCIE_PORT}},
    {35, 56, {&RV515_MC_PAIR, &R600_PCIE_PORT}},
    {57, 61, {&RV515_MC_PAIR, &CIK_PCIE_PORT}},
};

// The bit by which a chip hides its ROM; the system firmware may leave it set.
struct family_rom_switch {
    uint32_t first, last;
    reg32 reg;
    field disable;
};
constexpr family_rom_switch ROM_SWITCHES[] = {
    {0, 17, bios_regs::BUS_CNTL, bios_regs::BUS_BIOS_DIS_ROM},
    {18, 26, bios_regs::RV370_BUS_CNTL, bios_regs::RV370_BUS_BIOS_DIS_ROM},
    {27, 61, bios_regs::R600_BUS_CNTL, bios_regs::R600_BIOS_ROM_DIS},
};

// A posted chip knows its memory size.
constexpr uint32_t R600_FIRST_FAMILY = 27;

}  // namespace

device::device(machine& m, pci_function& f, const config& c)
    : config_(c),
      host_(m, f, c.irq_line),
      vram_(host_.memory_bar(c.bars.vram, c.vram_bytes, c.bars.vram_64)),
      regs_(std::max(c.register_bytes, MIN_DIRECT_BYTES)),
      memory_(host_, vram_, c.vram_bytes),
      ih_(memory_, host_)
{
    host_.register_bar(c.bars.registers, c.register_bytes, c.bars.registers_64,
                       {[this](uint32_t offset, unsigned size) { return mmio_read(offset, size); },
                        [this](uint32_t offset, uint32_t value, unsigned size) { mmio_write(offset, value, size); }});
    if (c.bars.io >= 0)
        host_.io_bar(c.bars.io, c.bars.io_bytes,
                     {[this](uint32_t port, unsigned size) { return mmio_read(port, size); },
                      [this](uint32_t port, uint32_t value, unsigned size) { mmio_write(port, value, size); }});
    if (c.bars.doorbells >= 0)
        host_.register_bar(c.bars.doorbells, c.bars.doorbell_bytes, true,
                           {[](uint32_t, unsigned) -> uint32_t { return 0; },
                            [this](uint32_t offset, uint32_t value, unsigned) {
                                std::lock_guard<std::mutex> l(lock_);
                                if (doorbell_)
                                    doorbell_(offset, value);
                            }});
    host_.option_rom(c.rom_bytes, c.rom);

    std::lock_guard<std::mutex> l(lock_);
    install_common();
    if (const generation* g = find_generation(c.family))
        g->install(*this);
}

void device::install_common()
{
    regs_.add_pair(MM_PAIR);
    for (const family_pairs& p : PAIRS)
        if (config_.family >= p.first && config_.family <= p.last)
            for (const index_pair* pair : p.pairs)
                if (pair)
                    regs_.add_pair(*pair);

    regs_.set(config_.family >= R600_FIRST_FAMILY ? R600_CONFIG_MEMSIZE : CONFIG_MEMSIZE, config_.vram_bytes);

    for (const family_rom_switch& s : ROM_SWITCHES) {
        if (config_.family < s.first || config_.family > s.last)
            continue;
        rom_switch_ = rom_switch{s.reg, s.disable};
        regs_.on_write(s.reg, [this, reg = s.reg](uint32_t value) {
            regs_.set(reg, value);
            update_rom();
        });
    }
}

// ---- the register aperture ----

uint32_t device::mmio_read(uint32_t offset, unsigned size)
{
    std::lock_guard<std::mutex> l(lock_);
    const uint32_t value = regs_.read(space::mmio, offset & ~3u);
    if (size == 4)
        return value;
    const uint32_t shift = 8 * (offset & 3);
    return (value >> shift) & (size == 1 ? 0xFFu : 0xFFFFu);
}

void device::mmio_write(uint32_t offset, uint32_t value, unsigned size)
{
    std::lock_guard<std::mutex> l(lock_);
    if (size != 4) {
        // A narrow write changes its bytes of the register and keeps the rest.
        const uint32_t shift = 8 * (offset & 3);
        const uint32_t mask = (size == 1 ? 0xFFu : 0xFFFFu) << shift;
        value = (regs_.get(space::mmio, offset & ~3u) & ~mask) | ((value << shift) & mask);
    }
    regs_.write(space::mmio, offset & ~3u, value);
}

// ---- test-facing calls ----

uint32_t device::read(reg32 r)
{
    std::lock_guard<std::mutex> l(lock_);
    return regs_.read(r);
}

uint32_t device::get(reg32 r) const
{
    std::lock_guard<std::mutex> l(lock_);
    return regs_.get(r);
}

uint32_t device::get(space s, uint32_t reg) const
{
    std::lock_guard<std::mutex> l(lock_);
    return regs_.get(s, reg);
}

void device::set(reg32 r, uint32_t value)
{
    std::lock_guard<std::mutex> l(lock_);
    regs_.set(r, value);
}

void device::stick(reg32 r, uint32_t mask, uint32_t value)
{
    std::lock_guard<std::mutex> l(lock_);
    regs_.stick(r, mask, value);
}

void device::unstick(reg32 r)
{
    std::lock_guard<std::mutex> l(lock_);
    regs_.unstick(space::mmio, r.offset);
}

bool device::read_memory(uint64_t gpu_address, void* dst, size_t n)
{
    std::lock_guard<std::mutex> l(lock_);
    return memory_.read(PROBE, gpu_address, dst, n);
}

bool device::write_memory(uint64_t gpu_address, const void* src, size_t n)
{
    std::lock_guard<std::mutex> l(lock_);
    return memory_.write(PROBE, gpu_address, src, n);
}

std::vector<fault> device::faults() const
{
    std::lock_guard<std::mutex> l(lock_);
    return memory_.faults();
}

uint64_t device::fault_count() const
{
    std::lock_guard<std::mutex> l(lock_);
    return memory_.fault_count();
}

void device::clear_faults()
{
    std::lock_guard<std::mutex> l(lock_);
    memory_.clear_faults();
}

void device::stall(const std::string& engine, bool stalled)
{
    std::lock_guard<std::mutex> l(lock_);
    if (command_processor* cp = find_engine(engine))
        cp->set_stalled(stalled);
}

engine_status device::engine(const std::string& name) const
{
    std::lock_guard<std::mutex> l(lock_);
    const command_processor* cp = find_engine(name);
    if (!cp)
        return {};
    return {cp->rptr(), cp->wptr(), cp->halted(), cp->stalled(), cp->hung()};
}

uint64_t device::interrupts_written() const
{
    std::lock_guard<std::mutex> l(lock_);
    return ih_.entries_written();
}

void device::set_rom(std::span<const uint8_t> image)
{
    std::lock_guard<std::mutex> l(lock_);
    config_.rom.assign(image.begin(), image.end());
    if (rom_shown_)
        host_.rom_contents(config_.rom);
}

void device::set_rom_disabled(bool disabled)
{
    std::lock_guard<std::mutex> l(lock_);
    if (!rom_switch_)
        return;
    regs_.set(rom_switch_->reg, rom_switch_->disable.set(regs_.get(rom_switch_->reg), disabled));
    update_rom();
}

bool device::rom_visible() const
{
    std::lock_guard<std::mutex> l(lock_);
    return rom_shown_;
}

void device::update_rom()
{
    const bool show = !rom_switch_ || !rom_switch_->disable.get(regs_.get(rom_switch_->reg));
    if (show == rom_shown_)
        return;
    rom_shown_ = show;
    // A disabled ROM reads as erased flash.
    host_.rom_contents(show ? std::span<const uint8_t>(config_.rom) : std::span<const uint8_t>());
}

// ---- for generations ----

command_processor& device::add_engine(const char* name, command_processor::hooks h)
{
    engines_.push_back(std::make_unique<command_processor>(name, memory_, std::move(h)));
    return *engines_.back();
}

command_processor* device::find_engine(const std::string& name) const
{
    for (const auto& e : engines_)
        if (name == e->name())
            return e.get();
    return nullptr;
}

}  // namespace sim::gpu
