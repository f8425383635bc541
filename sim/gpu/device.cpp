/*
 * Builds a simulated graphics chip out of a configuration and answers the machine's PCI accesses
 * to it. The machine has declare lay out the functions and BARs, then reset rebuilds the register
 * file, address space, interrupt ring, engines and display, and installs the generation and the
 * parts on them. Register accesses through the memory or I/O BAR meet in register_read and
 * register_write, which turn them into dword accesses to the register file, where installed
 * handlers act. The calls for tests take the machine's recursive lock and work on the same state.
 * Monitors, parts and the ROM image live outside what reset rebuilds, so they outlast it.
 */
#include "sim/gpu/device.h"

#include <algorithm>
#include <string_view>

#include "device/bios_regs.h"
#include "device/mmio_regs.h"
#include "host/pci.h"
#include "host/pci_regs.h"
#include "sim/gpu/audio_dce6.h"
#include "sim/gpu/cik/ci_smc.h"
#include "sim/gpu/cik/power.h"
#include "sim/gpu/cik/kv_smu.h"
#include "sim/gpu/evergreen/mc_sequencer.h"
#include "sim/gpu/generations.h"
#include "sim/gpu/output_blocks.h"
#include "sim/gpu/r600/power_ctl.h"
#include "sim/gpu/rs690/rs690_model.h"
#include "sim/gpu/rv515_blocks.h"
#include "sim/gpu/rv770/smc.h"
#include "sim/gpu/si/power.h"
#include "sim/gpu/si/smc.h"
#include "sim/gpu/trinity/smu.h"
#include "sim/gpu/video.h"
#include "sim/host/machine.h"

namespace sim::gpu {

namespace {

using namespace vazodu_regs;

// The register file keeps at least the first 64 KiB flat: everything the
// driver reaches directly, whatever the aperture size.
constexpr uint32_t MIN_DIRECT_BYTES = 64 << 10;
// How often an engine held by a packet that must wait looks again at what it
// waits for (memory the CPU or another engine writes, a register).
constexpr uint64_t REPOLL_NS = 10'000'000;
constexpr uint32_t MM_INDEX_REGISTER_MASK = 0x7FFFFFFF;
constexpr const char* PROBE = "probe";
constexpr uint8_t GPU_FUNCTION = 0;
constexpr uint8_t AUDIO_FUNCTION = 1;
constexpr uint16_t AUDIO_DEVICE = 0xAA00;
constexpr uint32_t AUDIO_REGISTER_BYTES = 16u << 10;

// A pair gives the index and data registers, the space they reach, the index bits that hold the
// address and the bits that mark a write; the last is 0 where the index carries no write enable.
constexpr index_pair MM_PAIR{MM, space::mmio, MM_INDEX_REGISTER_MASK, 0};
constexpr index_pair PLL_PAIR{PLL, space::pll, PLL_ADDR.mask(), PLL_WR_EN};
constexpr index_pair R420_MC_PAIR{R420_MC, space::mc, R420_MC_IND_ADDR.mask(), R420_MC_IND_WR_EN};
constexpr index_pair RS400_MC_PAIR{RS400_MC, space::mc, RS400_NB_MC_ADDR.mask(), RS400_NB_MC_IND_WR_EN};
constexpr index_pair RS600_MC_PAIR{RS600_MC, space::mc, RS600_MC_ADDR.mask(), RS600_MC_IND_WR_EN};
constexpr index_pair RS690_MC_PAIR{RS690_MC, space::mc, RS690_MC_ADDR.mask(), RS690_MC_IND_WR_EN};
// Bits that the read command shares with the write command are masked out, so what remains marks a
// write alone.
constexpr index_pair RV515_MC_PAIR{RV515_MC, space::mc, RV515_MC_ADDR.mask(), RV515_MC_IND_WRITE & ~RV515_MC_IND_READ};
constexpr index_pair RS780_MC_PAIR{RS780_MC, space::mc, RS780_MC_ADDR.mask(), RS780_MC_IND_WR_EN};
constexpr index_pair R600_PCIE_PORT{PCIE_PORT, space::pcie_port, R600_PCIE_PORT_ADDR.mask(), 0};
constexpr index_pair CIK_PCIE_PORT{PCIE_PORT, space::pcie_port, 0xFFFFFFFF, 0};
// The system management controller's registers, from ARUBA on.
constexpr index_data SMC{reg32{0x200}, reg32{0x204}};
constexpr index_pair SMC_PAIR{SMC, space::smc, 0xFFFFFFFF, 0};

// The indirect spaces each family's accessors reach, besides MM_INDEX/MM_DATA.
struct family_pairs {
    // Both ends are inclusive.
    uint32_t first, last;
    // Slots left over are null, and install_common skips them.
    const index_pair* pairs[3];
};
// The ranges do not overlap, so a family matches at most one row. Family 30, for example, falls in
// 27 to 32 and gets RV515_MC_PAIR and R600_PCIE_PORT on top of MM_PAIR; a family above 61 gets
// MM_PAIR alone.
constexpr family_pairs PAIRS[] = {
    {0, 8, {&PLL_PAIR, nullptr}},
    {9, 15, {&PLL_PAIR, &R420_MC_PAIR}},   // the R300 group has the pair too (its read timings)
    {16, 17, {&PLL_PAIR, &RS400_MC_PAIR}},
    {18, 18, {&PLL_PAIR, &RS600_MC_PAIR}},
    {19, 20, {&PLL_PAIR, &RS690_MC_PAIR}},
    {21, 26, {&PLL_PAIR, &RV515_MC_PAIR}},
    {27, 32, {&RV515_MC_PAIR, &R600_PCIE_PORT}},
    {33, 34, {&RS780_MC_PAIR, &R600_PCIE_PORT}},
    {35, 50, {&RV515_MC_PAIR, &R600_PCIE_PORT}},
    {51, 56, {&RV515_MC_PAIR, &R600_PCIE_PORT, &SMC_PAIR}},
    {57, 61, {&RV515_MC_PAIR, &CIK_PCIE_PORT, &SMC_PAIR}},
};

// The bit by which a chip hides its ROM; the system firmware may leave it set.
struct family_rom_switch {
    uint32_t first, last;
    reg32 reg;
    field disable;
};
// One row at most matches a family. Without a match rom_switch_ stays empty, and update_rom then
// treats the ROM as shown.
constexpr family_rom_switch ROM_SWITCHES[] = {
    {0, 17, bios_regs::BUS_CNTL, bios_regs::BUS_BIOS_DIS_ROM},
    {18, 26, bios_regs::RV370_BUS_CNTL, bios_regs::RV370_BUS_BIOS_DIS_ROM},
    {27, 61, bios_regs::R600_BUS_CNTL, bios_regs::R600_BIOS_ROM_DIS},
};

constexpr uint32_t LAST_LEGACY_BUS_FAMILY = 17;

// The one chip without a display engine.
constexpr uint32_t HAINAN = 56;

// The chip with the TRINITY SMU (ARUBA).
constexpr uint32_t TRINITY_FAMILY = 51;

// A posted chip knows its memory size.
constexpr uint32_t R600_FIRST_FAMILY = 27;

}  // namespace

// Outputs are created here and not in reset, so a reset leaves the display_output objects, and the
// pointers to them, in place. VRAM, the address space and the engines do not exist yet; declare
// and reset supply them.
device::device(const config& c) : config_(c), regs_(std::max(c.register_bytes, MIN_DIRECT_BYTES))
{
    for (const output_config& o : c.outputs) {
        outputs_.push_back(std::make_unique<display_output>(o));
        // A sink that loses its link pulses the hot-plug line: low, then
        // high again, each edge seen by the pin.
        outputs_.back()->on_hpd_pulse([this](display_output& out) {
            // The lock is recursive, so a pulse raised on a thread that is already inside a model
            // call does not deadlock.
            auto lock = guard();
            // There is no display engine before the first reset or on HAINAN, and a negative pin
            // means that the output has no hot-plug line.
            if (!display_ || out.config().hpd_pin < 0)
                return;
            // The level must change before sense_changed is called, so that the display engine
            // finds the new level when it looks at the pin.
            for (const bool low : {true, false}) {
                out.hold_hpd_low(low);
                display_->sense_changed(static_cast<uint32_t>(out.config().hpd_pin));
            }
        });
    }
}

// Has to run before reset, which hands vram_ to the new address space.
void device::declare(model_layout& l)
{
    pci_function& gpu = l.function(GPU_FUNCTION);
    // The PCI class code has the programming interface in its low byte, hence the shift: VGA's
    // 0x0300 becomes 0x030000.
    gpu.set_ids(VAZODU_PCI_VENDOR_ID, config_.device_id, PCI_CLASS_DISPLAY_VGA << 8, config_.revision);
    gpu.set_subsystem(config_.subsystem_vendor, config_.subsystem_device);
    // Pin 1 is INTA; the audio function below takes pin 2, INTB.
    l.interrupt_pin(GPU_FUNCTION, 1);
    gpu.add_pm_capability();
    if (config_.pcie)
        gpu.add_pcie_capability(PCI_EXP_TYPE_ENDPOINT);
    gpu.add_msi_capability();

    const bar_plan& bars = config_.bars;
    l.memory_bar(GPU_FUNCTION, bars.vram, config_.vram_bytes, bars.vram_64);
    l.register_bar(GPU_FUNCTION, bars.registers, config_.register_bytes, bars.registers_64);
    if (bars.io >= 0)
        l.io_bar(GPU_FUNCTION, bars.io, bars.io_bytes);
    if (bars.doorbells >= 0)
        l.register_bar(GPU_FUNCTION, bars.doorbells, bars.doorbell_bytes, true);
    // The image is laid over a buffer of erased bytes as large as the BAR. A 64 KiB image in the
    // default 128 KiB leaves the upper half 0xFF, and an image larger than the BAR is cut at its
    // end.
    std::vector<uint8_t> rom(config_.rom_bytes, 0xFF);
    std::copy_n(config_.rom.begin(), std::min<size_t>(config_.rom.size(), rom.size()), rom.begin());
    l.option_rom(GPU_FUNCTION, rom);
    vram_ = host().memory(GPU_FUNCTION, bars.vram).data();

    // The HDMI audio function: its registers read 0 and ignore writes; the
    // driver passes it over.
    if (config_.audio) {
        pci_function& audio = l.function(AUDIO_FUNCTION);
        audio.set_ids(VAZODU_PCI_VENDOR_ID, AUDIO_DEVICE, PCI_CLASS_MULTIMEDIA_HD_AUDIO << 8, 0);
        audio.set_subsystem(config_.subsystem_vendor, config_.subsystem_device);
        l.interrupt_pin(AUDIO_FUNCTION, 2);
        l.register_bar(AUDIO_FUNCTION, 0, AUDIO_REGISTER_BYTES, true);
    }
}

// Tears down users before what they use, then installs in layers: common registers, generation,
// display, the generation's power-on step and at last the parts. A later layer can thus build on,
// or replace, what an earlier one put in the register file.
void device::reset()
{
    display_.reset();
    // A fresh register file also drops the handlers, index pairs and stuck bits of the previous
    // run, so whatever acts on registers has to be installed again below.
    regs_ = register_file(std::max(config_.register_bytes, MIN_DIRECT_BYTES));
    // The engines hold a reference to the address space, so they go before memory_ is replaced.
    // The interrupt ring below is dropped first for the same reason.
    engines_.clear();
    repoll_ = 0;   // the machine dropped the scheduled call with the rest
    ih_.reset();
    memory_.reset();
    memory_.emplace(host(), vram_, config_.vram_bytes);
    ih_.emplace(*memory_, host());
    // These hooks belong to the previous installation; clearing them keeps a stale one from
    // running until the generation sets its own.
    doorbell_ = nullptr;
    config_write_ = nullptr;
    temperature_hook_ = nullptr;
    temperature_ = 0;
    rom_switch_.reset();
    // A ROM hidden by the previous run is handed back to the host, so that rom_shown_ and the host
    // agree before a switch is chosen again.
    if (!rom_shown_) {
        rom_shown_ = true;
        host().set_rom(config_.rom);
    }
    install_common();
    // A family without a generation is accepted: it keeps the common registers, the display and
    // the parts.
    const generation* g = find_generation(config_.family);
    if (g)
        g->install(*this);
    // On HAINAN display_ stays null, which is why the monitor and capture calls test it.
    if (config_.family != HAINAN) {
        display_ = install_display(*this, host());
        install_output_blocks(*this);
        install_dce6_audio(*this);
    }
    // Runs after the display blocks are in place, so it can act on their registers as well.
    if (g && g->power_on)
        g->power_on(*this);
    // The find_part test makes this and the following parts once, at the first reset that needs
    // them. Later resets find them in parts_ and keep the same objects, state included; a plain
    // second emplace_back would install two of a kind.
    if (!find_part(video_engines::PART))
        parts_.emplace_back(video_engines::PART, std::make_unique<video_engines>());
    if (config_.family >= 28 && config_.family <= 34 && !find_part(r600_power_controller::PART))
        parts_.emplace_back(r600_power_controller::PART, std::make_unique<r600_power_controller>());
    if (rv770_smc::serves(config_.family) && !find_part(rv770_smc::PART))
        parts_.emplace_back(rv770_smc::PART, std::make_unique<rv770_smc>());
    if (si_smc::serves(config_.family) && !find_part(si_smc::PART))
        parts_.emplace_back(si_smc::PART, std::make_unique<si_smc>());
    if (ci_smc::serves(config_.family) && !find_part(ci_smc::PART))
        parts_.emplace_back(ci_smc::PART, std::make_unique<ci_smc>());
    if (mc_sequencer::serves(config_.family) && !find_part(mc_sequencer::PART))
        parts_.emplace_back(mc_sequencer::PART, std::make_unique<mc_sequencer>());
    if (si_power::serves(config_.family) && !find_part(si_power::PART))
        parts_.emplace_back(si_power::PART, std::make_unique<si_power>());
    if (cik_power::serves(config_.family) && !find_part(cik_power::PART))
        parts_.emplace_back(cik_power::PART, std::make_unique<cik_power>());
    if (kv_smu::serves(config_.family) && !find_part(kv_smu::PART))
        parts_.emplace_back(kv_smu::PART, std::make_unique<kv_smu>());
    if (config_.family == TRINITY_FAMILY && !find_part(trinity_smu::PART))
        parts_.emplace_back(trinity_smu::PART, std::make_unique<trinity_smu>());
    if (has_rv515_blocks(config_.family) && !find_part(rv515_blocks::PART))
        parts_.emplace_back(rv515_blocks::PART, std::make_unique<rv515_blocks>());
    if (rs690_memory::serves(config_.family) && !find_part(rs690_memory::PART))
        parts_.emplace_back(rs690_memory::PART, std::make_unique<rs690_memory>());
    // Parts install in the order they were added. An install must not add another part, since
    // growing parts_ would invalidate this loop.
    for (auto& [name, p] : parts_)
        p->install(*this);
}

// Installs first and stores afterwards, so a part whose install throws is not kept. Names are not
// checked for duplicates: two parts of one name are both installed, and find_part returns the
// earlier.
void device::add_part(const char* name, std::unique_ptr<part> p)
{
    auto lock = guard();
    p->install(*this);
    parts_.emplace_back(name, std::move(p));
}

part* device::find_part(const char* name) const
{
    // Compares the text and not the pointer, since equal names need not share an address.
    for (auto& [n, p] : parts_)
        if (std::string_view(n) == name)
            return p.get();
    return nullptr;
}

// ---- display ----

display_output* device::find_output(const std::string& name) const
{
    for (const auto& o : outputs_)
        if (o->config().name == name)
            return o.get();
    return nullptr;
}

// The monitor is attached before the pin change is reported, so the display engine sees it when it
// reacts. The result tells whether the output exists; it is true even when the output has no
// hot-plug pin or the chip no display.
bool device::plug_monitor(const std::string& output, std::vector<uint8_t> edid)
{
    auto lock = guard();
    display_output* o = find_output(output);
    if (!o)
        return false;
    o->plug(std::move(edid));
    if (display_ && o->config().hpd_pin >= 0)
        display_->sense_changed(static_cast<uint32_t>(o->config().hpd_pin));
    return true;
}

bool device::unplug_monitor(const std::string& output)
{
    auto lock = guard();
    display_output* o = find_output(output);
    if (!o)
        return false;
    // As with plugging, the state changes first and the pin is reported second.
    o->unplug();
    if (display_ && o->config().hpd_pin >= 0)
        display_->sense_changed(static_cast<uint32_t>(o->config().hpd_pin));
    return true;
}

bool device::monitor_plugged(const std::string& output) const
{
    auto lock = guard();
    const display_output* o = find_output(output);
    // An unknown output name gives false, just as an empty socket does.
    return o && o->plugged();
}

std::string device::monitor_signal(const std::string& output)
{
    auto lock = guard();
    const display_output* o = find_output(output);
    // An unknown output also reads "none", so the name is not validated here.
    if (!o || !o->plugged())
        return "none";
    return output_signal(*this, display_.get(), *o);
}

std::optional<scanout_image> device::capture()
{
    auto lock = guard();
    return display_ ? display_->capture() : std::nullopt;
}

edid_eeprom* device::ddc_monitor(int line) const
{
    // Outputs may share a line. One without a DDC monitor is passed over, and the first in
    // configuration order that has one answers.
    for (const auto& o : outputs_)
        if (o->config().ddc_line == line && o->ddc())
            return o->ddc();
    return nullptr;
}

dp_sink* device::aux_sink(int channel) const
{
    for (const auto& o : outputs_)
        if (o->config().aux_channel == channel && o->sink())
            return o->sink();
    return nullptr;
}

// Strips the flag bits from the BAR and, for a 64-bit one, adds the next BAR as the upper half.
// With 0xD000000C in the BAR and 1 in the next, the result is 0x1D0000000. The bound on bar + 1
// keeps the last BAR from reading past the array.
uint64_t device::bar_address(int bar)
{
    const pci_function& f = host().config(GPU_FUNCTION);
    const uint32_t low = f.get(PCI_BASE_ADDRESS[bar]);
    uint64_t address = low & ~PCI_BASE_ADDRESS_MEM_FLAGS.mask();
    if (PCI_BASE_ADDRESS_MEM_TYPE.get(low) == PCI_BASE_ADDRESS_MEM_TYPE_64 && bar + 1 < int(PCI_BASE_ADDRESS.count))
        address |= uint64_t(f.get(PCI_BASE_ADDRESS[bar + 1])) << 32;
    return address;
}

// The cast lets const queries take the lock, which changes nothing in the model. Since the mutex
// is recursive, code that already holds it, such as a handler or a part's install, may call the
// locking methods.
std::unique_lock<std::recursive_mutex> device::guard() const { return const_cast<device*>(this)->host().lock(); }

void device::install_common()
{
    regs_.add_pair(MM_PAIR);
    for (const family_pairs& p : PAIRS)
        if (config_.family >= p.first && config_.family <= p.last)
            for (const index_pair* pair : p.pairs)
                if (pair)
                    regs_.add_pair(*pair);

    // The register that reports the memory size moved with R600, so the family decides which one
    // is filled.
    regs_.set(config_.family >= R600_FIRST_FAMILY ? R600_CONFIG_MEMSIZE : CONFIG_MEMSIZE, config_.vram_bytes);
    // Applied after the memory size, so a posted entry for that same register wins. Values go in
    // through set, which runs no handlers.
    for (const auto& [reg, value] : config_.posted)
        regs_.set(space::mmio, reg, value);

    for (const family_rom_switch& s : ROM_SWITCHES) {
        if (config_.family < s.first || config_.family > s.last)
            continue;
        // On PCI Express the legacy chips' bus control moves to where the
        // later families have it (their PCIE pair takes its place).
        const bool moved = config_.pcie && config_.family <= LAST_LEGACY_BUS_FAMILY;
        // A family 10 chip on PCI Express therefore uses the RV370 register, while the same family
        // without it uses BUS_CNTL from its row.
        rom_switch_ = moved ? rom_switch{bios_regs::RV370_BUS_CNTL, bios_regs::RV370_BUS_BIOS_DIS_ROM}
                            : rom_switch{s.reg, s.disable};
        // The handler has to store the value itself, and before update_rom, which reads the bit
        // back from the register. Using set avoids running this handler again.
        regs_.on_write(rom_switch_->reg, [this, reg = rom_switch_->reg](uint32_t value) {
            regs_.set(reg, value);
            update_rom();
        });
    }
}

// ---- the apertures ----

void device::config_write(uint8_t function, uint32_t reg, uint32_t value, unsigned size)
{
    // Narrower writes, and writes to the audio function, do not reach the hook, which is empty
    // until a generation sets it.
    if (function == GPU_FUNCTION && size == 4 && config_write_)
        config_write_(reg, value);
}

uint32_t device::mmio_read(uint8_t function, int bar, uint32_t offset, unsigned size)
{
    // The doorbell BAR is write-only here: reads of it give 0, like reads of the audio function.
    if (function != GPU_FUNCTION || bar == config_.bars.doorbells)
        return 0;
    return register_read(offset, size);
}

void device::mmio_write(uint8_t function, int bar, uint32_t offset, uint32_t value, unsigned size)
{
    if (function != GPU_FUNCTION)
        return;
    // Doorbells bypass the register file. The offset is relative to their own BAR, and a write is
    // dropped when no generation listens.
    if (bar == config_.bars.doorbells) {
        if (doorbell_)
            doorbell_(offset, value);
        return;
    }
    register_write(offset, value, size);
}

// The I/O BAR reaches the same registers.
uint32_t device::port_read(uint8_t, int, uint32_t offset, unsigned size) { return register_read(offset, size); }

void device::port_write(uint8_t, int, uint32_t offset, uint32_t value, unsigned size)
{
    register_write(offset, value, size);
}

// Reads the whole dword and cuts out the bytes asked for. If the dword at 0x10 is 0x11223344, two
// bytes at 0x12 shift by 16 and give 0x1122. A read handler runs even for a single byte.
uint32_t device::register_read(uint32_t offset, unsigned size)
{
    const uint32_t value = regs_.read(space::mmio, offset & ~3u);
    if (size == 4)
        return value;
    const uint32_t shift = 8 * (offset & 3);
    return (value >> shift) & (size == 1 ? 0xFFu : 0xFFFFu);
}

void device::register_write(uint32_t offset, uint32_t value, unsigned size)
{
    if (size != 4) {
        // A narrow write changes its bytes of the register and keeps the rest.
        const uint32_t shift = 8 * (offset & 3);
        const uint32_t mask = (size == 1 ? 0xFFu : 0xFFFFu) << shift;
        // The old value comes from get, so merging does not set off a read handler; the write
        // below then passes a complete dword. Writing 0xAB as one byte at offset 1 of 0x11223344
        // uses mask 0xFF00 and stores 0x1122AB44.
        value = (regs_.get(space::mmio, offset & ~3u) & ~mask) | ((value << shift) & mask);
    }
    regs_.write(space::mmio, offset & ~3u, value);
}

// ---- test-facing calls ----

uint32_t device::read(reg32 r)
{
    const auto l = guard();
    return regs_.read(r);
}

uint32_t device::get(reg32 r) const
{
    const auto l = guard();
    return regs_.get(r);
}

uint32_t device::get(space s, uint32_t reg) const
{
    const auto l = guard();
    return regs_.get(s, reg);
}

void device::set(reg32 r, uint32_t value)
{
    const auto l = guard();
    regs_.set(r, value);
}

void device::stick(reg32 r, uint32_t mask, uint32_t value)
{
    const auto l = guard();
    regs_.stick(r, mask, value);
}

void device::unstick(reg32 r)
{
    const auto l = guard();
    regs_.unstick(space::mmio, r.offset);
}

bool device::read_memory(uint64_t gpu_address, void* dst, size_t n)
{
    const auto l = guard();
    // The address space exists from the first reset on, so this call and the fault and guard calls
    // below need one to have run.
    return memory_->read(PROBE, gpu_address, dst, n);
}

bool device::write_memory(uint64_t gpu_address, const void* src, size_t n)
{
    const auto l = guard();
    return memory_->write(PROBE, gpu_address, src, n);
}

std::vector<fault> device::faults() const
{
    const auto l = guard();
    // The list is returned by value, so the caller can go through it after the lock is released.
    return memory_->faults();
}

uint64_t device::fault_count() const
{
    const auto l = guard();
    return memory_->fault_count();
}

uint64_t device::caught_by_vm_count() const
{
    const auto l = guard();
    return memory_->caught_by_vm_count();
}

std::vector<model_gap> device::model_gaps() const
{
    const auto l = guard();
    return memory_->gaps();
}

uint64_t device::model_gap_count() const
{
    const auto l = guard();
    return memory_->gap_count();
}

void device::clear_faults()
{
    const auto l = guard();
    memory_->clear_faults();
}

// The ranges are ignored when the engine name is empty. The guard is kept in the address space,
// which reset replaces, so a test has to set it again after a reset; guard_reads works the same
// way.
void device::guard_writes(const std::string& engine, std::vector<gpu_range> allowed)
{
    const auto l = guard();
    if (engine.empty())
        memory_->unguard_writes();
    else
        memory_->guard_writes(engine, std::move(allowed));
}

void device::guard_reads(const std::string& engine, std::vector<gpu_range> allowed)
{
    const auto l = guard();
    if (engine.empty())
        memory_->unguard_reads();
    else
        memory_->guard_reads(engine, std::move(allowed));
}

void device::guard_ib_registers(const std::string& engine, bool on)
{
    const auto l = guard();
    // An unknown engine name is ignored. The setting belongs to the engine object, which reset
    // destroys, so it must be made again afterwards; the same holds for stall.
    if (command_processor* cp = find_engine(engine))
        cp->guard_ib_registers(on);
}

void device::stall(const std::string& engine, bool stalled)
{
    const auto l = guard();
    if (command_processor* cp = find_engine(engine))
        cp->set_stalled(stalled);
}

engine_status device::engine(const std::string& name) const
{
    const auto l = guard();
    const command_processor* cp = find_engine(name);
    // An unknown name gives zero pointers and false flags, which looks the same as an idle engine
    // at the start of its ring.
    if (!cp)
        return {};
    // The values are matched by position, so their order must follow the fields of engine_status.
    return {cp->rptr(), cp->wptr(), cp->halted(), cp->stalled(), cp->hung(), cp->waiting()};
}

uint64_t device::interrupts_written() const
{
    const auto l = guard();
    return ih_->entries_written();
}

// The image is kept in the configuration and so outlasts a reset. While the ROM is hidden it is
// just stored, and update_rom hands it to the host once the ROM is shown.
void device::set_rom(std::span<const uint8_t> image)
{
    const auto l = guard();
    config_.rom.assign(image.begin(), image.end());
    if (rom_shown_)
        host().set_rom(config_.rom);
}

void device::set_rom_disabled(bool disabled)
{
    const auto l = guard();
    if (!rom_switch_)
        return;
    // Since set runs no write handler, update_rom has to be called by hand to make the new bit
    // take effect. A chip without a switch has returned above, unchanged.
    regs_.set(rom_switch_->reg, rom_switch_->disable.set(regs_.get(rom_switch_->reg), disabled));
    update_rom();
}

bool device::rom_visible() const
{
    const auto l = guard();
    return rom_shown_;
}

// Derives visibility from the register as it stands now and calls the host just when that differs
// from rom_shown_, so rewriting the register with the same bit costs nothing.
void device::update_rom()
{
    const bool show = !rom_switch_ || !rom_switch_->disable.get(regs_.get(rom_switch_->reg));
    if (show == rom_shown_)
        return;
    rom_shown_ = show;
    // A disabled ROM reads as erased flash.
    host().set_rom(show ? std::span<const uint8_t>(config_.rom) : std::span<const uint8_t>());
}

// ---- for generations ----

command_processor& device::add_engine(const char* name, command_processor::hooks h)
{
    // Engines are held by pointer, so the reference returned here stays valid while more are
    // added, up to the next reset.
    engines_.push_back(std::make_unique<command_processor>(name, *memory_, std::move(h)));
    command_processor& cp = *engines_.back();
    cp.on_held([this]() { repoll_later(); });
    return cp;
}

void device::kick_engines()
{
    // Engines that are not held are left alone; they have nothing to try again.
    for (const auto& e : engines_)
        if (e->waiting())
            e->kick();
}

// One call on the clock for every held engine: each one still held after its
// look asks for the next.
void device::repoll_later()
{
    // A call is already pending, and it will look at this engine too.
    if (repoll_)
        return;
    repoll_ = host().schedule(REPOLL_NS, [this]() {
        // Cleared before the kick: an engine that is still held calls repoll_later from inside it,
        // and with the old value in place that call would return early and the polling would end.
        repoll_ = 0;
        kick_engines();
    });
}

command_processor* device::find_engine(const std::string& name) const
{
    for (const auto& e : engines_)
        if (name == e->name())
            return e.get();
    return nullptr;
}

}  // namespace sim::gpu
